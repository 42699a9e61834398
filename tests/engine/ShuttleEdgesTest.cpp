// Play at speeds other than 1x where a stream starts or stops: the end of
// the file is heard to its last frame (its first, backwards), and after a
// seek, a turn or a change of band the speed goes on from the one heard
// rather than from the middle of the resampler's band. On the test
// backend's clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "support/PlayRig.h"

namespace {

constexpr uint32_t kRate = tbtest::kRigRate;

// A mono float file of sample(f) for each frame.
template <class F>
tbtest::ScratchWave monoWave(const std::string& name, uint64_t frames, F sample) {
  return tbtest::ScratchWave("shuttle-edges-" + name, frames, 1, Aud::kSampleTypeFloatUnclamped,
                             [&](uint64_t f, unsigned) { return sample(f); });
}

// One period, the disk thread given time to fill the ring first (up to
// 0.1 s, for instrumented builds): an empty ring plays an underrun's
// silence, which would cut into a speed measured.
void tick(tbtest::PlayRig& p) {
  for (int naps = 0; naps < 1000 && p.feeder.ring().filled() < p.feeder.ring().capacity() - 1; ++naps)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  p.backend.tick();
}

// To the end, waiting only for some frames before each period (the rig's
// own wait for several chunks would spend 50 ms on each of the last
// periods): what is heard counts here, not when, and a period short of
// frames only delays the rest.
void tickToEnd(tbtest::PlayRig& p) {
  for (int tries = 0; tries < 5000 && !p.engine.finished(); ++tries) {
    for (int naps = 0; naps < 500 && p.feeder.ring().filled() < 1; ++naps)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    p.backend.tick();
  }
}

double energy(const std::vector<float>& s) {
  double e = 0;
  for (float v : s) e += double(v) * v;
  return e;
}

// A 1 kHz tone over the last (or first) kBurst frames of a silent file,
// faded in and out over 32 frames: at speed s it sounds for kBurst / |s|
// frames, with its energy over |s|. A resampler that is not flushed at the
// end keeps half its filter (a few hundred frames) of it.
TEST(ShuttleEdges, AtOtherSpeedsTheFilesLastFramesAreHeardEitherWay) {
  constexpr uint64_t kFrames = 24000, kBurst = 400, kFade = 32;
  const auto burst = [](uint64_t i) {
    const double edge = std::min<double>({1.0, double(i) / kFade, double(kBurst - 1 - i) / kFade});
    const double fade = 0.5 - 0.5 * std::cos(std::numbers::pi * edge);
    return static_cast<float>(0.5 * fade * std::sin(2 * std::numbers::pi * 1000.0 * double(i) / kRate));
  };
  const tbtest::ScratchWave tail = monoWave("tail", kFrames, [&](uint64_t f) {
    return f >= kFrames - kBurst ? burst(f - (kFrames - kBurst)) : 0.0f;
  });
  const tbtest::ScratchWave head =
      monoWave("head", kFrames, [&](uint64_t f) { return f < kBurst ? burst(kBurst - 1 - f) : 0.0f; });
  std::vector<float> alone(kBurst);
  for (uint64_t i = 0; i < kBurst; ++i) alone[i] = burst(i);
  const double whole = energy(alone);
  for (double speed : {2.0, -2.0, -1.0, 0.5, -0.5, 6.0}) {
    const bool back = speed < 0;
    tbtest::PlayRig p(back ? head.path() : tail.path());
    ASSERT_TRUE(p.engine.setSpeed(speed));
    p.feeder.start(back ? kFrames : 0, back);
    p.engine.start();
    tickToEnd(p);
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

TEST(ShuttleEdges, AfterASeekATurnOrANewBandTheSpeedGoesOnFromTheOneHeard) {
  constexpr uint64_t kFrames = 200000;
  const tbtest::ScratchWave file =
      monoWave("ramp", kFrames, [](uint64_t f) { return static_cast<float>(double(f) * kSlope); });
  // Outputs 400 to 900 of the new stream: past the fades and the cross-fade,
  // inside the 1,024-frame glide that a start from the band's middle (1.41x
  // for 1.5x) would still be taking.
  constexpr std::size_t kFrom = 400, kTo = 900;

  {  // A seek back from 120,000 to 20,000 at 1.5x: the new frames start cold,
     // the first of them far below what played before.
    tbtest::PlayRig p(file.path());
    ASSERT_TRUE(p.engine.setSpeed(1.5));
    p.feeder.start(120000);
    p.engine.start();
    for (int i = 0; i < 20; ++i) tick(p);
    EXPECT_NEAR(
        speedOver(p.backend.played(0), p.backend.played(0).size() - 1000, p.backend.played(0).size() - 1),
        1.5, 1e-3)
        << "before";
    const std::size_t asked = p.backend.played(0).size();
    p.engine.seek(20000);
    std::size_t at = 0;
    for (int i = 0; i < 400 && (at == 0 || p.backend.played(0).size() <= at + kTo); ++i) {
      tick(p);
      const auto first = std::find_if(p.backend.played(0).begin() + static_cast<long>(asked),
                                      p.backend.played(0).end(), [](float v) { return v < 60000 * kSlope; });
      if (first != p.backend.played(0).end())
        at = static_cast<std::size_t>(first - p.backend.played(0).begin());
    }
    ASSERT_GT(at, 0u);
    ASSERT_GT(p.backend.played(0).size(), at + kTo);
    EXPECT_NEAR(speedOver(p.backend.played(0), at + kFrom, at + kTo), 1.5, 1.5e-3) << "after the seek";
  }
  {  // A turn from 1.5x to -1.5x: fades out, and in from an exact zero.
    tbtest::PlayRig p(file.path());
    ASSERT_TRUE(p.engine.setSpeed(1.5));
    p.feeder.start(100000);
    p.engine.start();
    for (int i = 0; i < 20; ++i) tick(p);
    ASSERT_TRUE(p.engine.setSpeed(-1.5));
    // Up to the fade in and past it.
    const auto lastZero = [&p] {
      return static_cast<std::size_t>(p.backend.played(0).rend() - std::find(p.backend.played(0).rbegin(),
                                                                             p.backend.played(0).rend(),
                                                                             0.0f));
    };
    for (int i = 0; i < 400 && (p.engine.playingSpeed() != -1.5 || lastZero() == 0 ||
                                p.backend.played(0).size() <= lastZero() + kTo);
         ++i)
      tick(p);
    const std::size_t at = lastZero();
    ASSERT_GT(at, 0u);
    ASSERT_GT(p.backend.played(0).size(), at + kTo);
    EXPECT_NEAR(speedOver(p.backend.played(0), at + kFrom, at + kTo), -1.5, 1.5e-3) << "after the turn";
  }
  {  // From 1.5x to 3x, a new band (whose middle is 4x): from 2x, as near to
     // 1.5x as that band goes, gliding up, never past 3x.
    tbtest::PlayRig p(file.path());
    ASSERT_TRUE(p.engine.setSpeed(1.5));
    p.feeder.start(20000);
    p.engine.start();
    for (int i = 0; i < 20; ++i) tick(p);
    const std::size_t at = p.backend.played(0).size();
    ASSERT_TRUE(p.engine.setSpeed(3.0));
    for (int i = 0; i < 20; ++i) tick(p);
    for (std::size_t n = 600; n + 100 < 2000; n += 100) {
      const double s = speedOver(p.backend.played(0), at + n, at + n + 100);
      EXPECT_GE(s, 2.0 - 1e-3) << "output " << n << " of the change";
      EXPECT_LE(s, 3.0 + 1e-3) << "output " << n << " of the change";
    }
    EXPECT_NEAR(speedOver(p.backend.played(0), at + 2000, at + 3000), 3.0, 1e-3) << "once there";
  }
}

}  // namespace
