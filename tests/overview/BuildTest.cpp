// Building: any split of the input gives the same overview; every stored
// sample type goes through its to-float rule; the rules for NaN,
// infinities and -0.0; the cache arrays and their validation.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

#include "host/Ptr.h"
#include "overview/OverviewSupport.h"
#include "support/SampleData.h"
#include "tonebits/foundation/Aud__SampleConversion.h"
#include "tonebits/foundation/Aud__StreamBuffer.h"
#include "tonebits/overview/Aud__WaveformOverview.h"

namespace {

using namespace Aud::Overview;
using tbtest::sameExtent;
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(Build, AnySplitOfTheInputGivesTheSameOverview) {
  const std::size_t n = 256 * 300 + 77;
  const tbtest::Planes32 p = tbtest::randomPlanes(3, n, 21, true);
  for (bool rms : {false, true}) {
    WaveformOverview whole;
    ASSERT_EQ(whole.configure({3, 256, rms}), Aud::sSuccess);
    ASSERT_EQ(whole.append(tbtest::pointersAt(p, 0).data(), n), Aud::sSuccess);
    const auto want = tbtest::stateBytes(whole.arrays());
    for (uint32_t seed : {1u, 2u, 3u}) {
      std::mt19937 rng(seed);
      WaveformOverview parts;
      ASSERT_EQ(parts.configure({3, 256, rms}), Aud::sSuccess);
      for (std::size_t at = 0; at < n;) {
        const std::size_t k = std::min<std::size_t>(n - at, rng() % 3 == 0 ? rng() % 5 : rng() % 3000);
        ASSERT_EQ(parts.append(tbtest::pointersAt(p, at).data(), k), Aud::sSuccess);
        at += k;
      }
      EXPECT_EQ(tbtest::stateBytes(parts.arrays()), want) << "rms " << rms << " seed " << seed;
    }
  }
}

// Stored blocks through the raw form and through a StreamBufferList give the
// overview of their decoded floats.
TEST(Build, EveryStoredTypeIsItsDecodedFloats) {
  const std::size_t n = 64 * 100 + 5;
  for (int type = 0; type < Aud::kNumSampleTypes; ++type) {
    const unsigned bytes = Aud::bytesPerSampleOfType(type);
    Aud::StreamBufferList list;
    list.numSamples = uint32_t(n);
    list.sampleType = type;
    tbtest::Planes32 decoded(2, std::vector<float>(n));
    std::vector<const unsigned char*> raw;
    for (unsigned c = 0; c < 2; ++c) {
      const std::vector<unsigned char> s = tbtest::randomSamples(type, n, uint32_t(type * 7 + c));
      Aud::StreamBuffer b(0, uint32_t(n), type);
      b.buffer = Kv::Ptr<iMemHolder>(new ByteBufferImpl(s.size()));
      std::memcpy(b.getBuffer(), s.data(), s.size());
      b.valid = true;
      list.buffers.push_back(b);
      raw.push_back(b.getBuffer());
      for (std::size_t i = 0; i < n; ++i) decoded[c][i] = Aud::sampleToFloat(type, b.getBuffer() + i * bytes);
    }
    WaveformOverview fromFloats, fromList, fromRaw;
    for (WaveformOverview* o : {&fromFloats, &fromList, &fromRaw})
      ASSERT_EQ(o->configure({2, 64, true}), Aud::sSuccess);
    ASSERT_EQ(fromFloats.append(tbtest::pointersAt(decoded, 0).data(), n), Aud::sSuccess);
    ASSERT_EQ(fromList.append(list), Aud::sSuccess);
    ASSERT_EQ(fromRaw.append(type, raw.data(), n), Aud::sSuccess);
    const auto want = tbtest::stateBytes(fromFloats.arrays());
    EXPECT_EQ(tbtest::stateBytes(fromList.arrays()), want) << "type " << type;
    EXPECT_EQ(tbtest::stateBytes(fromRaw.arrays()), want) << "type " << type;
  }
}

TEST(Build, NanIsPassedOverAndCountedInfinitiesKeptZerosPositive) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), negNan = -nan;
  const float payload = std::bit_cast<float>(0x7F800001u);
  // Samples, their extent and how many are NaN.
  const std::tuple<std::vector<float>, Extent, uint64_t> cases[] = {
      {{nan, 0.5f, -kInf, negNan}, {-kInf, 0.5f}, 2},
      {{nan, negNan, payload}, kEmpty, 3},
      {{-0.0f, -0.0f}, {0.0f, 0.0f}, 0},
      {{-0.0f, 0.0f, -0.0f}, {0.0f, 0.0f}, 0},
      {{kInf, nan}, {kInf, kInf}, 1},
      {{-1e-45f, 0.0f}, {-1e-45f, 0.0f}, 0}};
  for (const auto& [samples, want, nans] : cases) {
    // The samples at the start of a 16-sample bin, the rest of which
    // repeats the first number of the case (or NaN), then a second bin
    // that is the case again split across two calls.
    std::vector<float> bin(16, samples[0]);
    std::copy(samples.begin(), samples.end(), bin.begin());
    WaveformOverview o;
    ASSERT_EQ(o.configure({1, 16, false}), Aud::sSuccess);
    const float* plane = bin.data();
    ASSERT_EQ(o.append(&plane, 16), Aud::sSuccess);
    const float* second = bin.data() + 7;
    ASSERT_EQ(o.append(&plane, 7), Aud::sSuccess);
    ASSERT_EQ(o.append(&second, 9), Aud::sSuccess);
    const uint64_t fill = std::isnan(samples[0]) ? 16 - samples.size() : 0;
    EXPECT_EQ(o.nanCount(0), 2 * (nans + fill));
    Extent e[2];
    ASSERT_EQ(o.query(0, 0, 16.0, 2, e), Aud::sSuccess);
    for (const Extent& got : e)
      EXPECT_TRUE(sameExtent(got, want))
          << got.min << " " << got.max << " want " << want.min << " " << want.max;
  }
}

