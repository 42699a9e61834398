// The minimum-requirement signals of loudness metering, generated here.
#include <gtest/gtest.h>

#include "support/LoudnessSignals.h"

namespace {

using tbtest::dbToAmplitude;

// 1 kHz segments of (level in dBFS, seconds), on each channel offset by its
// own level in dB.
tbtest::Planes sequence(const std::vector<double>& channelDb,
                        const std::vector<std::pair<double, double>>& segments) {
  tbtest::Planes planes;
  for (double offset : channelDb) {
    std::vector<float> x;
    for (const auto& [db, seconds] : segments)
      tbtest::append(x, tbtest::sine(48000, 1000.0, dbToAmplitude(db + offset), seconds));
    planes.push_back(x);
  }
  return planes;
}

// Steady tones read their level on every time scale; quiet edges are gated
// away; surrounds weigh more; the range follows the level steps.
TEST(EbuSignals, MinimumRequirementSignals) {
  const std::vector<double> stereo = {0, 0}, five = {-28, -28, -24, -30, -30};  // L R C Ls Rs
  const struct {
    const char* name;
    std::vector<double> channelDb;
    std::vector<std::pair<double, double>> segments;
    double integrated, range;  // range checked only where integrated is NAN
  } rows[] = {
      {"-23 dBFS tone", stereo, {{-23, 20}}, -23, NAN},
      {"-33 dBFS tone", stereo, {{-33, 20}}, -33, NAN},
      {"quiet edges", stereo, {{-36, 10}, {-23, 60}, {-36, 10}}, -23, NAN},
      {"five channels", five, {{0, 20}}, -23, NAN},
      {"range 10", stereo, {{-20, 20}, {-30, 20}}, NAN, 10},
      {"range 5", stereo, {{-20, 20}, {-15, 20}}, NAN, 5},
      {"range 20", stereo, {{-40, 20}, {-20, 20}}, NAN, 20},
      {"range 15", stereo, {{-50, 20}, {-35, 20}, {-20, 20}, {-35, 20}, {-50, 20}}, NAN, 15},
  };
  for (const auto& row : rows) {
    const auto r = tbtest::measure(sequence(row.channelDb, row.segments), 48000);
    if (std::isnan(row.integrated)) {
      EXPECT_NEAR(r.loudnessRange, row.range, 1.0) << row.name;
      continue;
    }
    EXPECT_NEAR(r.integrated, row.integrated, 0.1) << row.name;
    if (row.segments.size() > 1) continue;
    EXPECT_NEAR(r.momentary, row.integrated, 0.1) << row.name;
    EXPECT_NEAR(r.shortTerm, row.integrated, 0.1) << row.name;
  }
}

TEST(EbuSignals, SilenceIsMinusInfinity) {
  const auto r = tbtest::measure(tbtest::Planes(2, std::vector<float>(48000 * 5, 0.0f)), 48000);
  for (double v :
       {r.momentary, r.shortTerm, r.integrated, r.momentaryMax, r.shortTermMax, r.samplePeak, r.truePeak})
    EXPECT_EQ(v, -INFINITY) << v;
  EXPECT_EQ(r.loudnessRange, 0.0);
}

}  // namespace
