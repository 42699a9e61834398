// A backend with a clock of its own, for tests and for rendering the engine
// offline: each tick() runs periods of the engine on the caller's thread, as
// a server's real-time thread would, and keeps what they played. On the
// capture side each period hands the sink the next frames of what feed()
// gave each input (silence past its end), and, with loopback(), what the
// outputs played delay frames earlier, added to it.
//
// Contract: as Backend's, with the server's events made by the caller
// (addXrun(), goAway()) and the latencies it states (setLatency()). Periods
// longer than the engine takes are refused and play silence. Not
// thread-safe: one thread ticks and reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/Backend.h"

namespace tonebits::engine {

class TestBackend final : public Backend {
 public:
  TestBackend(uint32_t sampleRate, uint32_t bufferSize) : rate_(sampleRate), period_(bufferSize) {}

  uint32_t sampleRate() const override { return rate_; }
  uint32_t bufferSize() const override { return period_; }
  std::string name() const override { return "test"; }
  void activate(PlayEngine& engine) override;
  void activateCapture(CaptureSink& sink, PlayEngine* engine) override;
  unsigned connectInputs(const std::vector<std::string>& ports) override {
    return static_cast<unsigned>(ports.size());
  }
  PortLatency latency() const override { return latency_; }
  unsigned connect(const std::vector<std::string>& ports) override {
    return static_cast<unsigned>(ports.size());
  }
  void close() override {
    engine_ = nullptr;
    sink_ = nullptr;
  }
  void abandon() noexcept override { abandoned_ = true; }
  bool abandoned() const { return abandoned_; }
  bool serverGone() const override { return gone_; }
  bool refused() const override { return refused_; }
  uint64_t xruns() const override { return xruns_; }

  // Runs periods periods of frames frames each (0: bufferSize()).
  void tick(unsigned periods = 1, unsigned frames = 0);
  // Everything output o played since activate() or the last clear().
  const std::vector<float>& played(unsigned output) const { return played_.at(output); }
  void clear();

  // Samples input c captures from the next period on, after what it was
  // given before.
  void feed(unsigned input, const std::vector<float>& samples);
  // Output o played back into input o, delay frames after the period that
  // played it (at least one period: a loop through the server is).
  void loopback(uint64_t delay) { loopDelay_ = delay; }
  void setLatency(PortLatency latency) { latency_ = latency; }

  void addXrun() { ++xruns_; }
  void goAway() { gone_ = true; }

 private:
  uint32_t rate_, period_;
  void run(unsigned frames);
  void captureInputs(unsigned frames);

  PlayEngine* engine_ = nullptr;
  CaptureSink* sink_ = nullptr;
  std::vector<std::vector<float>> buffers_, played_;
  std::vector<float*> pointers_;
  std::vector<std::vector<float>> fed_, inputBuffers_;
  std::vector<const float*> inputPointers_;
  uint64_t captured_ = 0, loopDelay_ = 0;
  PortLatency latency_;
  bool gone_ = false, refused_ = false, abandoned_ = false;
  uint64_t xruns_ = 0;
};

}  // namespace tonebits::engine
