// The scan's vector paths against its scalar reference: the whole overview,
// bit for bit, after blocks of awkward lengths, at every instruction-set
// level, with and without RMS, for several bin sizes, on samples salted
// with NaN, infinities, denormals and -0.0.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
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

}  // namespace

// The checks of a cache's values against their scalar reference at every
// level: runs of every length up to a few vectors with the one bad extent
// or sum at each place (so that a lane or the tail after the last vector
// that is not looked at shows), and long runs drawn from the values where
// a test on the bits could go wrong.
TEST(Differential, EveryLevelChecksValuesAsTheScalarRule) {
  const std::vector<float> special = tbtest::specialFloats();
  std::mt19937 rng(21);
  std::vector<std::vector<Extent>> extentRuns;
  std::vector<std::vector<double>> sumRuns;
  for (std::size_t n = 0; n <= 19; ++n)
    for (std::size_t bad = 0; bad <= n; ++bad) {
      std::vector<Extent> e(n, Extent{-0.5f, 0.75f});
      std::vector<double> s(n, 2.0);
      if (bad < n) {
        e[bad] = (n + bad) % 2 ? Extent{0.75f, -0.5f} : Extent{-0.0f, 0.0f};
        s[bad] = (n + bad) % 2 ? -1.0 : double(std::nanf(""));
      }
      extentRuns.push_back(e);
      sumRuns.push_back(s);
    }
  for (int run = 0; run < 200; ++run) {
    std::vector<Extent> e(rng() % 64);
    for (Extent& x : e) {
      x = {special[rng() % std::size(special)], special[rng() % std::size(special)]};
      if (rng() % 3 != 0) x = rng() % 2 ? kEmpty : Extent{std::min(x.min, x.max), std::max(x.min, x.max)};
    }
    extentRuns.push_back(e);
  }
  std::vector<bool> wantExtents, wantSums;
  tbtest::EveryLevel().run([&](Aud::Simd::eLevel level) {
    std::vector<bool> gotExtents, gotSums;
    for (const auto& e : extentRuns) gotExtents.push_back(canonicalExtents(e));
    for (const auto& s : sumRuns) gotSums.push_back(canonicalSums(s));
    if (level == Aud::Simd::eScalar) {
      wantExtents = gotExtents;
      wantSums = gotSums;
      // The reference itself: a run is good without its bad value only.
      for (std::size_t k = 0; k < sumRuns.size(); ++k)
        EXPECT_EQ(gotSums[k],
                  std::all_of(sumRuns[k].begin(), sumRuns[k].end(), [](double v) { return v == 2.0; }));
      return;
    }
    EXPECT_EQ(gotExtents, wantExtents) << Aud::Simd::levelName(level);
    EXPECT_EQ(gotSums, wantSums) << Aud::Simd::levelName(level);
  });
}
