// Play at other speeds and backwards, and scrubbing, on the test backend's
// clock: what is heard against the chain run offline over the file read
// backwards, the speed heard from a start, that no change of speed, of band
// or of direction steps the output, and what is heard at a stream's edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/PlayRig.h"

namespace {

namespace engine = tonebits::engine;
namespace files = tonebits::files;
using Aud::DynamicLevelControl::Store;

constexpr uint32_t kRate = tbtest::kRigRate;
constexpr unsigned kPeriod = tbtest::kRigPeriod;

// Unclamped float, so that a sum or a gain past full scale stays as heard.
template <class F>
tbtest::ScratchWave floatWave(const std::string& name, uint64_t frames, unsigned channels, F sample) {
  return tbtest::ScratchWave("shuttle-" + name, frames, channels, Aud::kSampleTypeFloatUnclamped, sample);
}

float sine(uint64_t f, double hertz, float amplitude) {
  return amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hertz * double(f) / kRate));
}

std::vector<engine::BandSpec> someBands() { return {engine::parseBand("peak:3000:1q:+6")}; }

// The samples that sound, from the first to the last that is not silence.
std::vector<float> sounding(const std::vector<float>& out) {
  std::size_t a = 0, b = out.size();
  while (a < b && out[a] == 0.0f) ++a;
  while (b > a && out[b - 1] == 0.0f) --b;
  return {out.begin() + static_cast<long>(a), out.begin() + static_cast<long>(b)};
}

TEST(Shuttle, BackwardsAtOneIsTheChainRunOverTheFileReadBackwardsWithTheReverseAutomation) {
  constexpr uint64_t kFrames = 30000;
  const auto file = floatWave("reverse", kFrames, 2, [](uint64_t f, unsigned c) {
    return sine(f, c ? 700.0 : 2900.0, 0.4f) + sine(f, 5100.0, 0.1f);
  });
  Store automation;
  automation.insert(Store::Node(0.1, 1.0f));
  automation.insert(Store::Node(0.5, 0.2f));
  tbtest::PlayRig p(file.path(),
                    {.channels = 2, .automation = &automation, .bands = someBands(), .gain = 0.5f});
  ASSERT_TRUE(p.engine.setSpeed(-1.0));
  p.play(kFrames, true);
  p.tickToEnd();
  ASSERT_TRUE(p.engine.finished());
  EXPECT_EQ(p.engine.position(), 0u) << "played down to the file's start";

  // `process --reverse`: blocks read from the end, turned round, through a
  // chain of the same bands, gain and automation.
  engine::ProcessChain offline(2, 4096, someBands(), static_cast<float>(kRate), 0.5f, true, nullptr);
  Aud::DynamicLevelControl::DynamicLevelApplyingIterator levels;
  levels.configureReverse(&automation, kRate, double(kFrames) / kRate);
  files::PlanarReader reader(file.path(), false);
  files::PlanarBlock block(2, 4096);
  std::vector<float> gains(4096);
  for (unsigned c = 0; c < 2; ++c) ASSERT_GE(p.backend.played(c).size(), kFrames);
  for (uint64_t done = 0; done < kFrames;) {
    const std::size_t want = std::min<uint64_t>(4096, kFrames - done);
    const std::size_t n = reader.readAt(kFrames - done - want, block, want);
    for (unsigned c = 0; c < 2; ++c) std::reverse(block.channel(c), block.channel(c) + n);
    std::fill(gains.begin(), gains.end(), 1.0f);
    levels.apply(gains.data(), n);
    std::vector<float*> planes = block.pointers();
    offline.run(planes.data(), gains.data(), planes.data(), static_cast<unsigned>(n));
    for (unsigned c = 0; c < 2; ++c)
      for (std::size_t i = 0; i < n; ++i)
        ASSERT_EQ(p.backend.played(c)[done + i], block.channel(c)[i])
            << "channel " << c << " sample " << done + i;
    done += n;
  }
}

