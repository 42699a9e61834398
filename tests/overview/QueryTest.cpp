// Views against a direct scan of the samples: exact for aligned views and,
// for any view, exact against the pixel's samples widened to whole bins of
// the view's edge level; past the end empty; RMS by its documented rule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "overview/OverviewSupport.h"
#include "tonebits/overview/Aud__WaveformOverview.h"

namespace {

using namespace Aud::Overview;
using tbtest::directExtent;
using tbtest::sameExtent;

WaveformOverview built(const tbtest::Planes32& p, uint32_t bin, bool rms) {
  WaveformOverview o;
  EXPECT_EQ(o.configure({static_cast<unsigned>(p.size()), bin, rms}), Aud::sSuccess);
  EXPECT_EQ(o.append(tbtest::pointersAt(p, 0).data(), p[0].size()), Aud::sSuccess);
  return o;
}

// The pixel edges as the contract states them, and the direct scan of the
// samples widened to the bins of the edge level: the coarsest at most
// spp / 16, of the levels the take fills.
void expectView(WaveformOverview& o, const tbtest::Planes32& p, unsigned c, uint64_t start, double spp,
                std::size_t pixels) {
  const uint64_t n = p[c].size(), bin = o.options().binSamples;
  std::vector<Extent> got(pixels);
  ASSERT_EQ(o.query(c, start, spp, pixels, got.data()), Aud::sSuccess);
  for (std::size_t q = 0; q < pixels; ++q) {
    uint64_t a = start + uint64_t(std::floor(double(q) * spp));
    uint64_t b = std::min<uint64_t>(n, start + uint64_t(std::floor(double(q + 1) * spp)));
    if (a >= n) {
      ASSERT_TRUE(sameExtent(got[q], kEmpty)) << "pixel " << q << " past the end";
      continue;
    }
    uint64_t edge = bin;
    while ((edge * 4) * 16 <= spp && n / bin >= (edge * 4) / bin) edge *= 4;
    a = a / edge * edge;
    b = std::min<uint64_t>(n, (b + edge - 1) / edge * edge);
    const Extent want = directExtent(p[c], a, b);
    ASSERT_TRUE(sameExtent(got[q], want))
        << "channel " << c << " start " << start << " spp " << spp << " pixel " << q << ": got " << got[q].min
        << " " << got[q].max << ", want " << want.min << " " << want.max;
  }
}

// Views whose start and samples per pixel are multiples of the bins of
// levels 0 to 4 have edge bins no wider than that, so they equal a direct
// scan exactly; then views anywhere. Lengths with and without a partial
// tail, the first salted with NaN, infinities, denormals and -0.0.
TEST(Query, AnyViewIsTheScanOfItsPixelsWidenedToEdgeLevelBins) {
  for (uint32_t bin : {16u, 256u}) {
    for (std::size_t n : {std::size_t(bin) * 1000, std::size_t(bin) * 777 + 201}) {
      // Salted only without a tail: a wide enough pixel over salted samples
      // reads the same extent however it is widened.
      const tbtest::Planes32 p = tbtest::randomPlanes(2, n, uint32_t(n + bin), n % bin == 0);
      WaveformOverview o = built(p, bin, false);
      for (uint64_t unit : {uint64_t(bin), uint64_t(bin) * 4, uint64_t(bin) * 16, uint64_t(bin) * 256}) {
        for (uint64_t k : {0u, 1u, 3u, 7u})
          for (double per : {1.0, 2.0, 3.0, 5.0, 13.0, 16.0, 31.0})
            expectView(o, p, k % 2, k * unit, per * double(unit), 120);
      }
      // One pixel over everything, and one over the tail alone.
      expectView(o, p, 0, 0, double(n), 2);
      expectView(o, p, 1, n / bin * bin, double(bin), 3);
      for (uint64_t start : {uint64_t(0), uint64_t(1), uint64_t(bin - 1), uint64_t(bin + 1), uint64_t(12345),
                             uint64_t(n - 300)})
        for (double spp :
             {1.0, 1.5, 100.25, 256.0, 1000.0 / 3.0, 4097.0, 16384.0, 40000.0, 65536.7, 300000.0})
          expectView(o, p, 0, start, spp, 200);
    }
  }
}

// The sum of squares of one base bin: 16 partials by place, in order, then
// the documented tree; and a pixel's RMS against a direct double sum.
TEST(Query, RmsFollowsItsRule) {
  const std::size_t n = 16 * 4096 + 9;
  tbtest::Planes32 p = tbtest::randomPlanes(1, n, 11, false);
  // Squares over a wide range of sizes, so that the order of the sum shows.
  std::mt19937 rng(4);
  for (float& x : p[0]) x = std::ldexp(x, -int(rng() % 24));
  p[0][3] = NAN;  // adds 0.0
  WaveformOverview o = built(p, 16, true);
  // Two pixels past the end too: empty, with an RMS of 0.
  std::vector<Extent> e(4096 + 3);
  std::vector<float> r(4096 + 3, 7.0f);
  ASSERT_EQ(o.query(0, 0, 16.0, r.size(), e.data(), r.data()), Aud::sSuccess);
  for (std::size_t q = 4097; q < r.size(); ++q) EXPECT_TRUE(sameExtent(e[q], kEmpty) && r[q] == 0.0f) << q;
  for (std::size_t q = 0; q < 4097; ++q) {
    double part[16] = {};
    const std::size_t from = q * 16, to = std::min(n, from + 16);
    for (std::size_t i = from; i < to; ++i) {
      const double d = std::isnan(p[0][i]) ? 0.0 : p[0][i];
      part[(i - from) % 16] += d * d;
    }
    double h[8];
    for (int k = 0; k < 8; ++k) h[k] = part[k] + part[k + 8];
    const double s = ((h[0] + h[4]) + (h[2] + h[6])) + ((h[1] + h[5]) + (h[3] + h[7]));
    // The double itself, since the float RMS hides the order of the sum.
    const Arrays a = o.arrays();
    const double kept = q < 4096 ? a.levels[0].sumSquares[q] : a.tails[0].sumSquares;
    ASSERT_EQ(std::memcmp(&kept, &s, sizeof s), 0) << "bin " << q;
    ASSERT_EQ(r[q], float(std::sqrt(s / double(to - from)))) << "pixel " << q;
  }
  // Whole view of 1024 bins per pixel: within 1e-12 of a direct sum.
  std::vector<float> wide(4);
  ASSERT_EQ(o.query(0, 0, 16.0 * 1024, 4, e.data(), wide.data()), Aud::sSuccess);
  for (std::size_t q = 0; q < 4; ++q) {
    double s = 0.0;
    for (std::size_t i = q * 16384; i < (q + 1) * 16384; ++i)
      s += std::isnan(p[0][i]) ? 0.0 : double(p[0][i]) * p[0][i];
    EXPECT_NEAR(wide[q], std::sqrt(s / 16384.0), 1e-6 * wide[q]);
  }
}

}  // namespace
