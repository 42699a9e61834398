// The recorder's rules without an audio server: the test backend's clock
// feeds known samples to its inputs on this thread, the recorder's writer
// drains them into a sink in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "engine/Recorder.h"
#include "engine/RtCheck.h"
#include "files/Error.h"
#include "support/PlayRig.h"
#include "support/Thrown.h"
#include "tonebits/metering/Aud__MonitoringPoint.h"

namespace {

namespace engine = tonebits::engine;
namespace files = tonebits::files;

constexpr uint32_t kRate = tbtest::kRigRate;
constexpr unsigned kPeriod = tbtest::kRigPeriod;

// Keeps the take; a write may be held while `held`, as a stalled disk holds
// the writer, or fail past failAfter frames, as a full disk does.
class MemorySink final : public engine::TakeSink {
 public:
  explicit MemorySink(unsigned frameBytes) : frameBytes_(frameBytes) {}
  void write(const unsigned char* frames, std::size_t count) override {
    while (held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (failAfter && frames_ + count > failAfter) throw files::Error(files::Error::Kind::Io, "disk full");
    bytes.insert(bytes.end(), frames, frames + count * frameBytes_);
    frames_ += count;
  }
  void noteGap(uint64_t at, uint64_t frames) override { noted.push_back({at, frames}); }

  std::atomic<bool> held{false};
  uint64_t failAfter = 0;  // set before the take starts
  std::vector<unsigned char> bytes;
  std::vector<engine::Gap> noted;

 private:
  unsigned frameBytes_;
  uint64_t frames_ = 0;
};

// Noise of 24-bit values, each exactly a float: what a 24-bit source plays.
std::vector<float> noise24(std::size_t frames, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int32_t> value(-8388608, 8388607);
  std::vector<float> out(frames);
  for (float& x : out) x = static_cast<float>(value(random)) / 8388608.0f;
  return out;
}

// What the take holds for sample x of a 24-bit source, little-endian.
void store(int type, float x, unsigned char* at) {
  const int32_t v = static_cast<int32_t>(x * 8388608.0f);
  if (type == Aud::kSampleTypeInt16) {
    const int32_t s = static_cast<int32_t>(x * 32768.0f);  // toward zero, as the library writes
    at[0] = uint8_t(s), at[1] = uint8_t(s >> 8);
  } else if (type == Aud::kSampleTypeInt24) {
    at[0] = uint8_t(v), at[1] = uint8_t(v >> 8), at[2] = uint8_t(v >> 16);
  } else {
    at[0] = 0, at[1] = uint8_t(v), at[2] = uint8_t(v >> 8), at[3] = uint8_t(v >> 16);
  }
}

std::vector<unsigned char> expected(int type, const std::vector<std::vector<float>>& inputs, std::size_t from,
                                    std::size_t frames) {
  const unsigned bytes = engine::Recorder::takeBytes(type), channels = unsigned(inputs.size());
  std::vector<unsigned char> out(frames * channels * bytes);
  for (std::size_t f = 0; f < frames; ++f)
    for (unsigned c = 0; c < channels; ++c) {
      const float x = from + f < inputs[c].size() ? inputs[c][from + f] : 0.0f;
      store(type, x, out.data() + (f * channels + c) * bytes);
    }
  return out;
}

struct Take {
  Take(engine::RecorderOptions o, unsigned period = kPeriod)
      : options((o.blockFrames = period, o)),
        sink(options.channels * engine::Recorder::takeBytes(options.sampleType)),
        recorder(options, sink),
        backend(kRate, period) {
    backend.activateCapture(recorder, nullptr);
  }
  std::vector<std::vector<float>> feedNoise(std::size_t frames) {
    std::vector<std::vector<float>> inputs;
    for (unsigned c = 0; c < options.channels; ++c) {
      inputs.push_back(noise24(frames, 7 + c));
      backend.feed(c, inputs.back());
    }
    return inputs;
  }
  engine::RecorderOptions options;
  MemorySink sink;
  engine::Recorder recorder;
  engine::TestBackend backend;
};

TEST(Recorder, TakeHoldsTheInputBitForBitInEachTakeType) {
  for (int type : {Aud::kSampleTypeInt24, Aud::kSampleTypeInt16, Aud::kSampleTypeInt24In32}) {
    for (unsigned channels : {1u, 3u}) {
      SCOPED_TRACE(testing::Message() << "type " << type << ", " << channels << " channels");
      Take t({.channels = channels, .sampleType = type});
      const auto inputs = t.feedNoise(20000);
      t.backend.tick(3);  // before start: dropped
      t.recorder.start();
      // A period longer than the ring's slots is split across them.
      t.backend.tick(40);
      t.backend.tick(20, kPeriod * 2 + 11);
      t.recorder.stop();
      const std::size_t frames = 40 * kPeriod + 20 * (kPeriod * 2 + 11);
      EXPECT_EQ(t.recorder.written(), frames);
      EXPECT_EQ(t.recorder.overruns(), 0u);
      EXPECT_TRUE(t.sink.bytes == expected(type, inputs, 3 * kPeriod, frames));
    }
  }
}

TEST(Recorder, CallbackNeitherAllocatesNorLocks) {
  engine::rtcheck::install();
  const uint64_t allocations = engine::rtcheck::allocations(), locks = engine::rtcheck::locks();
  Take t({.channels = 4});
  t.feedNoise(kRate);
  t.recorder.start();
  for (int i = 0; i < 150; ++i) t.backend.tick(1);
  t.recorder.stop();
  EXPECT_EQ(engine::rtcheck::allocations(), allocations);
  EXPECT_EQ(engine::rtcheck::locks(), locks);
  EXPECT_EQ(engine::rtcheck::denormalPeriods(), 0u);
  EXPECT_EQ(t.recorder.written(), 150u * kPeriod);
}

// A writer held back fills the ring: the periods it cannot take are
// counted, written as silence of their length where they fell, and noted.
TEST(Recorder, OverrunLeavesAMarkedGapOfSilenceAndKeepsTiming) {
  Take t({.channels = 2, .ringSeconds = 0.001});  // the fewest slots the recorder makes: 4
  ASSERT_EQ(t.recorder.ringCapacity(), 4u);
  const auto inputs = t.feedNoise(40 * kPeriod);
  // The writer keeps its block in the ring until the write returns, so four
  // periods fill the ring whenever it takes the first.
  t.sink.held = true;
  t.recorder.start();
  t.backend.tick(10);
  t.sink.held = false;
  // Then at the writer's pace: the gap's silence, and the rest.
  for (uint64_t n = 0; n < 8; ++n) {
    while (t.recorder.written() < (4 + 6 * (n > 0) + n) * kPeriod)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    t.backend.tick(1);
  }
  t.recorder.stop();
  EXPECT_EQ(t.recorder.overruns(), 6u);
  EXPECT_EQ(t.recorder.lostFrames(), 6u * kPeriod);
  EXPECT_EQ(t.recorder.written(), 18u * kPeriod);
  ASSERT_EQ(t.recorder.gaps().size(), 1u);
  const engine::Gap gap = t.recorder.gaps()[0];
  EXPECT_EQ(gap.at, 4u * kPeriod);
  EXPECT_EQ(gap.frames, 6u * kPeriod);
  ASSERT_EQ(t.sink.noted.size(), 1u);
  EXPECT_EQ(t.sink.noted[0].at, gap.at);
  EXPECT_EQ(t.sink.noted[0].frames, gap.frames);
  // Every frame outside the gap is the input at its own time; the gap is
  // silence.
  std::vector<std::vector<float>> heard = inputs;
  for (auto& channel : heard)
    std::fill(channel.begin() + gap.at, channel.begin() + gap.at + gap.frames, 0.0f);
  EXPECT_TRUE(t.sink.bytes == expected(t.options.sampleType, heard, 0, 18 * kPeriod));
}

TEST(Recorder, SinkFailureStopsTheTakeKeepingWhatWasWritten) {
  Take t({.channels = 1});
  const auto inputs = t.feedNoise(8000);
  t.sink.failAfter = 3000;
  t.recorder.start();
  t.backend.tick(30);
  while (!t.recorder.failed()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  t.backend.tick(5);
  t.recorder.stop();
  EXPECT_EQ(t.recorder.written(), 11u * kPeriod);
  EXPECT_TRUE(t.sink.bytes == expected(t.options.sampleType, inputs, 0, 11 * kPeriod));
  ASSERT_TRUE(t.recorder.error());
  EXPECT_EQ(tbtest::kindOf<files::Error>([&] { std::rethrow_exception(t.recorder.error()); }),
            files::Error::Kind::Io);
}

// The input monitor's points, read as a meter reads them, against the peak
// measured offline on the same samples; a clip over 0.99 is flagged.
TEST(Recorder, InputMetersAgreeWithTheOfflinePeak) {
  Take t({.channels = 2});
  std::vector<float> quiet = noise24(4096, 3), loud = noise24(4096, 4);
  for (float& x : quiet) x *= 0.25f;
  loud[1234] = 0.995f;
  t.backend.feed(0, quiet);
  t.backend.feed(1, loud);
  Aud::MonitoringPointReader left(t.recorder.getInputMonitoringPointId(0));
  Aud::MonitoringPointReader right(t.recorder.getInputMonitoringPointId(1));
  t.recorder.start();
  t.backend.tick(16);
  t.recorder.stop();
  // Offline: the largest magnitude of the 24-bit samples the take holds.
  float peak = 0.0f;
  for (float x : quiet)
    peak = std::max(peak, std::fabs(static_cast<float>(int32_t(x * 8388608.0f)) / 8388608.0f));
  EXPECT_EQ(left.peakValue(false), peak);
  EXPECT_FALSE(left.hasClipped(false));
  EXPECT_TRUE(right.hasClipped(true));
  EXPECT_FALSE(right.hasClipped(false));
  EXPECT_GE(right.peakValue(false), 1.0f);
  EXPECT_FALSE(t.recorder.getInputMonitoringPointId(2).valid());
}

// An overdub: a file whose frame f sounds f / 2^23 plays out while the take
// records, looped back to the input through the delay the ports' latencies
// state. Dropping capture + playback frames (a whole period or part of
// one), frame f of the take is frame f of the file, exactly, up to the
// limit, which falls inside a period.
TEST(Recorder, OverdubLoopedBackLandsOnTheFramePlayed) {
  const tbtest::ScratchWave file("overdub", 20000, 1, Aud::kSampleTypeInt24,
                                 [](uint64_t f, unsigned) { return static_cast<float>(f + 1) / 8388608.0f; });
  for (const engine::PortLatency latency : {engine::PortLatency{256, 256}, engine::PortLatency{300, 1037}}) {
    tbtest::PlayRig p(file.path());
    Aud::Overview::WaveformOverview overview;
    ASSERT_EQ(overview.configure({1, Aud::Overview::kDefaultBinSamples, false}), Aud::sSuccess);
    MemorySink sink(3);
    engine::Recorder recorder(
        {.channels = 1, .blockFrames = kPeriod, .limitFrames = 12000, .overview = &overview}, sink);
    p.backend.setLatency(latency);
    p.backend.loopback(uint64_t(latency.capture) + latency.playback);
    p.backend.activateCapture(recorder, &p.engine);
    p.feeder.start(0);
    p.backend.tick(2);
    recorder.setSkipFrames(uint64_t(p.backend.latency().capture) + p.backend.latency().playback);
    recorder.start(&p.engine);
    for (int i = 0; i < 100 && !recorder.finished(); ++i) {
      p.backend.tick(4);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    recorder.stop();
    ASSERT_EQ(sink.bytes.size(), 3u * 12000);
    EXPECT_EQ(overview.length(), 12000u) << "the overview describes the take frame for frame";
    for (uint64_t f = 0; f < 12000; ++f) {
      const int32_t v =
          sink.bytes[3 * f] | sink.bytes[3 * f + 1] << 8 | int8_t(sink.bytes[3 * f + 2]) * 65536;
      ASSERT_EQ(v, int32_t(f + 1)) << "frame " << f << " with latencies " << latency.capture << " + "
                                   << latency.playback;
    }
  }
}

}  // namespace
