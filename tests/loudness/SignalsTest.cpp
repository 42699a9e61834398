// Signals generated here: the minimum-requirement signals of loudness
// metering, and sines for the true peak.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "support/LoudnessSignals.h"

namespace {

using tbtest::dbToAmplitude;

using Segments = std::vector<std::pair<double, double>>;  // (level in dBFS, seconds)

// 1 kHz segments, on each channel offset by its own level in dB.
tbtest::Planes sequence(const std::vector<double>& channelDb, const Segments& segments) {
  tbtest::Planes planes(channelDb.size());
  for (std::size_t c = 0; c < planes.size(); ++c)
    for (const auto& [db, seconds] : segments)
      tbtest::append(planes[c], tbtest::sine(48000, 1000.0, dbToAmplitude(db + channelDb[c]), seconds));
  return planes;
}

// Steady tones read their level on every time scale; quiet edges are gated
// away; surrounds weigh more; the range follows the level steps.
TEST(EbuSignals, MinimumRequirementSignals) {
  const std::vector<double> stereo = {0, 0}, five = {-28, -28, -24, -30, -30};  // L R C Ls Rs
  // What is played, each channel's offset, the segments, then the integrated
  // level and the range (checked only where the level is NAN).
  const std::tuple<const char*, std::vector<double>, Segments, double, double> rows[] = {
      {"-23 dBFS tone", stereo, {{-23, 20}}, -23, NAN},
      {"-33 dBFS tone", stereo, {{-33, 20}}, -33, NAN},
      {"quiet edges", stereo, {{-36, 10}, {-23, 60}, {-36, 10}}, -23, NAN},
      {"five channels", five, {{0, 20}}, -23, NAN},
      {"range 10", stereo, {{-20, 20}, {-30, 20}}, NAN, 10},
      {"range 5", stereo, {{-20, 20}, {-15, 20}}, NAN, 5},
      {"range 20", stereo, {{-40, 20}, {-20, 20}}, NAN, 20},
      {"range 15", stereo, {{-50, 20}, {-35, 20}, {-20, 20}, {-35, 20}, {-50, 20}}, NAN, 15},
  };
  for (const auto& [name, channelDb, segments, integrated, range] : rows) {
    const auto r = tbtest::measure(sequence(channelDb, segments), 48000);
    if (std::isnan(integrated)) {
      EXPECT_NEAR(r.loudnessRange, range, 1.0) << name;
      continue;
    }
    EXPECT_NEAR(r.integrated, integrated, 0.1) << name;
    if (segments.size() > 1) continue;
    EXPECT_NEAR(r.momentary, integrated, 0.1) << name;
    EXPECT_NEAR(r.shortTerm, integrated, 0.1) << name;
  }
}

// Blocks at or below -70 LUFS count for neither the integrated level nor the
// range, though the momentary level still reads them.
TEST(EbuSignals, TheAbsoluteGateDropsBlocksBelow70) {
  const std::vector<double> stereo = {0, 0};
  const auto below = tbtest::measure(sequence(stereo, {{-70.5, 10}}), 48000);
  EXPECT_NEAR(below.momentary, -70.5, 0.1);
  EXPECT_EQ(below.integrated, -INFINITY);
  EXPECT_NEAR(tbtest::measure(sequence(stereo, {{-69.5, 10}}), 48000).integrated, -69.5, 0.1);
  // With half the programme under the gate, the range is that of the other
  // half: none.
  const auto halves = tbtest::measure(sequence(stereo, {{-57, 20}, {-77, 20}}), 48000);
  EXPECT_NEAR(halves.integrated, -57, 0.1);
  EXPECT_NEAR(halves.loudnessRange, 0.0, 0.1);
}

TEST(EbuSignals, SilenceIsMinusInfinity) {
  const auto r = tbtest::measure(tbtest::Planes(2, std::vector<float>(48000 * 5, 0.0f)), 48000);
  for (double v :
       {r.momentary, r.shortTerm, r.integrated, r.momentaryMax, r.shortTermMax, r.samplePeak, r.truePeak})
    EXPECT_EQ(v, -INFINITY) << v;
  EXPECT_EQ(r.loudnessRange, 0.0);
}

// Sines of known amplitude, any frequency and phase: the interpolated peak
// may fall short of the continuous one by the oversampling's worst case, and
// overshoot by the interpolator's ripple.
TEST(TruePeak, SinesReadTheirAmplitude) {
  constexpr double kAmplitude = 0.5;  // -6.02 dBFS
  const double want = 20.0 * std::log10(kAmplitude);
  for (double f : {20.0, 100.0, 997.0, 5000.0, 9000.0, 12000.0, 15000.0, 16000.0})
    for (double phase : {0.0, 0.3, 0.7858, 1.5708, 2.9}) {
      const double got =
          tbtest::measure({tbtest::fadedSine(48000, f, kAmplitude, 0.25, phase)}, 48000).truePeak;
      EXPECT_LE(got, want + 0.2) << f << " Hz, phase " << phase;
      EXPECT_GE(got, want - 0.4) << f << " Hz, phase " << phase;
    }
}

// The true-peak signals of the loudness meters' conformance tests that can
// be made here: sines at a quarter, a sixth and an eighth of the rate whose
// phase puts each peak exactly between two samples (or on one), at half
// scale and at 1.41 of full scale, steady and as bursts in silence (faded
// in and out, as a band-limited reconstruction of a switched sine
// overshoots). Each reads its continuous peak within 0.05 dB, at 48 kHz and
// at 44.1 kHz.
TEST(TruePeak, ConformanceSinesReadTheirPeakWithin5Hundredths) {
  constexpr double kPi = std::numbers::pi;
  // Name, rate divisor, amplitude, phase.
  const std::tuple<const char*, double, double, double> cases[] = {
      {"fs/4 at 0 degrees", 4, 0.5, 0.0},
      {"fs/4 at 45 degrees", 4, 0.5, kPi / 4},
      {"fs/6 at 60 degrees", 6, 0.5, kPi / 3},
      {"fs/8 at 67.5 degrees", 8, 0.5, 3 * kPi / 8},
      {"fs/4 at 45 degrees, 1.41 FS", 4, 1.41, kPi / 4}};
  for (const uint32_t rate : {48000u, 44100u})
    for (const auto& [name, divisor, amplitude, phase] : cases) {
      const double want = 20.0 * std::log10(amplitude), f = rate / divisor;
      const auto steady = tbtest::measure({tbtest::fadedSine(rate, f, amplitude, 1.0, phase)}, rate);
      EXPECT_NEAR(steady.truePeak, want, 0.05) << name << " at " << rate << " Hz";
      std::vector<float> bursts;
      for (int k = 0; k < 5; ++k) {
        tbtest::append(bursts, tbtest::fadedSine(rate, f, amplitude, 0.1, phase));
        bursts.resize(bursts.size() + rate / 10 + 3 * k);
      }
      EXPECT_NEAR(tbtest::measure({bursts}, rate).truePeak, want, 0.05)
          << name << " bursts at " << rate << " Hz";
    }
}

// A louder inter-sample peak, after 100 ms of silence, than a tone whose
// samples are higher: a sine at a quarter of the rate with its peaks between
// the samples (each sample at 0.707, the wave at 1.0). The interpolator may
// skip runs that cannot beat the peak held, but not this one.
TEST(TruePeak, ALaterPeakBetweenLowerSamplesIsFound) {
  auto x = tbtest::sine(48000, 1000.0, 0.9, 0.5);
  x.resize(x.size() + 4800);
  tbtest::append(x, tbtest::sine(48000, 12000.0, 1.0, 0.5, std::numbers::pi / 4));
  const auto r = tbtest::measure({x}, 48000);
  EXPECT_NEAR(r.samplePeak, 20 * std::log10(0.9), 0.01);
  EXPECT_GT(r.truePeak, 0.0);
}

// A 0 dBTP sine at a quarter of the rate has 4 samples a cycle; with k
// points looked at per sample, equally spaced, the worst of its phases
// reads cos(pi / 4k): k = 4 below 96 kHz, 2 below 192 kHz, else the samples
// alone. The interpolator's gain at that frequency may lift a reading by up
// to 0.25 dB; it takes nothing away.
TEST(TruePeak, OversamplingFollowsTheRate) {
  const std::pair<uint32_t, int> rows[] = {{44100, 4},  {88200, 4},  {96000, 2},
                                           {176400, 2}, {192000, 1}, {384000, 1}};
  for (const auto& [rate, points] : rows) {
    double worst = INFINITY, best = -INFINITY;
    for (int phase = 0; phase < 64; ++phase) {
      const auto x = tbtest::fadedSine(rate, rate / 4.0, 1.0, 0.1, 2 * std::numbers::pi * phase / 64);
      const auto r = tbtest::measure({x}, rate);
      worst = std::min(worst, r.truePeak);
      best = std::max(best, r.truePeak);
      if (points == 1) {
        EXPECT_EQ(r.truePeak, r.samplePeak) << rate << " Hz, phase " << phase;
      }
    }
    const double bound = 20 * std::log10(std::cos(std::numbers::pi / (4 * points)));
    EXPECT_GE(worst, bound - 0.05) << rate << " Hz";
    EXPECT_LE(worst, bound + 0.25) << rate << " Hz";
    EXPECT_LE(best, 0.25) << rate << " Hz";
  }
  // Off, it is the sample peak.
  const auto off =
      tbtest::measure({tbtest::sine(96000, 24000.0, 1.0, 0.2, std::numbers::pi / 4)}, 96000, 4096, {false});
  EXPECT_EQ(off.truePeak, off.samplePeak);
}

}  // namespace