// The largest step between two samples, against the steepest a sine of
// amplitude a at f Hz played at speed s has: 2 pi f s a / rate.
double slopeOf(double hertz, double speed, double amplitude) {
  return 2.0 * std::numbers::pi * hertz * std::fabs(speed) * amplitude / kRate;
}

TEST(Shuttle, NoChangeOfSpeedBandOrDirectionStepsTheOutputPastTheSignalsOwnSlope) {
  constexpr uint64_t kFrames = 10 * 48000;
  constexpr double kHz = 300.0;
  constexpr float kAmp = 0.5f;
  const auto file = floatWave("steps", kFrames, 1, [](uint64_t f, unsigned) { return sine(f, kHz, kAmp); });
  tbtest::PlayRig p(file.path(), {.loop = true});
  p.play(kFrames / 2);
  // Each speed for 40 periods: every band, both directions, turns through
  // the slowest speed, the J/K/L steps.
  const double speeds[] = {1, 2, 4, 8, 16, 8, 1, -1, -2, -0.25, 0.25, 1.5, -16, 3, 0.0625, 1};
  double previous = 1.0;
  for (double speed : speeds) {
    ASSERT_TRUE(p.engine.setSpeed(speed));
    const std::size_t from = p.backend.played(0).size();
    for (int i = 0; i < 40; ++i) p.tickFed();
    const std::vector<float>& out = p.backend.played(0);
    // The fades' own slope is the amplitude over their length.
    const double bound = std::max(slopeOf(kHz, previous, kAmp), slopeOf(kHz, speed, kAmp)) * 1.05 +
                         kAmp / engine::PlayEngine::kTurnFrames;
    double worst = 0;
    std::size_t at = 0;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < out.size(); ++i) {
      ASSERT_TRUE(std::isfinite(out[i]));
      const double step = std::fabs(double(out[i]) - double(out[i - 1]));
      if (step > worst) worst = step, at = i;
    }
    EXPECT_LE(worst, bound) << "from " << previous << "x to " << speed << "x, sample " << at - from
                            << " of the change";
    EXPECT_EQ(p.engine.playingSpeed(), speed);
    previous = speed;
  }
}

TEST(Shuttle, RandomKeysKeepThePositionInsideTheFileAndTheOutputFinite) {
  constexpr uint64_t kFrames = 3 * 48000;
  const auto file =
      floatWave("keys", kFrames, 2, [](uint64_t f, unsigned c) { return sine(f, c ? 220.0 : 330.0, 0.5f); });
  // Looped, so that neither end stops the keys; both ends are met.
  tbtest::PlayRig p(file.path(), {.channels = 2, .bands = someBands(), .gain = 0.5f, .loop = true});
  p.play(0);
  // TONEBITS_SHUTTLE_SECONDS makes it longer (a minute, say) outside CI.
  const char* env = std::getenv("TONEBITS_SHUTTLE_SECONDS");
  const double seconds = env ? std::atof(env) : 3.0;
  const auto periods = static_cast<long>(seconds * kRate / kPeriod);
  std::mt19937 random(26);
  const double keys[] = {1, 2, 4, 8, 16, -1, -2, -4, -8, -16, 0.25, -0.25};
  for (long n = 0; n < periods; ++n) {
    switch (random() % 16) {
      case 0: p.engine.setSpeed(keys[random() % std::size(keys)]); break;
      case 1: p.engine.seek(random() % (kFrames + 1)); break;
      case 2: p.engine.scrub(random() % (kFrames + 1), 0.02 * (random() % 5)); break;
      case 3: p.engine.setPaused(!p.engine.paused()); break;
      case 4: p.engine.step(random() % 2 ? 1920 : -1920); break;
      default: break;
    }
    if (p.feeder.ring().filled() < 3) std::this_thread::sleep_for(std::chrono::microseconds(300));
    p.backend.tick(1, 1 + random() % kPeriod);
    ASSERT_LE(p.engine.position(), kFrames);
    ASSERT_FALSE(p.engine.finished());
    for (unsigned c = 0; c < 2; ++c) {
      const std::vector<float>& out = p.backend.played(c);
      for (float v : out)
        ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 4.0f)
            << "period " << n << " value " << v << " speed " << p.engine.playingSpeed() << " asked "
            << p.engine.speed();
    }
    p.backend.clear();
  }
  EXPECT_TRUE(p.feeder.error().empty()) << p.feeder.error();
}

