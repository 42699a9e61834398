// What the engine's tests play: a scratch WAVE written from a function of
// frame and channel, the sources a feeder reads, and a player wired as
// `play` wires one (feeder, chain, engine, test backend) whose clock the
// test ticks on its own thread.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/PlayEngine.h"
#include "engine/PlayFeeder.h"
#include "engine/ProcessChain.h"
#include "engine/TestBackend.h"
#include "files/AudioIO.h"
#include "files/RateConversion.h"
#include "tonebits/foundation/Aud__SampleConversion.h"

namespace tbtest {

inline constexpr uint32_t kRigRate = 48000;
inline constexpr unsigned kRigPeriod = 256;

// A WAVE at kRigRate whose frame f of channel c is sample(f, c), removed
// when the test is done with it.
class ScratchWave {
 public:
  template <class Sample>
  ScratchWave(const std::string& name, uint64_t frames, unsigned channels, int type, Sample sample)
      : path_(::testing::TempDir() + "tonebits-" + name + "-" + std::to_string(getpid()) + ".wav") {
    tonebits::files::PlanarWriter writer(path_, channels, kRigRate, type);
    tonebits::files::PlanarBlock block(channels, 4096);
    for (uint64_t f = 0; f < frames;) {
      const std::size_t n = std::min<uint64_t>(4096, frames - f);
      for (unsigned c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < n; ++i) block.channel(c)[i] = sample(f + i, c);
      writer.write(block, n);
      f += n;
    }
    writer.commit();
  }
  ~ScratchWave() { std::remove(path_.c_str()); }
  ScratchWave(const ScratchWave&) = delete;
  ScratchWave& operator=(const ScratchWave&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::vector<std::unique_ptr<tonebits::files::RateSource>> sourcesOf(
    std::initializer_list<std::string> paths) {
  std::vector<std::unique_ptr<tonebits::files::RateSource>> s;
  for (const std::string& p : paths) s.push_back(std::make_unique<tonebits::files::RateSource>(p, false));
  return s;
}

struct RigOptions {
  unsigned channels = 1;
  const Aud::DynamicLevelControl::Store* automation = nullptr;
  std::vector<tonebits::engine::BandSpec> bands{};
  float gain = 1.0f;
  bool loop = false;
  std::chrono::milliseconds readDelay{0};  // each chunk's read, for a slow disk
};

struct PlayRig {
  explicit PlayRig(const std::string& path, const RigOptions& o = {})
      : feeder(sourcesOf({path}), o.automation, o.loop, o.readDelay),
        chain(o.channels, kRigPeriod, o.bands, static_cast<float>(kRigRate), o.gain, o.automation != nullptr,
              nullptr),
        engine(feeder, chain, kRigRate),
        backend(kRigRate, kRigPeriod) {
    backend.activate(engine);
  }

  // The disk thread from frame `from`, then the engine.
  void play(uint64_t from, bool reverse = false) {
    feeder.start(from, reverse);
    engine.start();
  }
  // Ticks until the engine finishes. Before each period the disk thread is
  // given time to put `ahead` chunks in the ring (up to 50 ms, which only
  // the last chunks of the file use up): a tick on an empty ring plays an
  // underrun's silence, which a loaded machine turned into a longer, lower
  // output. A test that counts what is heard, not when, asks for one.
  void tickToEnd(std::size_t ahead = 4) {
    for (int tries = 0; tries < 20000 && !engine.finished(); ++tries) {
      for (int naps = 0; naps < 500 && feeder.ring().filled() < ahead; ++naps)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      backend.tick();
    }
  }
  // One period, waiting first (up to 0.1 s, for instrumented builds) for
  // the disk thread to fill the ring: an underrun would cut into a speed
  // measured.
  void tickFed() {
    for (int naps = 0; naps < 1000 && feeder.ring().filled() < feeder.ring().capacity() - 1; ++naps)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    backend.tick();
  }
  // Ticks until a period sounds (a new generation reached the ring), giving
  // the disk thread time between periods; the index of its first sounding
  // sample in what channel 0 played, or -1.
  long tickUntilSound(uint64_t from) {
    for (int tries = 0; tries < 5000; ++tries) {
      backend.tick();
      const std::vector<float>& out = backend.played(0);
      for (std::size_t i = from; i < out.size(); ++i)
        if (out[i] != 0.0f) return static_cast<long>(i);
      from = out.size();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return -1;
  }

  tonebits::engine::PlayFeeder feeder;
  tonebits::engine::ProcessChain chain;
  tonebits::engine::PlayEngine engine;
  tonebits::engine::TestBackend backend;
};

}  // namespace tbtest
