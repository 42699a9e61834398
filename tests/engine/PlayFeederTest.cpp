// The disk thread read in reverse: what its chunks hold against what
// `process --reverse` reads. Its automation gains in reverse are held to
// the offline chain's, bit for bit, by the shuttle's reverse play.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/PlayRig.h"

namespace {

namespace engine = tonebits::engine;
namespace files = tonebits::files;

// Frame f of channel c sounds (f + c x 100000) / 2^23, exact in 24 bits.
float valueAt(uint64_t f, unsigned c) { return static_cast<float>(f + c * 100000) / 8388608.0f; }

tbtest::ScratchWave countingFile(const std::string& name, uint64_t frames, unsigned channels) {
  return tbtest::ScratchWave("feeder-" + name, frames, channels, Aud::kSampleTypeInt24, valueAt);
}

// Every chunk of the generation until its end (or count frames), in order.
struct Drained {
  std::vector<std::vector<float>> channels;
  std::vector<uint64_t> firsts;
  bool ended = false;
};

Drained drain(engine::PlayFeeder& feeder, uint64_t count) {
  Drained d;
  d.channels.resize(feeder.channels());
  uint64_t got = 0;
  for (int naps = 0; naps < 20000 && got < count && !d.ended;) {
    engine::PlayChunk* chunk = feeder.ring().front();
    if (!chunk) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      ++naps;
      continue;
    }
    if (chunk->generation == feeder.generation()) {
      if (chunk->end) {
        d.ended = true;
      } else {
        EXPECT_TRUE(chunk->reverse);
        d.firsts.push_back(chunk->firstFrame);
        for (unsigned c = 0; c < feeder.channels(); ++c) {
          const float* from = chunk->samples.data() + std::size_t(c) * engine::PlayFeeder::kChunkFrames;
          d.channels[c].insert(d.channels[c].end(), from, from + chunk->frames);
        }
        got += chunk->frames;
      }
    }
    feeder.ring().pop();
  }
  return d;
}

TEST(PlayFeeder, InReverseChunksHoldTheFramesBeforeTheStartBackwardsAndEndAtFrameZero) {
  // Two files, the second shorter: it is silent where it has no frames.
  const auto longer = countingFile("long", 5000, 2);
  const auto shorter = countingFile("short", 3000, 1);
  engine::PlayFeeder feeder(tbtest::sourcesOf({longer.path(), shorter.path()}), nullptr, false);
  ASSERT_EQ(feeder.channels(), 3u);
  feeder.start(4321, true);
  const Drained d = drain(feeder, 1u << 20);
  EXPECT_TRUE(d.ended) << "reverse play ends at the file's start";
  ASSERT_EQ(d.channels[0].size(), 4321u);
  for (uint64_t i = 0; i < 4321; ++i) {
    const uint64_t f = 4320 - i;
    ASSERT_EQ(d.channels[0][i], valueAt(f, 0)) << "frame " << f;
    ASSERT_EQ(d.channels[1][i], valueAt(f, 1)) << "frame " << f;
    ASSERT_EQ(d.channels[2][i], f < 3000 ? valueAt(f, 0) : 0.0f) << "frame " << f << " of the shorter file";
  }
  ASSERT_FALSE(d.firsts.empty());
  EXPECT_EQ(d.firsts[0], 4321u) << "a reverse chunk starts at the frame after its first";
  EXPECT_EQ(d.firsts[1], 4321u - engine::PlayFeeder::kChunkFrames);
}

TEST(PlayFeeder, ASeekTurnsTheDirectionAndALoopInReverseStartsAgainAtTheEnd) {
  const auto file = countingFile("loop", 3000, 1);
  engine::PlayFeeder feeder(tbtest::sourcesOf({file.path()}), nullptr, true);
  feeder.start(0);
  feeder.seek(1000, true);
  const Drained d = drain(feeder, 3000);
  ASSERT_EQ(d.channels[0].size(), 3000u + 48u) << "whole chunks";
  for (uint64_t i = 0; i < 3000; ++i) {
    const uint64_t f = i < 1000 ? 999 - i : 3000 - (i - 1000) - 1;
    ASSERT_EQ(d.channels[0][i], valueAt(f, 0)) << "sample " << i;
  }
}

// A file at another rate is converted as it is read: backwards, chunk by
// chunk from a seek each, the same frames as the conversion read forwards.
TEST(PlayFeeder, InReverseAConvertedFileReadsTheFramesOfTheForwardConversion) {
  constexpr uint64_t kFrames = 9000;
  const auto file = countingFile("rate", kFrames, 1);  // at 48 kHz, converted to 44.1
  const files::RateOptions to441{44100, Aud::Resampling::eMastering, {}};
  files::RateSource forwards(file.path(), false);
  forwards.convert(to441);
  const uint64_t frames = forwards.frames();
  files::PlanarBlock block(1, frames);
  ASSERT_EQ(forwards.readAt(0, block, frames), frames);

  std::vector<std::unique_ptr<files::RateSource>> sources = tbtest::sourcesOf({file.path()});
  sources[0]->convert(to441);
  engine::PlayFeeder feeder(std::move(sources), nullptr, false);
  ASSERT_EQ(feeder.frames(), frames);
  feeder.start(frames, true);
  const Drained d = drain(feeder, frames);
  ASSERT_EQ(d.channels[0].size(), frames);
  for (uint64_t i = 0; i < frames; ++i)
    ASSERT_EQ(d.channels[0][i], block.channel(0)[frames - 1 - i]) << "frame " << frames - 1 - i;
}

}  // namespace
