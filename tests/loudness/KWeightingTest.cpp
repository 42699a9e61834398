#include "tonebits/loudness/Aud__KWeighting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

namespace {

using Aud::Loudness::BiquadCoefficients;
using Aud::Loudness::kWeightingFor;

TEST(KWeighting, ReproducesThePublished48kCoefficients) {
  const auto k = kWeightingFor(48000.0);
  const struct {
    const char* name;
    double got, want;
  } rows[] = {
      {"shelf b0", k.shelf.b0, 1.53512485958697},
      {"shelf b1", k.shelf.b1, -2.69169618940638},
      {"shelf b2", k.shelf.b2, 1.19839281085285},
      {"shelf a1", k.shelf.a1, -1.69065929318241},
      {"shelf a2", k.shelf.a2, 0.73248077421585},
      {"high-pass b0", k.highPass.b0, 1.0},
      {"high-pass b1", k.highPass.b1, -2.0},
      {"high-pass b2", k.highPass.b2, 1.0},
      {"high-pass a1", k.highPass.a1, -1.99004745483398},
      {"high-pass a2", k.highPass.a2, 0.99007225036621},
  };
  for (const auto& r : rows) EXPECT_NEAR(r.got, r.want, 1e-9) << r.name;
}

double gainDb(const BiquadCoefficients& c, double f, double rate) {
  const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * f / rate);
  return 20.0 * std::log10(std::abs((c.b0 + c.b1 * z + c.b2 * z * z) / (1.0 + c.a1 * z + c.a2 * z * z)));
}

// Derived at each rate, not copied: the response at a fixed frequency must
// stay put as the rate changes, which the 48 kHz numbers reused at 96 kHz
// would not do.
TEST(KWeighting, KeepsItsResponseAtEveryRate) {
  const auto at48 = kWeightingFor(48000.0);
  for (double rate : {44100.0, 96000.0, 192000.0, 384000.0}) {
    const auto k = kWeightingFor(rate);
    for (double f : {20.0, 100.0, 1000.0, 3000.0}) {
      const double want = gainDb(at48.shelf, f, 48000.0) + gainDb(at48.highPass, f, 48000.0);
      EXPECT_NEAR(gainDb(k.shelf, f, rate) + gainDb(k.highPass, f, rate), want, 0.05)
          << rate << " Hz at " << f << " Hz";
    }
  }
}

// At low rates the shelf's corner nears Nyquist and its shape warps, but
// both stages must stay stable (poles inside the unit circle).
TEST(KWeighting, StaysStableDownTo8k) {
  for (double rate : {8000.0, 11025.0, 16000.0, 22050.0}) {
    const auto k = kWeightingFor(rate);
    for (const BiquadCoefficients& c : {k.shelf, k.highPass}) {
      EXPECT_LT(std::fabs(c.a2), 1.0) << rate;
      EXPECT_LT(std::fabs(c.a1), 1.0 + c.a2) << rate;
    }
    EXPECT_NE(k.shelf.b0, 1.0) << rate;
  }
}

TEST(KWeighting, PassesThroughWhereTheShelfCannotExist) {
  for (double rate : {0.0, -48000.0, 3000.0, double(NAN), double(INFINITY)}) {
    const auto k = kWeightingFor(rate);
    EXPECT_EQ(k.shelf.b0, 1.0) << rate;
    EXPECT_EQ(k.highPass.a1, 0.0) << rate;
  }
}

}  // namespace