TEST(CacheArrays, AdoptedArraysAnswerAsTheOverviewAndAreValidated) {
  const std::size_t n = 16 * 1001 + 3;
  const tbtest::Planes32 p = tbtest::randomPlanes(2, n, 31, true);
  WaveformOverview o;
  ASSERT_EQ(o.configure({2, 16, true}), Aud::sSuccess);
  ASSERT_EQ(o.append(tbtest::pointersAt(p, 0).data(), n), Aud::sSuccess);
  const Arrays a = o.arrays();
  ASSERT_EQ(a.levels.size(), std::size_t(levelCount(n, 16)) * 2);
  EXPECT_EQ(levelCount(n, 16), 5u);  // 1001 base bins: 1001, 250, 62, 15, 3; bin 1000 has no parent

  // Copies, as a cache file read into memory holds them, and the arrays
  // over them (their level table kept in `table`).
  using E = std::vector<std::vector<Extent>>;
  using S = std::vector<std::vector<double>>;
  using T = std::vector<Tail>;
  E ext;
  S sums;
  for (const LevelArrays& l : a.levels)
    ext.emplace_back(l.extents.begin(), l.extents.end()),
        sums.emplace_back(l.sumSquares.begin(), l.sumSquares.end());
  const T tails(a.tails.begin(), a.tails.end());
  const std::vector<uint64_t> nans(a.nanCounts.begin(), a.nanCounts.end());
  const auto over = [&](Arrays base, const E& e, const S& s, const T& t, std::vector<LevelArrays>& table) {
    for (std::size_t k = 0; k < e.size(); ++k) table.push_back({e[k], s[k]});
    base.levels = table, base.tails = t, base.nanCounts = nans;
    return base;
  };
  std::vector<LevelArrays> levels;
  View view;
  ASSERT_EQ(view.adopt(over(a, ext, sums, tails, levels)), Aud::sSuccess);
  std::vector<Extent> fromView(300), fromOverview(300);
  std::vector<float> rmsView(300), rmsOverview(300);
  for (unsigned c = 0; c < 2; ++c) {
    ASSERT_EQ(view.query(c, 48, 55.5, 300, fromView.data(), rmsView.data()), Aud::sSuccess);
    ASSERT_EQ(o.query(c, 48, 55.5, 300, fromOverview.data(), rmsOverview.data()), Aud::sSuccess);
    EXPECT_EQ(std::memcmp(fromView.data(), fromOverview.data(), 300 * sizeof(Extent)), 0);
    EXPECT_EQ(std::memcmp(rmsView.data(), rmsOverview.data(), 300 * sizeof(float)), 0);
  }

  // Each row spoils one thing; the view must refuse it and stay as it was.
  // A spoilt value (not a size) passes adoption of the shape alone, whose
  // caller checks the values (by the rule the differential test pins).
  enum Spoils { Value, Shape };
  const auto refused = [&](const char* what, Spoils spoils, auto spoil) {
    E e2 = ext;
    S s2 = sums;
    T t2 = tails;
    Arrays bad = a;
    spoil(bad, e2, s2, t2);
    std::vector<LevelArrays> l2;
    bad = over(bad, e2, s2, t2, l2);
    View v = view;
    EXPECT_EQ(v.adopt(bad), Aud::sInvalid) << what;
    EXPECT_TRUE(v.valid()) << what;
    EXPECT_EQ(v.arrays().length, a.length) << what;
    View shape;
    EXPECT_EQ(shape.adopt(bad, View::Checks::Shape), spoils == Value ? Aud::sSuccess : Aud::sInvalid) << what;
  };
  refused("a level short", Shape, [](Arrays&, E& e, S&, T&) { e[4].pop_back(); });
  refused("a level missing", Shape, [](Arrays&, E& e, S& s, T&) { e.resize(8), s.resize(8); });
  refused("a length the tails do not match", Shape, [](Arrays& b, E&, S&, T&) { b.length += 1; });
  refused("a coarser bin not its children's", Value, [](Arrays&, E& e, S&, T&) { e[2 * 2][5].max += 1.0f; });
  refused("a coarser sum not its children's", Value, [](Arrays&, E&, S& s, T&) {
    double& v = s[3 * 2 + 1][2];  // salted sums may be infinite
    v = v == 1.0 ? 2.0 : 1.0;
  });
  // Base bin 1000 of channel 0 (entry 0) has no coarser bin to betray it.
  refused("a negative zero", Value, [](Arrays&, E& e, S&, T&) { e[0][1000] = {-0.0f, 0.0f}; });
  refused("a NaN sum", Value, [](Arrays&, E&, S& s, T&) { s[0][1000] = NAN; });
  refused("sums without RMS", Shape, [](Arrays& b, E&, S&, T&) { b.options.rms = false; });
  refused("a bin size not a power of two", Shape, [](Arrays& b, E&, S&, T&) { b.options.binSamples = 24; });
  refused("a tail of the wrong size", Shape, [](Arrays&, E&, S&, T& t) { t[1].samples = 4; });
  refused("a tail that is not canonical", Shape, [](Arrays&, E&, S&, T& t) { t[0].extent.max = NAN; });
  refused("a channel missing", Shape, [](Arrays& b, E&, S&, T& t) {
    t.pop_back();
    b.options.channels = 1;
  });
}

// Room reserved for a take's length changes nothing of what is built,
// and a room past what memory can address is refused, the overview as
// it was.
TEST(Build, ReservingRoomChangesNothing) {
  const tbtest::Planes32 p = tbtest::randomPlanes(2, 70000, 4, true);
  const auto build = [&](uint64_t reserved, Aud::eStatus want) {
    WaveformOverview o;
    EXPECT_EQ(o.configure({2, 64, true}), Aud::sSuccess);
    EXPECT_EQ(o.append(tbtest::pointersAt(p, 0).data(), 1000), Aud::sSuccess);
    EXPECT_EQ(o.reserve(reserved), want) << reserved;
    EXPECT_EQ(o.append(tbtest::pointersAt(p, 1000).data(), p[0].size() - 1000), Aud::sSuccess);
    return tbtest::stateBytes(o.arrays());
  };
  const auto plain = build(0, Aud::sSuccess);
  EXPECT_EQ(build(p[0].size() - 1000, Aud::sSuccess), plain);
  EXPECT_EQ(build(10, Aud::sSuccess), plain);
  EXPECT_EQ(build(~uint64_t(0), Aud::sOutOfMemory), plain);
}

}  // namespace
