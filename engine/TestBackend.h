// A backend with a clock of its own, for tests and for rendering the engine
// offline: each tick() runs periods of the engine on the caller's thread, as
// a server's real-time thread would, and keeps what they played.
//
// Contract: as Backend's, with the server's events made by the caller
// (addXrun(), goAway()). Periods longer than the engine takes are refused and
// play silence. Not thread-safe: one thread ticks and reads.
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
  unsigned connect(const std::vector<std::string>& ports) override {
    return static_cast<unsigned>(ports.size());
  }
  void close() override { engine_ = nullptr; }
  bool serverGone() const override { return gone_; }
  bool refused() const override { return refused_; }
  uint64_t xruns() const override { return xruns_; }

  // Runs periods periods of frames frames each (0: bufferSize()).
  void tick(unsigned periods = 1, unsigned frames = 0);
  // Everything output o played since activate() or the last clear().
  const std::vector<float>& played(unsigned output) const { return played_.at(output); }
  void clear();

  void addXrun() { ++xruns_; }
  void goAway() { gone_ = true; }

 private:
  uint32_t rate_, period_;
  PlayEngine* engine_ = nullptr;
  std::vector<std::vector<float>> buffers_, played_;
  std::vector<float*> pointers_;
  bool gone_ = false, refused_ = false;
  uint64_t xruns_ = 0;
};

}  // namespace tonebits::engine
