// Play at speeds other than 1x where a stream starts or stops: the end of
// the file is heard to its last frame (its first, backwards), and after a
// seek, a turn or a change of band the speed goes on from the one heard
// rather than from the middle of the resampler's band. On the test
// backend's clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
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

// A mono float file of sample(f) for each frame.
struct MonoFile {
  template <class F>
  MonoFile(const std::string& name, uint64_t frames, F sample)
      : path("/tmp/tonebits-shuttle-edges-" + name + "-" + std::to_string(getpid()) + ".wav") {
    files::PlanarWriter writer(path, 1, kRate, Aud::kSampleTypeFloatUnclamped);
    files::PlanarBlock block(1, 4096);
    for (uint64_t f = 0; f < frames;) {
      const std::size_t n = std::min<uint64_t>(4096, frames - f);
      for (std::size_t i = 0; i < n; ++i) block.channel(0)[i] = sample(f + i);
      writer.write(block, n);
      f += n;
    }
    writer.commit();
  }
  ~MonoFile() { std::remove(path.c_str()); }
  std::string path;
};

// The file through a chain that leaves it as it is.
struct Player {
  explicit Player(const std::string& path)
      : feeder(sources(path), nullptr, false),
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
  // One period, the disk thread given time to fill the ring first: an
  // empty ring plays an underrun's silence.
  void tick() {
    for (int naps = 0; naps < 200 && feeder.ring().filled() < feeder.ring().capacity() - 1; ++naps)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    backend.tick();
  }
  // To the end, some frames waited for before each period. What is heard
  // counts here, not when: a period short of frames only delays the rest.
  void tickToEnd() {
    for (int tries = 0; tries < 5000 && !engine.finished(); ++tries) {
      for (int naps = 0; naps < 500 && feeder.ring().filled() < 1; ++naps)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      backend.tick();
    }
  }
  const std::vector<float>& out() const { return backend.played(0); }
  engine::PlayFeeder feeder;
  engine::ProcessChain chain;
  engine::PlayEngine engine;
  engine::TestBackend backend;
};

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
  const MonoFile tail("tail", kFrames, [&](uint64_t f) {
    return f >= kFrames - kBurst ? burst(f - (kFrames - kBurst)) : 0.0f;
  });
  const MonoFile head("head", kFrames, [&](uint64_t f) { return f < kBurst ? burst(kBurst - 1 - f) : 0.0f; });
  std::vector<float> alone(kBurst);
  for (uint64_t i = 0; i < kBurst; ++i) alone[i] = burst(i);
  const double whole = energy(alone);
  for (double speed : {2.0, -2.0, -1.0, 0.5, -0.5, 6.0}) {
    const bool back = speed < 0;
    Player p(back ? head.path : tail.path);
    ASSERT_TRUE(p.engine.setSpeed(speed));
    p.feeder.start(back ? kFrames : 0, back);
    p.engine.start();
    p.tickToEnd();
    ASSERT_TRUE(p.engine.finished()) << speed;
    EXPECT_EQ(p.engine.position(), back ? 0u : kFrames) << speed;
    EXPECT_NEAR(energy(p.out()) * std::fabs(speed) / whole, 1.0, 0.03) << "at " << speed << "x";
  }
}

// A ramp plays as the file position heard, so its slope is the speed.
constexpr double kSlope = 0x1p-20;  // per frame; 200,000 frames stay exact in float

double speedOver(const std::vector<float>& out, std::size_t from, std::size_t to) {
  return (double(out[to]) - double(out[from])) / (double(to - from) * kSlope);
}

TEST(ShuttleEdges, AfterASeekATurnOrANewBandTheSpeedGoesOnFromTheOneHeard) {
  constexpr uint64_t kFrames = 200000;
  const MonoFile file("ramp", kFrames, [](uint64_t f) { return static_cast<float>(double(f) * kSlope); });
  // Outputs 400 to 900 of the new stream: past the fades and the cross-fade,
  // inside the 1,024-frame glide that a start from the band's middle (1.41x
  // for 1.5x) would still be taking.
  constexpr std::size_t kFrom = 400, kTo = 900;

  {  // A seek back from 120,000 to 20,000 at 1.5x: the new frames start cold,
     // the first of them far below what played before.
    Player p(file.path);
    ASSERT_TRUE(p.engine.setSpeed(1.5));
    p.feeder.start(120000);
    p.engine.start();
    for (int i = 0; i < 20; ++i) p.tick();
    EXPECT_NEAR(speedOver(p.out(), p.out().size() - 1000, p.out().size() - 1), 1.5, 1e-3) << "before";
    const std::size_t asked = p.out().size();
    p.engine.seek(20000);
    for (int i = 0; i < 20; ++i) p.tick();
    const auto first = std::find_if(p.out().begin() + static_cast<long>(asked), p.out().end(),
                                    [](float v) { return v < 60000 * kSlope; });
    ASSERT_NE(first, p.out().end());
    const auto at = static_cast<std::size_t>(first - p.out().begin());
    ASSERT_GT(p.out().size(), at + kTo);
    EXPECT_NEAR(speedOver(p.out(), at + kFrom, at + kTo), 1.5, 1.5e-3) << "after the seek";
  }
  {  // A turn from 1.5x to -1.5x: fades out, and in from an exact zero.
    Player p(file.path);
    ASSERT_TRUE(p.engine.setSpeed(1.5));
    p.feeder.start(100000);
    p.engine.start();
    for (int i = 0; i < 20; ++i) p.tick();
    ASSERT_TRUE(p.engine.setSpeed(-1.5));
    for (int i = 0; i < 30; ++i) p.tick();
    const auto lastZero = std::find(p.out().rbegin(), p.out().rend(), 0.0f);
    ASSERT_NE(lastZero, p.out().rend());
    const auto at = static_cast<std::size_t>(p.out().rend() - lastZero);
    ASSERT_GT(p.out().size(), at + kTo);
    EXPECT_NEAR(speedOver(p.out(), at + kFrom, at + kTo), -1.5, 1.5e-3) << "after the turn";
  }
  {  // From 1.5x to 3x, a new band (whose middle is 4x): from 2x, as near to
     // 1.5x as that band goes, gliding up, never past 3x.
    Player p(file.path);
    ASSERT_TRUE(p.engine.setSpeed(1.5));
    p.feeder.start(20000);
    p.engine.start();
    for (int i = 0; i < 20; ++i) p.tick();
    const std::size_t at = p.out().size();
    ASSERT_TRUE(p.engine.setSpeed(3.0));
    for (int i = 0; i < 20; ++i) p.tick();
    for (std::size_t n = 600; n + 100 < 2000; n += 100) {
      const double s = speedOver(p.out(), at + n, at + n + 100);
      EXPECT_GE(s, 2.0 - 1e-3) << "output " << n << " of the change";
      EXPECT_LE(s, 3.0 + 1e-3) << "output " << n << " of the change";
    }
    EXPECT_NEAR(speedOver(p.out(), at + 2000, at + 3000), 3.0, 1e-3) << "once there";
  }
}

}  // namespace
