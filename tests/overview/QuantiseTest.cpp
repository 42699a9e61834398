// The peaks file quantiser: 16-bit audio at 16 bits and 8-bit audio at 8
// bits give the samples' own values back; rounding, clamps and specials.
#include <gtest/gtest.h>

#include <limits>
#include <tuple>
#include <utility>

#include "support/HostReports.h"
#include "tonebits/foundation/Aud__SampleConversion.h"
#include "tonebits/overview/Aud__OverviewQuantise.h"

namespace {

using namespace Aud::Overview;

TEST(Quantise, StoredSamplesComeBackAsThemselves) {
  // Every 16-bit value, stored low byte first, must come back exactly at e16Bit; ASSERT stops at
  // the first mismatch instead of reporting thousands.
  for (int v = -32768; v <= 32767; ++v) {
    const unsigned char b[2] = {uint8_t(v), uint8_t(v >> 8)};
    ASSERT_EQ(quantise(Aud::sampleToFloat(Aud::kSampleTypeInt16, b), e16Bit), v);
  }
  // The whole signed 8-bit range is checked the same way, one byte per sample, at e8Bit.
  for (int v = -128; v <= 127; ++v) {
    const unsigned char b[1] = {uint8_t(v)};
    ASSERT_EQ(quantise(Aud::sampleToFloat(Aud::kSampleTypeInt8, b), e8Bit), v);
  }
}

TEST(Quantise, RoundsHalvesAwayClampsAndTakesSpecials) {
  const float inf = std::numeric_limits<float>::infinity();
  // Scaled by 32768, 0.5/32768 is exactly a half and rounds away from zero to 1, while 0.49/32768
  // rounds to 0; -1.5 clamps to -32768, and NaN gives 0.
  const std::tuple<float, eResolution, int> rows[] = {
      {0.5f / 32768, e16Bit, 1}, {-0.5f / 32768, e16Bit, -1}, {0.49f / 32768, e16Bit, 0},
      {1.0f, e16Bit, 32767},     {-1.0f, e16Bit, -32768},     {-1.5f, e16Bit, -32768},
      {1.0f, e8Bit, 127},        {0.5f / 128, e8Bit, 1},      {-1.0f, e8Bit, -128},
      {inf, e16Bit, 32767},      {-inf, e8Bit, -128},         {std::nanf(""), e16Bit, 0},
      {-0.0f, e16Bit, 0},        {1e-45f, e8Bit, 0},
  };
  for (const auto& [x, bits, want] : rows) EXPECT_EQ(quantise(x, bits), want) << x << " at " << int(bits);
  // Both ends of an extent are quantised: at 8 bits, -0.25 and 0.75 scale by 128 to -32 and 96,
  // and the empty extent gives 0 at both ends.
  const Quantised e = quantise(Extent{-0.25f, 0.75f}, e8Bit), none = quantise(kEmpty, e16Bit);
  EXPECT_EQ(std::make_pair(e.min, e.max), std::make_pair(int16_t(-32), int16_t(96)));
  EXPECT_EQ(std::make_pair(none.min, none.max), std::make_pair(int16_t(0), int16_t(0)));
}

TEST(Quantise, AnotherResolutionIsReported) {
  tbtest::HostReports reports;
  // A resolution cast from 12 yields 0 and exactly one report.
  EXPECT_EQ(quantise(0.5f, static_cast<eResolution>(12)), 0);
  EXPECT_EQ(reports.take().size(), 1u);
}

}  // namespace
