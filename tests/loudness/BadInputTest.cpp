#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>

#include "support/HostReports.h"
#include "support/LoudnessSignals.h"

namespace {

using namespace Aud::Loudness;

TEST(BadInput, ConfigureRefusesWhatItCannotMeasure) {
  ChannelWeights negative = defaultWeights(2);
  negative.weight[1] = -1.0;
  ChannelWeights notFinite = defaultWeights(2);
  notFinite.weight[0] = std::numeric_limits<double>::quiet_NaN();
  // What is measured, the rate, the weights and the status wanted.
  const std::tuple<const char*, uint32_t, ChannelWeights, Aud::eStatus> rows[] = {
      {"no channels", 48000, defaultWeights(0), Aud::sChannelNumberOutOfRange},
      {"1025 channels", 48000, defaultWeights(1025), Aud::sChannelNumberOutOfRange},
      {"7999 Hz", 7999, defaultWeights(2), Aud::sInvalidSampleRate},
      {"384001 Hz", 384001, defaultWeights(2), Aud::sInvalidSampleRate},
      {"negative weight", 48000, negative, Aud::sInvalid},
      {"NaN weight", 48000, notFinite, Aud::sInvalid},
      {"8 kHz", 8000, defaultWeights(1), Aud::sSuccess},
      {"384 kHz, 24 channels", 384000, defaultWeights(24), Aud::sSuccess},
  };
  for (const auto& [name, rate, weights, want] : rows) {
    Meter meter;
    EXPECT_EQ(meter.configure(rate, weights), want) << name;
    EXPECT_EQ(meter.configured(), want == Aud::sSuccess) << name;
  }
}

// Each NaN or infinity is measured as a 0 in its place: time passes, the
// peaks and the filters stay clean, the samples beside it count as they
// are, and the caller hears how many there were.
TEST(BadInput, NonFiniteSamplesAreMeasuredAsZeros) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (float bad : {nan, inf, -inf}) {
    tbtest::Planes planes(3, tbtest::sine(48000, 1000.0, 0.1, 10.0));
    tbtest::Planes zeroed = planes;
    for (std::size_t at : {72000u, 72001u, 300000u}) {
      planes[1][at] = bad;
      zeroed[1][at] = 0.0f;
    }
    planes[2][72005] = bad;
    zeroed[2][72005] = 0.0f;
    for (bool truePeak : {true, false}) {
      Meter meter, reference;
      meter.configure(48000, defaultWeights(3), {truePeak});
      reference.configure(48000, defaultWeights(3), {truePeak});
      EXPECT_EQ(meter.addFrames(tbtest::pointers(planes).data(), 48000), eMeasured) << bad;
      EXPECT_EQ(meter.addFrames(tbtest::pointers(planes, 48000).data(), 432000), eNonFiniteAsSilence) << bad;
      reference.addFrames(tbtest::pointers(zeroed).data(), 480000);
      Reading r = meter.reading();
      EXPECT_EQ(r.nonFiniteSamples, 4u) << bad;
      r.nonFiniteSamples = 0;
      const Reading want = reference.reading();
      EXPECT_EQ(std::memcmp(&r, &want, sizeof r), 0) << bad << " as zeros, true peak " << truePeak;
    }
  }
}

// Samples at the largest float interpolate past it; the true peak reads the
// largest float's level, never an infinity.
TEST(BadInput, TruePeakOfTheLargestFloatsIsFinite) {
  const float top = std::numeric_limits<float>::max();
  tbtest::Planes planes = {std::vector<float>(4800, top)};
  for (std::size_t i = 0; i < 4800; i += 3) planes[0][i] = -top;
  EXPECT_DOUBLE_EQ(tbtest::measure(planes, 48000, 4800).truePeak, 20.0 * std::log10(double(top)));
}

TEST(BadInput, NullBuffersAndUnconfiguredMetersAreRefused) {
  tbtest::HostReports reports;
  Meter unconfigured;
  const float x[4] = {};
  const float* planes[2] = {x, nullptr};
  EXPECT_EQ(unconfigured.addFrames(planes, 4), eRefused);
  Meter meter;
  meter.configure(48000, defaultWeights(2));
  EXPECT_EQ(meter.addFrames(planes, 4), eRefused);
  EXPECT_EQ(meter.addFrames(nullptr, 4), eRefused);
  EXPECT_EQ(meter.addFrames(nullptr, 0), eMeasured);
  EXPECT_EQ(meter.reading().frames, 0u);
  EXPECT_EQ(reports.take().size(), 3u);
}

// An hour of tone in one-minute calls (a whole number of cycles a minute, so
// the minutes join seamlessly) still reads the loudness of its last block, as
// sums that lost precision would not. At the lowest rate: the hour's 36000
// blocks are what count, not their samples.
TEST(BadInput, LongProgrammesDoNotDrift) {
  const auto tone = tbtest::sine(8000, 1000.0, tbtest::dbToAmplitude(-23.0), 60.0);
  Meter meter;
  meter.configure(8000, defaultWeights(1), {false});
  for (int m = 0; m < 60; ++m) meter.addFrames(tbtest::pointers({tone}).data(), tone.size());
  EXPECT_NEAR(meter.reading().integrated, meter.reading().momentary, 1e-7);
  EXPECT_EQ(meter.reading().frames, 60u * tone.size());
}

}  // namespace
