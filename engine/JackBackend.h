// The JACK backend: one client with one output port per engine output and,
// for a capture sink, one input port per input; its process callback hands
// the inputs to the sink and then runs PlayEngine::process. Built only where
// libjack is found; its contract is Backend's. Private to the engine:
// callers open it through openServerBackend().
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/Backend.h"
#include "engine/Error.h"
#include "engine/PlayEngine.h"

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace tonebits::engine {

class JackClient final : public Backend {
 public:
  // Opens a client named name (the server may add a suffix).
  explicit JackClient(const std::string& name);
  ~JackClient() override;
  JackClient(const JackClient&) = delete;
  JackClient& operator=(const JackClient&) = delete;

  uint32_t sampleRate() const override;
  uint32_t bufferSize() const override;
  std::string name() const override;

  // Registers outputs ports out_1..out_N and starts calling engine.
  void activate(PlayEngine& engine) override;
  // Connects output o to ports[o] for each given port, or, with ports
  // empty, to the server's physical playback ports in order. Returns the
  // number of connections made.
  unsigned connect(const std::vector<std::string>& ports) override;
  // Registers in_1..in_N, and out_1..out_M for an engine, and starts.
  void activateCapture(CaptureSink& sink, PlayEngine* engine) override;
  unsigned connectInputs(const std::vector<std::string>& ports) override;
  PortLatency latency() const override;

  // Stops the callback and leaves the server; the destructor does it too.
  void close() override;
  void abandon() noexcept override { abandoned_.store(true); }

  bool serverGone() const override { return gone_.load(); }
  bool refused() const override { return refused_.load(); }
  uint64_t xruns() const override { return xruns_.load(); }

 private:
  friend struct JackCallbacks;

  jack_port_t* registerPort(const std::string& name, unsigned long flags);
  // A failed call: the server went away (ServerGone) or refused it
  // (Backend, saying what).
  [[noreturn]] void fail(const std::string& refusal) const;
  void registerOutputs(const PlayEngine& engine);
  bool inputsHearOutputsThroughGraph() const;
  void start();
  unsigned connectPorts(const std::vector<jack_port_t*>& ours, std::vector<std::string> targets,
                        unsigned long physicalFlag, bool ourIsSource);

  jack_client_t* client_ = nullptr;
  PlayEngine* engine_ = nullptr;
  CaptureSink* sink_ = nullptr;
  std::vector<jack_port_t*> ports_, inputPorts_;
  std::vector<float*> buffers_;
  std::vector<const float*> inputBuffers_;
  // The latency callback's thread reads the port lists made before it.
  std::mutex latencyLock_;
  std::atomic<bool> gone_{false}, refused_{false}, abandoned_{false}, closing_{false};
  std::atomic<uint64_t> xruns_{0};
};

}  // namespace tonebits::engine
