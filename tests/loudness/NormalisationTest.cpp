#include "tonebits/loudness/Aud__LoudnessNormalisation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace Aud::Loudness;

Reading programme(double integrated, double samplePeak, double truePeak) {
  return {.integrated = integrated, .samplePeak = samplePeak, .truePeak = truePeak};
}

TEST(Normalisation, GainTowardsTheLevelWithinTheCeiling) {
  const struct {
    const char* name;
    Reading measured;
    double level;
    eNormalisationBasis basis;
    double ceiling;
    double gain;
    bool unchanged, ceilingDecided;
  } rows[] = {
      {"loudness up", programme(-30, -12, -11), -23, eIntegrated, -1, 7, false, false},
      {"loudness down", programme(-14, -2, -0.5), -23, eIntegrated, -1, -9, false, false},
      {"ceiling decides", programme(-30, -4, -3), -23, eIntegrated, -1, 2, false, true},
      {"ceiling exactly met", programme(-30, -9, -8), -23, eIntegrated, -1, 7, false, false},
      {"no ceiling", programme(-30, -4, -3), -23, eIntegrated, NAN, 7, false, false},
      {"sample peak basis", programme(-30, -6, -5), -3, eSamplePeak, 0, 3, false, false},
      {"true peak basis", programme(-30, -6, -5), -3, eTruePeak, -4, 1, false, true},
      {"invalid level", programme(-30, -6, -5), 999.0, eIntegrated, -1, 0, true, false},
      {"silence", programme(-INFINITY, -INFINITY, -INFINITY), -23, eIntegrated, -1, 0, true, false},
      {"silent basis", programme(-30, -INFINITY, -INFINITY), -1, eTruePeak, -1, 0, true, false},
      {"unknown true peak", programme(-30, -6, NAN), -23, eIntegrated, -1, 0, true, false},
  };
  for (const auto& r : rows) {
    const NormalisationGain g = normalisationGain(r.measured, r.level, r.basis, r.ceiling);
    EXPECT_NEAR(g.gainDb, r.gain, 1e-12) << r.name;
    EXPECT_EQ(g.unchanged, r.unchanged) << r.name;
    EXPECT_EQ(g.ceilingDecided, r.ceilingDecided) << r.name;
  }
}

}  // namespace
