// The engine's rules without an audio server: a file is played through the
// feeder's ring and the chain by the test backend's clock, on this thread.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "support/PlayRig.h"

namespace {

constexpr unsigned kPeriod = tbtest::kRigPeriod;
constexpr uint64_t kFrames = 200000;

// 24-bit samples that count their own frame: frame f sounds f / 2^23.
float frameValue(uint64_t f) { return static_cast<float>(f) / 8388608.0f; }

// Every test plays this file.
tbtest::ScratchWave countingFile() {
  return tbtest::ScratchWave("engine", kFrames, 1, Aud::kSampleTypeInt24,
                             [](uint64_t f, unsigned) { return frameValue(f); });
}

TEST(PlayEngine, PlaysInOrderFromStartAndASeekSoundsTheFrameSoughtFirstWithNoUnderrun) {
  const auto file = countingFile();
  tbtest::PlayRig p(file.path());
  p.feeder.start(0);
  p.backend.tick(2);
  for (float v : p.backend.played(0)) ASSERT_EQ(v, 0.0f) << "nothing sounds before start()";
  p.backend.clear();
  p.engine.start();
  p.backend.tick(3);  // part way into the ring's front chunk
  for (std::size_t i = 0; i < 3 * kPeriod; ++i) ASSERT_EQ(p.backend.played(0).at(i), frameValue(i)) << i;
  EXPECT_EQ(p.engine.position(), 3u * kPeriod);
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
  const auto file = countingFile();
  {
    // A disk slower than the clock: each chunk of 1,024 frames takes 40 ms.
    tbtest::PlayRig slow(file.path(), {.readDelay = std::chrono::milliseconds(40)});
    slow.play(0);
    slow.backend.tick(200);
    EXPECT_GT(slow.engine.underruns(), 0u);
  }
  tbtest::PlayRig p(file.path());
  p.play(kFrames - 1000);
  p.tickToEnd(1);
  EXPECT_TRUE(p.engine.finished());
  const std::vector<float>& out = p.backend.played(0);
  ASSERT_GE(out.size(), 1000u);
  EXPECT_EQ(out[999], frameValue(kFrames - 1));
  EXPECT_EQ(out.back(), 0.0f) << "silence past the end";
}

}  // namespace
