// The audio-server side of `tonebits play`: one JACK client with one output
// port per output channel, whose process callback is PlayEngine::process.
//
// Contract:
// - open() never starts a server: with none running it throws
//   Error::Kind::NoServer, whose message says how to start one.
// - The process callback calls the engine only; xruns are counted, and a
//   server that shuts down or a period longer than the engine can take is
//   flagged for the control thread (serverGone(), refused()).
// - Destruction deactivates and closes the client.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/Error.h"
#include "engine/PlayEngine.h"

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace tonebits::engine {

class JackClient {
 public:
  // Opens a client named name (the server may add a suffix).
  explicit JackClient(const std::string& name);
  ~JackClient();
  JackClient(const JackClient&) = delete;
  JackClient& operator=(const JackClient&) = delete;

  uint32_t sampleRate() const;
  uint32_t bufferSize() const;
  std::string name() const;

  // Registers outputs ports out_1..out_N and starts calling engine.
  void activate(PlayEngine& engine);
  // Connects output o to ports[o] for each given port, or, with ports
  // empty, to the server's physical playback ports in order. Returns the
  // number of connections made.
  unsigned connect(const std::vector<std::string>& ports);

  // Stops the callback and leaves the server; the destructor does it too.
  void close();

  bool serverGone() const { return gone_.load(); }
  bool refused() const { return refused_.load(); }
  uint64_t xruns() const { return xruns_.load(); }

 private:
  friend struct JackCallbacks;

  jack_client_t* client_ = nullptr;
  PlayEngine* engine_ = nullptr;
  std::vector<jack_port_t*> ports_;
  std::vector<float*> buffers_;
  std::atomic<bool> gone_{false}, refused_{false};
  std::atomic<uint64_t> xruns_{0};
};

}  // namespace tonebits::engine
