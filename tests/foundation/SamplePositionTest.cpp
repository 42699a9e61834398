/*
 * Checks by hand-worked values how doubles and strip times become sample positions: saturatingCast
 * truncates toward zero, sends NaN to zero and clamps out-of-range values to the type's ends.
 * subSamplePosFromCount splits a count into whole samples plus a non-negative fraction, so
 * negative counts borrow a whole sample. The strip-time conversions multiply a time by the rate
 * and its factors, then apply the same truncation or split. Each test stands alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <tuple>

#include "tonebits/foundation/Aud__SamplePosition.h"
#include "tonebits/foundation/Aud__SaturatingCast.h"

namespace {

using namespace Aud;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
constexpr int32_t kOne = SubSamplePos::kOne;
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SaturatingCast, BoundsNaNAndTruncation) {
  // 2^63, the largest double below it, and -2^63 among them.
  // clang-format off
  const std::pair<double, int64_t> rows[] = {{NAN, 0}, {INFINITY, kMax}, {-INFINITY, kMin}, {0x1p63, kMax},
      {0x1.fffffffffffffp62, 0x7FFFFFFFFFFFFC00}, {-0x1p63, kMin}, {-2.9, -2}};
  // clang-format on
  for (const auto& [in, out] : rows) EXPECT_EQ(saturatingCast<int64_t>(in), out) << in;
  // 2147483647.9 truncates to INT32_MAX, while 2147483648.0 is out of range and saturates to the
  // same value.
  EXPECT_EQ(saturatingCast<int32_t>(2147483647.9), 2147483647);
  EXPECT_EQ(saturatingCast<int32_t>(2147483648.0), 2147483647);
  EXPECT_EQ(saturatingCast<int32_t>(-2147483649.0), -2147483647 - 1);
  EXPECT_EQ(saturatingCast<uint32_t>(-1.0), 0u);
  EXPECT_EQ(saturatingCast<uint32_t>(4294967295.5), 4294967295u);
  EXPECT_EQ(saturatingCast<uint32_t>(1e20), 4294967295u);
}

TEST(SubSamplePosition, NegativeZeroAndFractionalCounts) {
  // Negative counts are whole + rest (-2.25 is -3 + 0.75); whole samples stay
  // whole on both sides of zero; tiny rests round to zero, not to a unit
  // below it; a rest that rounds to one sample carries. NaN and counts beyond
  // the range saturate.
  const double unit = 1.0 / 1073741823.0, p62 = 0x1p62;
  // The expected fractions match the rest scaled by 1073741823 and rounded: 0.25 gives
  // 268435455.75, so 268435456; -2.25 leaves a rest of 0.75, which gives 805306367.25, so
  // 805306367.
  const std::tuple<double, int64_t, int32_t> rows[] = {{2.25, 2, 268435456}, {-2.25, -3, 805306367},
                                                       {0.5, 0, 536870912},  {-0.5, -1, 536870911},
                                                       {unit, 0, 1},         {-unit, -1, kOne - 1}};
  for (const auto& [count, whole, fraction] : rows)
    EXPECT_EQ(subSamplePosFromCount(count), (SubSamplePos{whole, fraction})) << count;
  // Each whole count also read negated.
  const std::pair<double, int64_t> whole[] = {
      {0.0, 0}, {2.0, 2}, {1.0, 1}, {1e-12, 0}, {2.9999999999, 3}, {2.0000000001, 2}, {p62, int64_t(p62)}};
  // Near-whole counts such as 2.9999999999 land on a whole sample with a zero fraction, not on a
  // fraction one unit short of it.
  for (const auto& [count, samples] : whole) {
    EXPECT_EQ(subSamplePosFromCount(count), (SubSamplePos{samples, 0})) << count;
    EXPECT_EQ(subSamplePosFromCount(-count), (SubSamplePos{-samples, 0})) << -count;
  }
  // NaN of either sign gives position zero.
  for (double count : {NAN, -NAN}) EXPECT_EQ(subSamplePosFromCount(count), (SubSamplePos{0, 0}));
  // 2^63 is one beyond the int64_t range, so it saturates like infinity.
  for (double count : {kInf, 1e300, 0x1p63}) EXPECT_EQ(subSamplePosFromCount(count), (SubSamplePos{kMax, 0}));
  for (double count : {-kInf, -1e300}) EXPECT_EQ(subSamplePosFromCount(count), (SubSamplePos{kMin, 0}));
}

TEST(StripTime, PositionsTruncateTowardZeroAndSaturate) {
  const Kv::OutputGearing plain, geared{2.0, 0.5};  // geared: clock = 2 * edit + 0.5
  const SampleRate r48(sr48000, fNone);
  // 1.5 s at 48 kHz is 72000 samples; -0.00001 s is -0.48 samples, which truncates toward zero to
  // 0.
  const std::pair<double, long long> times[] = {{1.5, 72000},  {-1.5, -72000}, {-0.00001, 0},   {NAN, 0},
                                                {1e300, kMax}, {-1e300, kMin}, {INFINITY, kMax}};
  for (const auto& [time, position] : times)
    EXPECT_EQ(stripTimeToSamplePos(r48, fNone, fNone, time, plain), position) << time;
  // The geared clock is 2 × 1.5 + 0.5 = 3.5 s, and 3.5 × 48000 = 168000.
  EXPECT_EQ(stripTimeToSamplePos(r48, fNone, fNone, 1.5, geared), 168000);
  EXPECT_EQ(stripTimeToSamplePos(r48, fx1_1001, fNone, 1.5, plain), 71928);  // 71928.07
  // The 1/1.001 and 1.001 factors cancel, giving the plain 72000.
  EXPECT_EQ(stripTimeToSamplePos(r48, fx1_1001, fx1001, 1.5, plain), 72000);
  // 44100 × 24/25 = 42336, then × 2 = 84672.
  EXPECT_EQ(stripTimeToSamplePos(SampleRate(sr44100, fx24_25), fx2, fNone, 1.0, plain), 84672);
  // 44100 × 25/24 = 45937.5, so -1 s gives -45937.5, which truncates toward zero.
  EXPECT_EQ(stripTimeToSamplePos(SampleRate(sr44100, fNone), fx25_24, fNone, -1.0, plain),
            -45937);                                                                // -45937.5
  EXPECT_EQ(stripTimeToSamplePos(SampleRate(), fNone, fNone, INFINITY, plain), 0);  // 0 Hz x infinity is NaN

  // A negative whole position keeps a zero fraction instead of borrowing a sample.
  EXPECT_EQ(stripTimeToSubSamplePos(r48, fNone, fNone, -0.5, plain), (SubSamplePos{-24000, 0}));
  EXPECT_EQ(stripTimeToSubSamplePos(r48, fx2, fx1_2, 0.5, plain), (SubSamplePos{24000, 0}));
  // 0.25 / 48000 s past sample 12 of a 48 kHz stream: 12.25 samples (within rounding of the time).
  const SubSamplePos p = stripTimeToSubSamplePos(r48, fNone, fNone, 12.25 / 48000.0, plain);
  EXPECT_EQ(p.wholeSamples, 12);
  EXPECT_NEAR(p.fraction, kOne / 4, 2);
  // 32000 / 1.001 = 31968.03, so the fraction holds about 0.03 of kOne.
  const SubSamplePos q = stripTimeToSubSamplePos(SampleRate(sr32000, fNone), fx1_1001, fNone, 1.0, plain);
  EXPECT_EQ(q.wholeSamples, 31968);  // 31968.03
  EXPECT_NEAR(double(q.fraction) / kOne, 32000.0 / 1.001 - 31968.0, 1e-6);
  EXPECT_EQ(stripTimeToSubSamplePos(r48, fNone, fNone, NAN, plain), (SubSamplePos{0, 0}));
  EXPECT_EQ(stripTimeToSubSamplePos(r48, fNone, fNone, -1e300, plain), (SubSamplePos{kMin, 0}));
}

}  // namespace
