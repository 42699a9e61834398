// The engine's rules without an audio server: a file is played through the
// feeder's ring and the chain by the test backend's clock, on this thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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

namespace {

namespace engine = tonebits::engine;
namespace files = tonebits::files;

constexpr uint32_t kRate = 48000;
constexpr unsigned kPeriod = 256;
constexpr uint64_t kFrames = 200000;

// 24-bit samples that count their own frame: frame f sounds f / 2^23.
float frameValue(uint64_t f) { return static_cast<float>(f) / 8388608.0f; }

class CountingFile {
 public:
  CountingFile() : path_("/tmp/tonebits-engine-" + std::to_string(getpid()) + ".wav") {
    files::PlanarWriter writer(path_, 1, kRate, Aud::kSampleTypeInt24);
    files::PlanarBlock block(1, 4096);
    for (uint64_t f = 0; f < kFrames;) {
      const std::size_t n = std::min<uint64_t>(4096, kFrames - f);
      for (std::size_t i = 0; i < n; ++i) block.channel(0)[i] = frameValue(f + i);
      writer.write(block, n);
      f += n;
    }
    writer.commit();
  }
  ~CountingFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct Player {
  explicit Player(const std::string& path, std::chrono::milliseconds readDelay = std::chrono::milliseconds(0))
      : feeder(sources(path), nullptr, false, readDelay),
        chain(1, kPeriod, {}, static_cast<float>(kRate), 1.0f, false, nullptr),
        engine(feeder, chain, kRate),
        backend(kRate, kPeriod) {
    backend.activate(engine);
  }
  static std::vector<std::unique_ptr<files::RateSource>> sources(const std::string& path) {
    std::vector<std::unique_ptr<files::RateSource>> s;
    s.push_back(std::make_unique<files::RateSource>(path, false));
    return s;
  }
  // Ticks until a period sounds (the new generation reached the ring),
  // giving the disk thread time between periods; the index of its first
  // sounding sample in what was played, or -1.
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
  engine::PlayFeeder feeder;
  engine::ProcessChain chain;
  engine::PlayEngine engine;
  engine::TestBackend backend;
};

TEST(PlayEngine, PlaysTheFileInOrderAndSilenceBeforeStart) {
  CountingFile file;
  Player p(file.path());
  p.feeder.start(0);
  p.backend.tick(2);
  for (float v : p.backend.played(0)) ASSERT_EQ(v, 0.0f) << "nothing sounds before start()";
  p.backend.clear();
  p.engine.start();
  p.backend.tick(8);
  const std::vector<float>& out = p.backend.played(0);
  ASSERT_EQ(out.size(), 8u * kPeriod);
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], frameValue(i)) << "frame " << i;
  EXPECT_EQ(p.engine.position(), 8u * kPeriod);
  EXPECT_EQ(p.engine.underruns(), 0u);
}

TEST(PlayEngine, ASeekSoundsTheFrameSoughtFirstAndItsGapIsNoUnderrun) {
  CountingFile file;
  Player p(file.path());
  p.feeder.start(0);
  p.engine.start();
  p.backend.tick(3);  // part way into the ring's front chunk
  p.engine.seek(96000);
  const uint64_t before = p.backend.played(0).size();
  const long first = p.tickUntilSound(before);
  ASSERT_GE(first, 0) << "the seek never sounded";
  EXPECT_EQ(p.backend.played(0)[first], frameValue(96000)) << "the first frame heard after the seek";
  p.backend.tick(4);
  const std::vector<float>& out = p.backend.played(0);
  for (std::size_t i = first; i < out.size(); ++i)
    ASSERT_EQ(out[i], frameValue(96000 + (i - first))) << "sample " << i << " after the seek";
  EXPECT_EQ(p.engine.underruns(), 0u) << "the silence while the ring refills after a seek";
}

TEST(PlayEngine, AShortRingIsAnUnderrunAndTheEndFinishes) {
  CountingFile file;
  {
    // A disk slower than the clock: each chunk of 1,024 frames takes 40 ms.
    Player slow(file.path(), std::chrono::milliseconds(40));
    slow.feeder.start(0);
    slow.engine.start();
    slow.backend.tick(200);
    EXPECT_GT(slow.engine.underruns(), 0u);
  }
  Player p(file.path());
  p.feeder.start(kFrames - 1000);
  p.engine.start();
  for (int tries = 0; tries < 5000 && !p.engine.finished(); ++tries) {
    p.backend.tick();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  EXPECT_TRUE(p.engine.finished());
  const std::vector<float>& out = p.backend.played(0);
  ASSERT_GE(out.size(), 1000u);
  EXPECT_EQ(out[999], frameValue(kFrames - 1));
  EXPECT_EQ(out.back(), 0.0f) << "silence past the end";
}

}  // namespace
