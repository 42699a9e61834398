// The audio server as the engine sees it: a clock that calls
// PlayEngine::process once a period with the output ports' buffers and, on
// the capture side, hands a CaptureSink the input ports' buffers.
//
// Contract:
// - openServerBackend() never starts a server: with none running it throws
//   Error::Kind::NoServer, whose message says how to start one; in a build
//   without a server backend it throws Error::Kind::Unavailable.
// - Between activate() and close() the backend calls the engine's process()
//   from its own real-time thread, under Aud::ScopedNoDenormals, with at
//   most maxFrames() frames; a longer period is refused (refused()), the
//   outputs silent, never reallocated under the callback.
// - The capture side is optional: a backend without one throws
//   Error::Kind::Unavailable from activateCapture and connectInputs. With
//   one, each period hands the sink the inputs first and then, when an
//   engine was given, runs it, so that what plays and what is captured in
//   one period share a frame count.
// - latency() is what the server reports for the connected ports, in frames:
//   from the converters to the inputs (capture) and from the outputs to the
//   converters (playback). A signal played and looped back arrives
//   PortLatency::loop() frames after the period that played it.
// - A server that goes away while the client is set up (activate(),
//   activateCapture()) makes it throw Error::Kind::ServerGone; one that
//   refuses a port or the activation, Error::Kind::Backend.
// - xruns, a server that went away and a refused period are left in
//   atomics for the control thread. Destruction closes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tonebits::engine {

class PlayEngine;

// What the callback hands the captured inputs to.
class CaptureSink {
 public:
  virtual unsigned inputs() const noexcept = 0;
  // Real-time: inputs[c][0..frames) for each c below inputs().
  virtual void capture(const float* const* inputs, unsigned frames) noexcept = 0;

 protected:
  ~CaptureSink() = default;
};

// Frames between the converters and the ports, as the server reports them.
struct PortLatency {
  uint32_t capture = 0, playback = 0;
  // The inputs hear the outputs through other clients of the server, not
  // through a device: a cycle in the server's graph. The client's outputs
  // are then where the inputs' capture latency starts and its inputs where
  // the outputs' playback latency ends, so each figure is the whole way
  // round; and the server, which can run no order of the cycle's clients
  // where each hears the others in the same period, hands one of its
  // connections the buffer of the period before.
  bool cycle = false;
  uint32_t period = 0;

  // Frames from a frame played to its arrival at the inputs.
  uint64_t loop() const noexcept { return cycle ? uint64_t(capture) + period : uint64_t(capture) + playback; }
};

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
  // Registers one input port per sink input (in_1..in_N) and, with an
  // engine, one output port per engine output, and starts the callback.
  virtual void activateCapture(CaptureSink& sink, PlayEngine* engine);
  // Connects input i to ports[i] for each given port, or, with ports empty,
  // to the server's physical capture ports in order. Returns the number of
  // connections made.
  virtual unsigned connectInputs(const std::vector<std::string>& ports);
  virtual PortLatency latency() const { return {}; }
  // Stops the callback and leaves the server.
  virtual void close() = 0;
  // For a server that has stopped calling without a word (frozen, or dying
  // with its notice lost): the callback does nothing from now on, and
  // close() leaves without asking the server, which would wait on it for
  // good. What the client holds goes with the process.
  virtual void abandon() noexcept {}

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
