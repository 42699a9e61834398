#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "support/HostReports.h"
#include "tonebits/foundation/Aud__FrameCadence.h"

namespace {

using namespace Aud;
using Counts = std::vector<unsigned>;

Counts counts(const Util::SampleCounts& s) { return Counts(s.begin(), s.end()); }
Counts frames(SampleRate r, int f) { return counts(Util::getSMPTE_FrameSequence(r, Kv::FrameRate(f))); }
Counts fields(SampleRate r, int f) { return counts(Util::getSMPTE_FieldSequence(r, Kv::FrameRate(f))); }
unsigned long long sum(const Counts& c) { return std::accumulate(c.begin(), c.end(), 0ull); }

const SampleRate k48(sr48000, fNone), k44(sr44100, fNone), k32(sr32000, fNone), k22(sr22050, fNone),
    k11(sr11025, fNone), k96(sr96000, fNone);

TEST(FrameCadence, ShortCadences) {
  const SampleRate k48x2(sr48000, fx2), k48ntsc(sr48000, fx1_1001);
  // clang-format off
  const struct { SampleRate rate; int frameRate; Counts expected; } rows[] = {
      {k48, 1, {2000}}, {k44, 1, {1837}}, {k32, 1, {1333}}, {k48, 2, {2002}}, {k44, 2, {}}, {k32, 2, {}},
      {k48, 3, {1920}}, {k44, 3, {1764}}, {k32, 3, {1280}}, {k48, 4, {1600}}, {k44, 4, {1470}},
      {k48, 7, {1001}}, {k44, 7, {}}, {k48, 8, {960}}, {k44, 8, {882}}, {k48, 9, {800}}, {k32, 9, {533}},
      {k44, 10, {}}, {k32, 10, {}}, {k11, 3, {441}}, {k22, 3, {882}}, {k96, 3, {3840}}, {k22, 2, {}},
      {k48x2, 3, {3840}}, {k48ntsc, 5, {1600}},  // the one exact pulled-down NTSC case
      {k48, 10, {800, 801, 801, 801, 801}}, {k96, 10, {1600, 1602, 1602, 1602, 1602}},
      {k96, 5, {3204, 3202, 3204, 3202, 3204}}};
  // clang-format on
  for (const auto& [rate, frameRate, expected] : rows)
    EXPECT_EQ(frames(rate, frameRate), expected) << rate.asString() << " at " << frameRate;
}

TEST(FrameCadence, LongCadencesOfThe1001FrameRates) {
  // 8008 samples in 5 frames at 48 kHz, 147147 in 100 at 44.1 kHz, 16016 in 15 at 32 kHz.
  Counts ntsc44(100), ntsc32(15);
  for (int k = 1; k <= 100; ++k) ntsc44[k - 1] = k % 2 == 1 && k != 23 && k != 47 && k != 71 ? 1472 : 1471;
  for (int k = 1; k <= 15; ++k) ntsc32[k - 1] = k % 2 == 1 || k % 4 == 0 ? 1068 : 1067;
  // 5 and 6 are the 30/1.001 rates; numbers outside 1 to 10 fall back to them.
  for (int frameRate : {5, 6, 0, -1, 11, 1000}) {
    EXPECT_EQ(frames(k48, frameRate), (Counts{1602, 1601, 1602, 1601, 1602})) << frameRate;
    EXPECT_EQ(frames(k44, frameRate), ntsc44) << frameRate;
    EXPECT_EQ(frames(k32, frameRate), ntsc32) << frameRate;
  }
}

TEST(FrameCadence, DerivedAndPulledDownRatesWalkTheBaseCadence) {
  // The carry joins the next frame's count before scaling, so a cycle of
  // 24/25 at 25 frames per second closes only after the longest walk.
  const Counts pal = frames(SampleRate(sr48000, fx24_25), 3);
  EXPECT_EQ(Counts(pal.begin(), pal.begin() + 12),
            (Counts{1843, 1843, 1843, 1843, 1843, 1844, 1843, 1843, 1843, 1843, 1844, 1843}));
  EXPECT_EQ(pal.size(), 108001u);
  // Every cycle of one frame is 1920 / 1.001 = 1918.08 samples; the closing
  // entry takes one extra sample.
  const Counts ntsc = frames(SampleRate(sr48000, fx1_1001), 3);
  ASSERT_EQ(ntsc.size(), 108001u);
  EXPECT_EQ(ntsc.back(), 1919u);
  EXPECT_EQ(sum(ntsc), static_cast<unsigned long long>(108001 * 1920 / 1.001) + 1);

  // Whole cycles of a derived cadence carry the base's total, scaled; each
  // frame is within a sample of its share; long walks stop at the first
  // cycle end past 108000 frames.
  const Counts ntsc44 = frames(k44, 5), ntsc48 = frames(k48, 5), ntsc32 = frames(k32, 5);
  const std::tuple<SampleRate, int, Counts, double, bool> walks[] = {
      {k22, 5, ntsc44, 0.5, false},
      {k22, 8, {882}, 0.5, true},
      {SampleRate(sr44100, fx1_1001), 5, ntsc44, 1 / 1.001, false},
      {SampleRate(sr32000, fx1001), 5, ntsc32, 1.001, false},
      {SampleRate(sr48000, fx25_24), 1, {2000}, 25.0 / 24.0, true},
      // Above twice the base rate the carry must not feed back on itself.
      {SampleRate(sr96000, fx1001), 3, {1920}, 2.002, false},
      {SampleRate(sr48000, fx2 | fx25_24), 5, ntsc48, 2.0 * 1.0416666666666667, true},
      {SampleRate(sr96000, fx2 | fx1001), 1, {2000}, 4.004, false},
      {SampleRate(sr96000, fx1_1001), 5, ntsc48, 2.0 / 1.001, false}};
  for (const auto& [rate, frameRate, base, multiplier, closedEarly] : walks) {
    SCOPED_TRACE(testing::Message() << rate.calcBaseSampleRate() << " Hz x " << rate.calcFactor()
                                    << ", frame rate " << frameRate);
    const Counts c = frames(rate, frameRate);
    ASSERT_FALSE(c.empty());
    ASSERT_EQ(c.size() % base.size(), 0u);
    for (std::size_t i = 0; i < c.size(); ++i) {
      const double share = base[i % base.size()] * multiplier;
      ASSERT_GE(c[i], std::floor(share) - 1.0) << "frame " << i;
      ASSERT_LE(c[i], std::ceil(share) + 1.0) << "frame " << i;
    }
    EXPECT_NEAR(double(sum(c)), double(sum(base)) * double(c.size() / base.size()) * multiplier, 2.0);
    EXPECT_EQ(c.size() < 108000u, closedEarly);
    EXPECT_LT(c.size(), 108000u + (closedEarly ? 0 : base.size() + 1));
  }
}

TEST(FrameCadence, FieldsSplitEachFrame) {
  for (int frameRate = 1; frameRate <= 10; ++frameRate) {
    const Counts f = frames(k44, frameRate), g = fields(k44, frameRate);
    ASSERT_EQ(g.size(), 2 * f.size());
    for (std::size_t i = 0; i < f.size(); ++i) {
      EXPECT_EQ(g[2 * i] + g[2 * i + 1], f[i]);
      EXPECT_LE(g[2 * i], g[2 * i + 1]);
    }
  }
}

TEST(FrameCadence, RatesWithNoBaseCadenceAreReported) {
  tbtest::HostReports reports;
  frames(k44, 2);  // no cadence, but no fault either
  frames(SampleRate(sr22050, fx1001), 7);
  EXPECT_EQ(reports.take(), std::vector<std::string>{});
  for (const SampleRate rate : {SampleRate(), SampleRate(sr16000, fNone), SampleRate(sr24000, fx1001),
                                SampleRate(srProject, fNone), SampleRate(eBaseSampleRate(20), fNone)}) {
    EXPECT_EQ(frames(rate, 3), Counts{});
    EXPECT_EQ(fields(rate, 5), Counts{});
    EXPECT_EQ(reports.take(), std::vector<std::string>(2, "Not implemented for this rate!"));
  }
}

}  // namespace