TEST(Shuttle, AScrubFollowsItsTargetThereAndBackAndHoldsSilentOnceThere) {
  constexpr uint64_t kFrames = 4 * 48000;
  const auto file = floatWave("scrub", kFrames, 1, [](uint64_t f, unsigned) { return sine(f, 440.0, 0.5f); });
  tbtest::PlayRig p(file.path(), {.gain = 0.5f});
  p.play(48000);
  constexpr double kTau = 0.05;
  p.engine.scrub(96000, kTau);
  uint64_t last = 48000;
  for (int i = 0; i < 400; ++i) {
    p.tickFed();
    ASSERT_GE(p.engine.position() + 1, last) << "towards the target, never back";
    last = p.engine.position();
  }
  // Within 1/16x of the target, tau x rate / 16 frames of it, the sound stops.
  EXPECT_NEAR(double(p.engine.position()), 96000.0, kTau * kRate / 16 + kPeriod * 2);
  EXPECT_EQ(p.engine.playingSpeed(), 0.0);
  const std::vector<float>& out = p.backend.played(0);
  for (std::size_t i = out.size() - 4 * kPeriod; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << "held";

  p.engine.scrub(30000, kTau);
  for (int i = 0; i < 600; ++i) {
    p.tickFed();
    ASSERT_LE(p.engine.position(), last + 1) << "back towards the new target";
    last = p.engine.position();
  }
  EXPECT_NEAR(double(p.engine.position()), 30000.0, kTau * kRate / 16 + kPeriod * 2);
  EXPECT_EQ(p.engine.underruns(), 0u);
}

TEST(Shuttle, AFrameStepPlaysThatFramesAudioEitherWayFadedAndPausesPastIt) {
  constexpr uint64_t kFrames = 96000;
  const auto count = [](uint64_t f, unsigned) { return static_cast<float>(f) / 8388608.0f; };
  const auto file = floatWave("step", kFrames, 1, count);
  tbtest::PlayRig p(file.path());
  p.play(24000);
  p.tickFed();
  p.engine.setPaused(true);
  constexpr int64_t kFrame = 1920;  // 25 frames a second
  for (int64_t step : {kFrame, -kFrame, -kFrame}) {
    const uint64_t before = p.engine.position();
    p.backend.clear();
    p.engine.step(step);
    for (int i = 0; i < 200 && !p.engine.paused(); ++i) p.tickFed();
    ASSERT_TRUE(p.engine.paused()) << step;
    EXPECT_EQ(p.engine.position(), before + step) << step;
    const std::vector<float> s = sounding(p.backend.played(0));
    ASSERT_LE(s.size(), static_cast<std::size_t>(kFrame)) << step;
    ASSERT_GE(s.size(), static_cast<std::size_t>(kFrame) - 2) << step;
    // Past the fades, the frames themselves, in the order of the step (its
    // first sample, faded from nothing, is silent).
    const std::vector<float>& out = p.backend.played(0);
    const std::size_t first = static_cast<std::size_t>(
        std::find_if(out.begin(), out.end(), [](float v) { return v != 0.0f; }) - out.begin());
    ASSERT_GE(first, 1u);
    for (std::size_t i = engine::PlayEngine::kTurnFrames; i < kFrame - engine::PlayEngine::kTurnFrames; ++i) {
      const uint64_t f = step > 0 ? before + i : before - 1 - i;
      ASSERT_EQ(out[first - 1 + i], count(f, 0)) << step << " " << i;
    }
  }
}

TEST(Shuttle, SpeedsOfZeroNotANumberOrPastSixteenAreRefused) {
  for (double bad : {0.0, -0.0, std::nan(""), 16.001, -17.0, 1.0 / 17, double(INFINITY)})
    EXPECT_FALSE(engine::PlayEngine::validSpeed(bad)) << bad;
  for (double good : {16.0, -16.0, 1.0 / 16, -1.0 / 16, 1.0, -1.0, 0.25})
    EXPECT_TRUE(engine::PlayEngine::validSpeed(good)) << good;
  const auto file = floatWave("bad", 4800, 1, [](uint64_t, unsigned) { return 0.0f; });
  tbtest::PlayRig p(file.path(), {.gain = 0.5f});
  EXPECT_FALSE(p.engine.setSpeed(0.0));
  EXPECT_EQ(p.engine.speed(), 1.0) << "a refused speed changes nothing";
}

// Where a stream starts or stops at speeds other than 1x: the end of the
// file is heard to its last frame (its first, backwards), and after a seek,
// a turn or a change of band the speed goes on from the one heard rather
// than from the middle of the resampler's band.
double energy(const std::vector<float>& s) {
  double e = 0;
  for (float v : s) e += double(v) * v;
  return e;
}

// A 1 kHz tone over the last (or first) kBurst frames of a silent file,
// faded in and out over 32 frames: at speed s it sounds for kBurst / |s|
// frames, with its energy over |s|. A resampler that is not flushed at the
// end keeps half its filter (a few hundred frames) of it.
TEST(Shuttle, AtOtherSpeedsTheFilesLastFramesAreHeardEitherWay) {
  constexpr uint64_t kFrames = 24000, kBurst = 400, kFade = 32;
  const auto burst = [](uint64_t i) {
    const double edge = std::min<double>({1.0, double(i) / kFade, double(kBurst - 1 - i) / kFade});
    const double fade = 0.5 - 0.5 * std::cos(std::numbers::pi * edge);
    return static_cast<float>(0.5 * fade * std::sin(2 * std::numbers::pi * 1000.0 * double(i) / kRate));
  };
  const auto tail = floatWave("tail", kFrames, 1, [&](uint64_t f, unsigned) {
    return f >= kFrames - kBurst ? burst(f - (kFrames - kBurst)) : 0.0f;
  });
  const auto head = floatWave(
      "head", kFrames, 1, [&](uint64_t f, unsigned) { return f < kBurst ? burst(kBurst - 1 - f) : 0.0f; });
  std::vector<float> alone(kBurst);
  for (uint64_t i = 0; i < kBurst; ++i) alone[i] = burst(i);
  const double whole = energy(alone);
  for (double speed : {2.0, -2.0, -1.0, 0.5, -0.5, 6.0}) {
    const bool back = speed < 0;
    tbtest::PlayRig p(back ? head.path() : tail.path());
    ASSERT_TRUE(p.engine.setSpeed(speed));
    p.play(back ? kFrames : 0, back);
    p.tickToEnd(1);
    ASSERT_TRUE(p.engine.finished()) << speed;
    EXPECT_EQ(p.engine.position(), back ? 0u : kFrames) << speed;
    EXPECT_NEAR(energy(p.backend.played(0)) * std::fabs(speed) / whole, 1.0, 0.03) << "at " << speed << "x";
  }
}

// A ramp plays as the file position heard, so its slope is the speed.
constexpr double kSlope = 0x1p-20;  // per frame; 200,000 frames stay exact in float

double speedOver(const std::vector<float>& out, std::size_t from, std::size_t to) {
  return (double(out[to]) - double(out[from])) / (double(to - from) * kSlope);
}

TEST(Shuttle, AfterASeekATurnOrANewBandTheSpeedGoesOnFromTheOneHeard) {
  constexpr uint64_t kFrames = 200000;
  const auto file = floatWave("ramp", kFrames, 1,
                              [](uint64_t f, unsigned) { return static_cast<float>(double(f) * kSlope); });
  // Outputs 400 to 900 of the new stream: past the fades and the cross-fade,
  // inside the 1,024-frame glide that a start from the band's middle (1.41x
  // for 1.5x) would still be taking.
  constexpr std::size_t kFrom = 400, kTo = 900;
  // Play set to the speed before it starts starts at it, either way.
  const auto playFor20Periods = [](tbtest::PlayRig& p, uint64_t from, double speed = 1.5) {
    ASSERT_TRUE(p.engine.setSpeed(speed));
    p.play(from, speed < 0);
    for (int i = 0; i < 20; ++i) p.tickFed();
    EXPECT_NEAR(speedOver(p.backend.played(0), kFrom, kTo), speed, 1.5e-3) << "from the start";
  };

  {  // A seek back from 120,000 to 20,000 at 1.5x: the new frames start cold,
     // the first of them far below what played before.
    tbtest::PlayRig p(file.path());
    const std::vector<float>& out = p.backend.played(0);
    playFor20Periods(p, 120000);
    EXPECT_NEAR(speedOver(out, out.size() - 1000, out.size() - 1), 1.5, 1e-3) << "before";
    const std::size_t asked = out.size();
    p.engine.seek(20000);
    std::size_t at = 0;
    for (int i = 0; i < 400 && (at == 0 || out.size() <= at + kTo); ++i) {
      p.tickFed();
      const auto first = std::find_if(out.begin() + static_cast<long>(asked), out.end(),
                                      [](float v) { return v < 60000 * kSlope; });
      if (first != out.end()) at = static_cast<std::size_t>(first - out.begin());
    }
    ASSERT_GT(at, 0u);
    ASSERT_GT(out.size(), at + kTo);
    EXPECT_NEAR(speedOver(out, at + kFrom, at + kTo), 1.5, 1.5e-3) << "after the seek";
  }
  {  // A turn from -1.5x to 1.5x: fades out, and in from an exact zero.
    tbtest::PlayRig p(file.path());
    const std::vector<float>& out = p.backend.played(0);
    playFor20Periods(p, 100000, -1.5);
    ASSERT_TRUE(p.engine.setSpeed(1.5));
    // Up to the fade in and past it.
    const auto lastZero = [&out] {
      return static_cast<std::size_t>(out.rend() - std::find(out.rbegin(), out.rend(), 0.0f));
    };
    for (int i = 0;
         i < 400 && (p.engine.playingSpeed() != 1.5 || lastZero() == 0 || out.size() <= lastZero() + kTo);
         ++i)
      p.tickFed();
    const std::size_t at = lastZero();
    ASSERT_GT(at, 0u);
    ASSERT_GT(out.size(), at + kTo);
    EXPECT_NEAR(speedOver(out, at + kFrom, at + kTo), 1.5, 1.5e-3) << "after the turn";
  }
  {  // From 1.5x to 3x, a new band (whose middle is 4x): from 2x, as near to
     // 1.5x as that band goes, gliding up, never past 3x.
    tbtest::PlayRig p(file.path());
    const std::vector<float>& out = p.backend.played(0);
    playFor20Periods(p, 20000);
    const std::size_t at = out.size();
    ASSERT_TRUE(p.engine.setSpeed(3.0));
    for (int i = 0; i < 20; ++i) p.tickFed();
    for (std::size_t n = 600; n + 100 < 2000; n += 100) {
      const double s = speedOver(out, at + n, at + n + 100);
      EXPECT_GE(s, 2.0 - 1e-3) << "output " << n << " of the change";
      EXPECT_LE(s, 3.0 + 1e-3) << "output " << n << " of the change";
    }
    EXPECT_NEAR(speedOver(out, at + 2000, at + 3000), 3.0, 1e-3) << "once there";
  }
}

}  // namespace
