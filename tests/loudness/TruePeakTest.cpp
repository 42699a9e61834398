#include <gtest/gtest.h>

#include "support/LoudnessSignals.h"

namespace {

// Sines of known amplitude, any frequency and phase: the interpolated peak
// may fall short of the continuous one by the oversampling's worst case, and
// overshoot by the interpolator's ripple.
TEST(TruePeak, SinesReadTheirAmplitude) {
  constexpr double kAmplitude = 0.5;  // -6.02 dBFS
  const double want = 20.0 * std::log10(kAmplitude);
  for (double f : {20.0, 100.0, 997.0, 5000.0, 9000.0, 12000.0, 15000.0, 16000.0}) {
    for (double phase : {0.0, 0.3, 0.7858, 1.5708, 2.9}) {
      const auto x = tbtest::fadedSine(48000, f, kAmplitude, 0.25, phase);
      const double got = tbtest::measure({x}, 48000).truePeak;
      EXPECT_LE(got, want + 0.2) << f << " Hz, phase " << phase;
      EXPECT_GE(got, want - 0.4) << f << " Hz, phase " << phase;
    }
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

TEST(TruePeak, OversamplingFollowsTheRate) {
  // At 192 kHz and above nothing is interpolated: true peak is sample peak.
  const auto high = tbtest::sine(192000, 12000.0, 1.0, 0.2, 0.1);
  const auto r = tbtest::measure({high}, 192000);
  EXPECT_EQ(r.truePeak, r.samplePeak);
  // At 96 kHz twice, which finds a peak between samples.
  const auto mid = tbtest::sine(96000, 24000.0, 1.0, 0.2, std::numbers::pi / 4);
  const auto m = tbtest::measure({mid}, 96000);
  EXPECT_GT(m.truePeak, m.samplePeak + 1.0);
  // Off, it is the sample peak.
  const auto off = tbtest::measure({mid}, 96000, 4096, {false});
  EXPECT_EQ(off.truePeak, off.samplePeak);
}

}  // namespace
