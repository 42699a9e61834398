/*
 * Tests the power-of-two FFT plan, the spectrum multiply and the bit-reversal index helper. The
 * transforms are checked against a long-double direct DFT, as a forward-inverse round trip, and
 * bit for bit at every SIMD level against the scalar level. A plan must be configured before
 * forward or inverse is called. The inverse expects the bit-reversed order that forward leaves,
 * and it does not divide by the size.
 */
#include "tonebits/dsp/Aud__Fft.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "support/HostReports.h"
#include "support/SimdLevels.h"

namespace {

using Aud::Fft::Plan;
const double kNaN = std::bit_cast<double>(uint64_t(0xFFF8000000000000));

struct Split {
  std::vector<double> re, im;
};

// Each seed gives the same samples every run, so failures repeat and every level sees identical
// input.
Split noise(std::size_t n, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Split x{std::vector<double>(n), std::vector<double>(n)};
  for (std::size_t j = 0; j < n; ++j) {
    x.re[j] = u(rng);
    x.im[j] = u(rng);
  }
  return x;
}

// Compares raw bytes, so NaN payloads and the sign of zero must match too; the im arrays are taken
// to be as long as re.
bool sameBits(const Split& a, const Split& b) {
  const std::size_t bytes = a.re.size() * sizeof(double);
  return b.re.size() == a.re.size() && !std::memcmp(a.re.data(), b.re.data(), bytes) &&
         !std::memcmp(a.im.data(), b.im.data(), bytes);
}

// EXPECT rather than ASSERT, so a refused size is reported but the plan is still returned and
// used.
Plan planOf(std::size_t n) {
  Plan p;
  EXPECT_EQ(p.configure(n), Aud::sSuccess) << n;
  return p;
}

// The definition, summed in long double with the angles reduced exactly
// (j k mod n), against the transform in either direction. The error is
// taken relative to the spectrum's root mean square, where a transform's
// rounding shows; a correct radix-2 transform stays near the double's
// epsilon times the square root of its stages (measured: about half of
// the bound).
TEST(Fft, BothDirectionsMatchTheDefinitionInLongDouble) {
  for (std::size_t n = 2; n <= 4096; n *= 2) {
    const Split x = noise(n, static_cast<uint32_t>(n));
    std::vector<long double> c(n), s(n);
    for (std::size_t m = 0; m < n; ++m) {
      const long double a = 2 * std::numbers::pi_v<long double> * m / n;
      c[m] = std::cos(a);
      s[m] = std::sin(a);
    }
    const Plan p = planOf(n);
    for (int sign : {-1, +1}) {
      // The inverse takes its input in bit-reversed order.
      Split y = x;
      // The `sign > 0` test in the condition limits this reordering to the inverse pass.
      for (std::size_t k = 0; k < n && sign > 0; ++k)
        y.re[Aud::Fft::scrambled(k, n)] = x.re[k], y.im[Aud::Fft::scrambled(k, n)] = x.im[k];
      sign < 0 ? p.forward(y.re.data(), y.im.data()) : p.inverse(y.re.data(), y.im.data());
      long double err = 0, power = 0;
      for (std::size_t k = 0; k < n; ++k) {
        long double wr = 0, wi = 0;
        for (std::size_t j = 0; j < n; ++j) {
          // Reducing j*k modulo n before the lookup keeps every angle an exact table entry, with
          // no large-angle rounding.
          const std::size_t m = j * k % n;
          const long double cr = c[m], ci = sign * s[m];
          wr += x.re[j] * cr - x.im[j] * ci;
          wi += x.re[j] * ci + x.im[j] * cr;
        }
        // Forward leaves its spectrum bit-reversed, so bin k is read at scrambled(k, n).
        const std::size_t at = sign < 0 ? Aud::Fft::scrambled(k, n) : k;
        const long double er = y.re[at] - wr, ei = y.im[at] - wi;
        err += er * er + ei * ei;
        power += wr * wr + wi * wi;
      }
      const double relative = std::sqrt(double(err / power));
      const double stages = std::log2(double(n));
      // For n = 1024 there are 10 stages, so the bound is 0.6 * sqrt(10), about 1.9 epsilons.
      EXPECT_LT(relative, 0.6 * std::numeric_limits<double>::epsilon() * std::sqrt(stages))
          << n << (sign < 0 ? " forward" : " inverse");
    }
  }
}

TEST(Fft, InverseUndoesForwardTimesSize) {
  for (std::size_t n : {2u, 4u, 8u, 64u, 1024u, 1u << 16}) {
    const Split x = noise(n, 3);
    Split y = x;
    const Plan p = planOf(n);
    p.forward(y.re.data(), y.im.data());
    p.inverse(y.re.data(), y.im.data());
    double worst = 0;
    for (std::size_t j = 0; j < n; ++j)
      worst = std::max(
          {worst, std::fabs(y.re[j] / double(n) - x.re[j]), std::fabs(y.im[j] / double(n) - x.im[j])});
    // The bound grows with the stage count: 80 epsilons at n = 1024.
    EXPECT_LT(worst, 8 * std::numeric_limits<double>::epsilon() * std::log2(double(n))) << n;
  }
}

// Every level against the scalar reference, at every size up to 2^14 and
// a misaligned start, salted with NaN, infinities, denormals and -0.0.
TEST(Fft, EveryLevelGivesTheScalarBits) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double salt[] = {kNaN, kInf, -kInf, std::numeric_limits<double>::denorm_min(), -0.0, 1e-300};
  for (std::size_t n = 2; n <= (1u << 14); n *= 2) {
    for (bool salted : {false, true}) {
      // One extra sample lets the transform start at index 1, off the vector's alignment.
      Split x = noise(n + 1, 5);
      if (salted) {
        // Each position 1 + (i * 977) % n lies within 1 ... n, inside the transformed span.
        for (std::size_t i = 0; i < std::size(salt); ++i) x.re[1 + (i * 977) % n] = salt[i];
        for (double& v : x.im) v *= 1e-300;  // denormal products
      }
      const Plan p = planOf(n);
      Split scalarForward, scalarInverse;
      // scalarForward and scalarInverse are empty until the scalar level runs, so the scalar level
      // must be run first for the later comparisons to mean anything.
      tbtest::EveryLevel().run([&](Aud::Simd::eLevel level) {
        Split f = x;
        p.forward(f.re.data() + 1, f.im.data() + 1);
        // The inverse is fed forward's bit-reversed output, as it requires.
        Split i = f;
        p.inverse(i.re.data() + 1, i.im.data() + 1);
        if (level == Aud::Simd::eScalar) scalarForward = f, scalarInverse = i;
        const std::string where =
            std::to_string(n) + (salted ? " salted" : "") + " at " + Aud::Simd::levelName(level);
        EXPECT_TRUE(sameBits(f, scalarForward)) << where << " forward";
        EXPECT_TRUE(sameBits(i, scalarInverse)) << where << " inverse";
      });
    }
  }
}

