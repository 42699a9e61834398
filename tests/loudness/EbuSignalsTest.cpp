// The minimum-requirement signals of loudness metering, generated here.
#include <gtest/gtest.h>

#include "support/LoudnessSignals.h"

namespace {

using tbtest::dbToAmplitude;
using tbtest::Planes;
using tbtest::sine;

constexpr double kRate = 48000.0;

// Stereo 1 kHz: each segment is (level in dBFS per channel, seconds).
Planes stereoSequence(std::initializer_list<std::pair<double, double>> segments) {
  std::vector<float> x;
  for (const auto& [db, seconds] : segments)
    tbtest::append(x, sine(kRate, 1000.0, dbToAmplitude(db), seconds));
  return {x, x};
}

TEST(EbuSignals, SteadyTonesReadTheirLevelOnEveryTimeScale) {
  for (double db : {-23.0, -33.0}) {
    const auto r = tbtest::measure(stereoSequence({{db, 20.0}}), 48000);
    EXPECT_NEAR(r.momentary, db, 0.1) << db;
    EXPECT_NEAR(r.shortTerm, db, 0.1) << db;
    EXPECT_NEAR(r.integrated, db, 0.1) << db;
  }
}

TEST(EbuSignals, GatingIgnoresQuietEdges) {
  const auto r = tbtest::measure(stereoSequence({{-36.0, 10.0}, {-23.0, 60.0}, {-36.0, 10.0}}), 48000);
  EXPECT_NEAR(r.integrated, -23.0, 0.1);
}

TEST(EbuSignals, FiveChannelsWeighTheSurrounds) {
  const double levels[] = {-28.0, -28.0, -24.0, -30.0, -30.0};  // L R C Ls Rs
  Planes planes;
  for (double db : levels) planes.push_back(sine(kRate, 1000.0, dbToAmplitude(db), 20.0));
  EXPECT_NEAR(tbtest::measure(planes, 48000).integrated, -23.0, 0.1);
}

TEST(EbuSignals, LoudnessRange) {
  const struct {
    std::vector<double> levels;  // 20 s each
    double range;
  } rows[] = {
      {{-20, -30}, 10},
      {{-20, -15}, 5},
      {{-40, -20}, 20},
      {{-50, -35, -20, -35, -50}, 15},
  };
  for (const auto& row : rows) {
    std::vector<float> x;
    for (double db : row.levels) tbtest::append(x, sine(kRate, 1000.0, dbToAmplitude(db), 20.0));
    EXPECT_NEAR(tbtest::measure({x, x}, 48000).loudnessRange, row.range, 1.0) << row.range;
  }
}

TEST(EbuSignals, SilenceIsMinusInfinity) {
  const Planes silence(2, std::vector<float>(48000 * 5, 0.0f));
  const auto r = tbtest::measure(silence, 48000);
  for (double v :
       {r.momentary, r.shortTerm, r.integrated, r.momentaryMax, r.shortTermMax, r.samplePeak, r.truePeak})
    EXPECT_TRUE(std::isinf(v) && v < 0) << v;
  EXPECT_EQ(r.loudnessRange, 0.0);
}

}  // namespace
