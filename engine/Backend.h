// The audio server as the engine sees it: a clock that calls
// PlayEngine::process once a period with the output ports' buffers.
//
// Contract:
// - openServerBackend() never starts a server: with none running it throws
//   Error::Kind::NoServer, whose message says how to start one; in a build
//   without a server backend it throws Error::Kind::Unavailable.
// - Between activate() and close() the backend calls the engine's process()
//   from its own real-time thread, under Aud::ScopedNoDenormals, with at
//   most maxFrames() frames; a longer period is refused (refused()), the
//   outputs silent, never reallocated under the callback.
// - xruns, a server that went away and a refused period are left in
//   atomics for the control thread. Destruction closes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tonebits::engine {

class PlayEngine;

class Backend {
 public:
  virtual ~Backend() = default;

  virtual uint32_t sampleRate() const = 0;
  virtual uint32_t bufferSize() const = 0;
  virtual std::string name() const = 0;

  // Registers one output port per engine output and starts the callback.
  virtual void activate(PlayEngine& engine) = 0;
  // Connects output o to ports[o] for each given port, or, with ports
  // empty, to the server's physical playback ports in order. Returns the
  // number of connections made.
  virtual unsigned connect(const std::vector<std::string>& ports) = 0;
  // Stops the callback and leaves the server.
  virtual void close() = 0;

  virtual bool serverGone() const = 0;
  virtual bool refused() const = 0;
  virtual uint64_t xruns() const = 0;
};

// True when this build has a backend for a real audio server.
bool hasServerBackend() noexcept;
// A client of the running audio server named clientName (the server may add
// a suffix).
std::unique_ptr<Backend> openServerBackend(const std::string& clientName);

}  // namespace tonebits::engine
