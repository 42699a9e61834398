// The scan's vector paths against its scalar reference: the whole overview,
// bit for bit, after blocks of awkward lengths, at every instruction-set
// level, with and without RMS, for several bin sizes, on samples salted
// with NaN, infinities, denormals and -0.0.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <iterator>
#include <random>

#include "overview/OverviewSupport.h"
#include "support/SampleData.h"
#include "support/SimdLevels.h"
#include "tonebits/overview/Aud__WaveformOverview.h"

namespace {

using namespace Aud::Overview;

std::vector<unsigned char> build(const tbtest::Planes32& p, uint32_t bin, bool rms) {
  WaveformOverview o;
  EXPECT_EQ(o.configure({static_cast<unsigned>(p.size()), bin, rms}), Aud::sSuccess);
  const std::size_t lengths[] = {1, 3, 17, 4097, 15, 31, 256, 257, 2, 9999, 48, 5};
  std::vector<unsigned char> trace;
  for (std::size_t k = 0, at = 0, n; at < p[0].size(); ++k, at += n) {
    n = std::min(lengths[k % std::size(lengths)], p[0].size() - at);
    EXPECT_EQ(o.append(tbtest::pointersAt(p, at).data(), n), Aud::sSuccess);
    if (k % 5 == 0) {
      const auto s = tbtest::stateBytes(o.arrays());
      trace.insert(trace.end(), s.begin(), s.end());
    }
  }
  const auto s = tbtest::stateBytes(o.arrays());
  trace.insert(trace.end(), s.begin(), s.end());
  return trace;
}

TEST(Differential, EveryLevelGivesTheScalarBits) {
  tbtest::Planes32 p = tbtest::randomPlanes(2, 60000, 77, true);
  // And a channel of numbers only, whose bins the vector sets take whole,
  // where a salted bin of 4096 samples nearly always holds a NaN.
  p.push_back(tbtest::randomPlanes(1, 60000, 78, false)[0]);
  // Squares over a wide range of sizes, so that a partial taken in another
  // place or order changes the sums' bits.
  std::mt19937 rng(8);
  for (auto& plane : p)
    for (float& x : plane) x = std::ldexp(x, -int(rng() % 24));
  // Stretches a vector sees whole: all NaN, only zeros of both signs,
  // denormals, infinities.
  for (std::size_t i = 1024; i < 1024 + 256; ++i) p[0][i] = std::nanf("");
  for (std::size_t i = 2048; i < 2048 + 256; ++i) p[0][i] = (i % 3) ? -0.0f : 0.0f;
  for (std::size_t i = 4096; i < 4096 + 256; ++i) p[1][i] = (i % 2) ? -1e-40f : 1e-42f;
  for (std::size_t i = 8192; i < 8192 + 64; ++i) p[1][i] = (i % 2) ? -INFINITY : INFINITY;
  for (uint32_t bin : {16u, 64u, 256u, 4096u}) {
    for (bool rms : {false, true}) {
      std::vector<unsigned char> reference;
      tbtest::EveryLevel().run([&](Aud::Simd::eLevel level) {
        const std::vector<unsigned char> got = build(p, bin, rms);
        if (level == Aud::Simd::eScalar) {
          reference = got;
          return;
        }
        ASSERT_EQ(got.size(), reference.size());
        EXPECT_EQ(std::memcmp(got.data(), reference.data(), got.size()), 0)
            << Aud::Simd::levelName(level) << ", bin " << bin << ", rms " << rms;
      });
    }
  }
}

// The checks of a cache's values at every level against the rule read
// plainly: every pair of the values where a test on the bits could go wrong
// (zeros of both signs, the extremes, infinities, NaNs of both signs and
// payloads, denormals, neighbours across zero); runs of every length up to a
// few vectors with the one bad extent or sum at each place, so that a lane
// or the tail after the last vector that is not looked at shows; and a long
// run of all the good pairs, spoilt at each place in turn.
TEST(Differential, EveryLevelChecksValuesByTheRule) {
  const std::vector<float> values = tbtest::specialFloats();
  const auto rule = [](Extent e) {
    if (std::bit_cast<uint64_t>(e) == std::bit_cast<uint64_t>(kEmpty)) return true;
    const auto fine = [](float v) { return !std::isnan(v) && !(v == 0.0f && std::signbit(v)); };
    return fine(e.min) && fine(e.max) && e.min <= e.max;
  };
  std::vector<Extent> all, good;
  for (float lo : values)
    for (float hi : values) all.push_back({lo, hi});
  std::copy_if(all.begin(), all.end(), std::back_inserter(good), rule);
  tbtest::EveryLevel().run([&](Aud::Simd::eLevel level) {
    SCOPED_TRACE(Aud::Simd::levelName(level));
    for (const Extent e : all) EXPECT_EQ(canonicalExtents({&e, 1}), rule(e)) << e.min << " " << e.max;
    for (std::size_t n = 0; n <= 19; ++n)
      for (std::size_t bad = 0; bad <= n; ++bad) {
        std::vector<Extent> e(n, Extent{-0.5f, 0.75f});
        std::vector<double> s(n, 2.0);
        if (bad < n) e[bad] = (n + bad) % 2 ? Extent{0.75f, -0.5f} : Extent{-0.0f, 0.0f};
        if (bad < n) s[bad] = (n + bad) % 2 ? -1.0 : double(std::nanf(""));
        EXPECT_EQ(canonicalExtents(e), bad == n) << n << " values, bad at " << bad;
        EXPECT_EQ(canonicalSums(s), bad == n) << n << " values, bad at " << bad;
      }
    EXPECT_TRUE(canonicalExtents(good));
    for (std::size_t k = 0; k < good.size(); ++k) {
      auto spoilt = good;
      spoilt[k].min = -0.0f;
      EXPECT_FALSE(canonicalExtents(spoilt)) << k;
    }
    const double sums[] = {0.0, 1.0, INFINITY, 1e-300};
    EXPECT_TRUE(canonicalSums(sums));
    for (const double bad : {-1e-300, -0.5, double(std::nanf("")), -double(INFINITY)}) {
      const double two[] = {1.0, bad};
      EXPECT_FALSE(canonicalSums(two)) << bad;
    }
  });
}

}  // namespace
