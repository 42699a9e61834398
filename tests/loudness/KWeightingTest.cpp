#include "tonebits/loudness/Aud__KWeighting.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Aud::Loudness::BiquadCoefficients;
using Aud::Loudness::kWeightingFor;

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

}  // namespace