// The product of spectra, over lengths that leave every vector width a
// tail, in place and not.
TEST(Fft, MultiplyGivesTheScalarBitsAtEveryLevel) {
  // Lengths 1 and 7 are shorter than a wide vector; 33 and 1000 leave a partial tail.
  for (std::size_t n : {1u, 7u, 8u, 33u, 1000u}) {
    Split a = noise(n, 7), b = noise(n, 8);
    a.re[0] = kNaN;
    b.im[n - 1] = std::numeric_limits<double>::infinity();
    a.im[n / 2] = std::numeric_limits<double>::denorm_min();
    Split scalar;
    tbtest::EveryLevel().run([&](Aud::Simd::eLevel level) {
      // inPlace starts as a copy of a because the in-place call overwrites its first operand.
      Split out{std::vector<double>(n), std::vector<double>(n)}, inPlace = a;
      Aud::Fft::multiply(a.re.data(), a.im.data(), b.re.data(), b.im.data(), out.re.data(), out.im.data(), n);
      Aud::Fft::multiply(inPlace.re.data(), inPlace.im.data(), b.re.data(), b.im.data(), inPlace.re.data(),
                         inPlace.im.data(), n);
      if (level == Aud::Simd::eScalar) {
        scalar = out;
        // Only interior slots are checked against the formula; the NaN at 0 and the infinity at n
        // - 1 are left to the bitwise comparison.
        for (std::size_t j = 1; j + 1 < n; ++j) {
          EXPECT_EQ(out.re[j], a.re[j] * b.re[j] - a.im[j] * b.im[j]) << j;
          EXPECT_EQ(out.im[j], a.re[j] * b.im[j] + a.im[j] * b.re[j]) << j;
        }
      }
      const std::string where = std::to_string(n) + " at " + Aud::Simd::levelName(level);
      EXPECT_TRUE(sameBits(out, scalar)) << where;
      EXPECT_TRUE(sameBits(inPlace, scalar)) << where << ", in place";
    });
  }
}

TEST(Fft, BadSizesAndCallsAreRefused) {
  Plan p;
  // Zero, one, non-powers of two and 2^21 are refused; 2^20 is the largest size accepted.
  for (std::size_t n : {0, 1, 3, 12, 1 << 21}) EXPECT_EQ(p.configure(n), Aud::sInvalid) << n;
  EXPECT_FALSE(p.configured());
  EXPECT_EQ(p.configure(std::size_t(1) << 20), Aud::sSuccess);
  EXPECT_EQ(p.configure(6), Aud::sInvalid);
  EXPECT_FALSE(p.configured()) << "a refused size leaves the plan unconfigured";

  tbtest::HostReports reports;
  double re[4] = {1, 2, 3, 4}, im[4] = {};
  p.forward(re, im);
  // Each take() is expected to hold exactly the one report from the call just before it.
  EXPECT_EQ(reports.take().size(), 1u) << "unconfigured";
  ASSERT_EQ(p.configure(4), Aud::sSuccess);
  p.inverse(nullptr, im);
  EXPECT_EQ(reports.take().size(), 1u) << "null array";
  // Only b's imaginary array is null, and that alone must stop the call.
  Aud::Fft::multiply(re, im, re, nullptr, re, im, 4);
  EXPECT_EQ(reports.take().size(), 1u) << "null array to multiply";
  // Neither the refused forward nor the refused multiply wrote to re.
  EXPECT_EQ(re[0], 1.0);
  // Three-bit reversal for n = 8: 1 is 001 and becomes 100, which is 4; 6 is 110 and becomes 011,
  // which is 3.
  EXPECT_EQ(Aud::Fft::scrambled(1, 8), 4u);
  EXPECT_EQ(Aud::Fft::scrambled(6, 8), 3u);
}

}  // namespace
