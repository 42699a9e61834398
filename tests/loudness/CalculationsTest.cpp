// The meter's calculations apart from measuring: the K-weighting designs,
// channel weights from a layout, and normalisation gains.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <tuple>

#include "tonebits/loudness/Aud__KWeighting.h"
#include "tonebits/loudness/Aud__LoudnessLayout.h"
#include "tonebits/loudness/Aud__LoudnessNormalisation.h"

namespace {

using namespace Aud::Loudness;

TEST(KWeighting, ReproducesThePublished48kCoefficients) {
  const auto k = kWeightingFor(48000.0);
  const BiquadCoefficients got[] = {k.shelf, k.highPass},
                           want[] = {{1.53512485958697, -2.69169618940638, 1.19839281085285,
                                      -1.69065929318241, 0.73248077421585},
                                     {1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621}};
  for (int s = 0; s < 2; ++s)
    for (auto field : {&BiquadCoefficients::b0, &BiquadCoefficients::b1, &BiquadCoefficients::b2,
                       &BiquadCoefficients::a1, &BiquadCoefficients::a2})
      EXPECT_NEAR(got[s].*field, want[s].*field, 1e-9) << (s ? "high-pass" : "shelf");
}

// At low rates the shelf's corner nears Nyquist and its shape warps, but
// both stages must stay stable (poles inside the unit circle); below 8 kHz
// or at no usable rate the shelf cannot exist and both stages pass through.
TEST(KWeighting, StableDownTo8kAndPassesThroughBelow) {
  for (double rate : {8000.0, 11025.0, 16000.0, 22050.0}) {
    const auto k = kWeightingFor(rate);
    for (const BiquadCoefficients& c : {k.shelf, k.highPass}) {
      EXPECT_LT(std::fabs(c.a2), 1.0) << rate;
      EXPECT_LT(std::fabs(c.a1), 1.0 + c.a2) << rate;
    }
    EXPECT_NE(k.shelf.b0, 1.0) << rate;
  }
  for (double rate : {0.0, -48000.0, 3000.0, double(NAN), double(INFINITY)}) {
    const auto k = kWeightingFor(rate);
    EXPECT_EQ(k.shelf.b0, 1.0) << rate;
    EXPECT_EQ(k.highPass.a1, 0.0) << rate;
  }
}

std::string weightsText(const ChannelWeights& w) {
  std::ostringstream out;
  for (unsigned c = 0; c < std::min(w.channels, kMaxChannels); ++c) out << (c ? " " : "") << w.weight[c];
  return out.str();
}

TEST(Layout, WeightsFromTheMaskOrTheUsualOrder) {
  const std::tuple<unsigned, uint32_t, const char*> rows[] = {
      // channels, mask, weights
      {1, 0, "1"},
      {2, 0, "1 1"},
      {4, 0, "1 1 1.41 1.41"},
      {5, 0, "1 1 1 1.41 1.41"},
      {6, 0, "1 1 1 0 1.41 1.41"},
      {7, 0, "1 1 1 0 1.41 1.41 1.41"},
      {8, 0, "1 1 1 0 1.41 1.41 1.41 1.41"},
      {10, 0, "1 1 1 0 1.41 1.41 1.41 1.41 1 1"},
      {6, 0x60F, "1 1 1 0 1.41 1.41"},  // 5.1 with side surrounds
      {4, 0x10C, "1 0 1.41 1"},         // C LFE BC, then one the mask leaves unnamed
      {3, 0x2A00, "1.41 1 1"},          // SR, TC, TFC
      {2, 0xC0, "1 1"},                 // the inner fronts
  };
  for (const auto& [channels, mask, weights] : rows)
    EXPECT_EQ(weightsText(weightsFromChannelMask(channels, mask)), weights)
        << channels << " channels, mask 0x" << std::hex << mask;
}

Reading programme(double integrated, double samplePeak, double truePeak) {
  return {.integrated = integrated, .samplePeak = samplePeak, .truePeak = truePeak};
}

TEST(Normalisation, GainTowardsTheLevelWithinTheCeiling) {
  // What is measured, the level wanted on the basis, the ceiling, then the
  // gain and whether it changes nothing and whether the ceiling decided it.
  const std::tuple<const char*, Reading, double, eNormalisationBasis, double, double, bool, bool> rows[] = {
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
  for (const auto& [name, measured, level, basis, ceiling, gain, unchanged, ceilingDecided] : rows) {
    const NormalisationGain g = normalisationGain(measured, level, basis, ceiling);
    EXPECT_NEAR(g.gainDb, gain, 1e-12) << name;
    EXPECT_EQ(g.unchanged, unchanged) << name;
    EXPECT_EQ(g.ceilingDecided, ceilingDecided) << name;
  }
}

}  // namespace
