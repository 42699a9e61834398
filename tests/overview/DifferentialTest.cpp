// The scan's vector paths against its scalar reference: the whole overview,
// bit for bit, after blocks of awkward lengths, at every instruction-set
// level, with and without RMS, for several bin sizes, on samples salted
// with NaN, infinities, denormals and -0.0.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "overview/OverviewSupport.h"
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
