#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "support/SampleData.h"
#include "support/SimdLevels.h"
#include "tonebits/foundation/Aud__SampleConversion.h"
#include "tonebits/foundation/Aud__Simd.h"

namespace {

using Aud::bytesPerSampleOfType;
using Aud::Simd::eLevel;
using Bytes = std::vector<unsigned char>;
using namespace tbtest::types;

float floatOfBits(uint32_t bits) { return std::bit_cast<float>(bits); }
uint32_t bitsOf(float f) { return std::bit_cast<uint32_t>(f); }
// The little-endian bytes of the low n bytes of each value, back to back.
Bytes pack(const std::vector<int64_t>& values, unsigned n) {
  Bytes b;
  for (int64_t v : values)
    for (unsigned i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(uint64_t(v) >> (8 * i)));
  return b;
}
Bytes le(uint64_t v, unsigned n) { return pack({int64_t(v)}, n); }

constexpr float kInf = std::numeric_limits<float>::infinity(),
                kDenorm = std::numeric_limits<float>::denorm_min();
using Aud::SampleRules::kFloatMax, Aud::SampleRules::kInt16Max, Aud::SampleRules::kInt8Max;

Bytes fromFloatRule(int type, float v) {
  Bytes b(bytesPerSampleOfType(type));
  EXPECT_TRUE(Aud::sampleFromFloat(type, v, b.data()));
  return b;
}

TEST(SampleConversion, WritingClampsAndTruncatesAndReadingScales) {
  const float above1 = std::nextafter(1.0f, 2.0f), below1 = std::nextafter(-1.0f, -2.0f);
  const float aboveF = std::nextafter(kFloatMax, 2.0f), above16 = std::nextafter(kInt16Max, 2.0f);
  // clang-format off
  struct Row { int type; float in; uint64_t out; };
  const Row rows[] = {
      // The 8- and 16-bit values that are exact floats are covered by the round trip below.
      {kFloat, kInf, 0x3F7FFFFE}, {kFloat, -1.0f, 0xBF800000}, {kFloat, 0.5f, 0x3F000000}, {kFloat, -0.0f, 0x80000000},
      {kFloat, kDenorm, 0x00000001}, {kFloat, aboveF, 0x3F7FFFFE}, {kFloat, below1, 0xBF800000},
      {kInt16, 1.0f, 0x7FFF}, {kInt16, -kInf, 0x8000}, {kInt16, -0x1p-16f, 0x0000}, {kInt16, above16, 0x7FFF},
      {kInt16, below1, 0x8000}, {kInt16, std::nextafter(kInt16Max, 0.0f), 0x7FFE},
      {kInt24, -1.0f, 0x800000}, {kInt24, 1e30f, 0x7FFFFF}, {kInt24, -0x1p-23f, 0xFFFFFF}, {kInt24, 0.5f, 0x400000},
      {kInt24, aboveF, 0x7FFFFF}, {kInt24, std::nextafter(kFloatMax, 0.0f), 0x7FFFFE},
      {kInt8, 1.0f, 0x7F}, {kInt8, -kInf, 0x80}, {kInt8, std::nextafter(kInt8Max, 2.0f), 0x7F}, {kInt8, below1, 0x80},
      {kUInt8, 1.0f, 0xFF}, {kUInt8, -0.0f, 0x7F}, {kUInt8, kInf, 0xFF}, {kUInt8, -kInf, 0x00}, {kUInt8, kDenorm, 0x7F},
      {kUInt8, above1, 0xFF}, {kUInt8, below1, 0x00}, {kInt24In32, -1.0f, 0xFF800000}, {kInt24In32, 1.0f, 0x007FFFFF},
      {kInt24In32, -0x1p-23f, 0xFFFFFFFF}, {kInt24In32, 0.5f, 0x00400000}, {kInt32, 1.0f, 0x7FFFFFFF}, {kInt32, -1.0f, 0x80000000},
      {kInt32, 0.5f, 0x3FFFFFFF}, {kInt32, -kInf, 0x80000000}, {kInt32, -0.0f, 0}, {kInt32, above1, 0x7FFFFFFF}, {kInt32, below1, 0x80000000},
      // Type 6 where c * 2^31 is a small multiple of 1/4 (the rounding edges
      // of c * 2147483647.5 - 0.5), and where it stops having a fraction.
      {kInt32, 0x1p-32f, 0}, {kInt32, 0x1p-31f, 0}, {kInt32, 0x1.8p-31f, 0}, {kInt32, 0x1.cp-31f, 1}, {kInt32, 0x1p-30f, 1},
      {kInt32, 0x1.4p-30f, 1}, {kInt32, -0x1p-32f, 0}, {kInt32, -0x1p-31f, 0xFFFFFFFF}, {kInt32, -0x1.8p-31f, 0xFFFFFFFF},
      {kInt32, -0x1.cp-31f, 0xFFFFFFFE}, {kInt32, -0x1.4p-30f, 0xFFFFFFFE}, {kInt32, 0x1p-8f, 0x007FFFFF},
      {kInt32, -0x1p-8f, 0xFF800000}, {kUnclamped, 1.5f, 0x3FC00000}, {kUnclamped, -kInf, 0xFF800000}, {kUnclamped, -0.0f, 0x80000000},
      {kDouble, 1.0f, 0x3FF0000000000000}, {kDouble, -0.0f, 0x8000000000000000}, {kDouble, kInf, 0x7FF0000000000000},
      {kDouble, kDenorm, 0x36A0000000000000},
  };
  // clang-format on
  for (const Row& row : rows) {
    EXPECT_EQ(fromFloatRule(row.type, row.in), le(row.out, bytesPerSampleOfType(row.type)))
        << "type " << row.type << " in " << row.in;
  }

  // clang-format off
  struct ReadRow { int type; uint64_t in; float out; };
  const ReadRow reads[] = {
      // The integer forms up to 24 bits read as the round trips below show.
      {kFloat, 0x3FC00000, 1.5f}, {kUnclamped, 0x7F800000, kInf}, {kInt32, 0x7FFFFFFF, 1.0f}, {kInt32, 0x80000000, -1.0f},
      {kInt32, 0x00000000, 0x1p-32f}, {kInt32, 0xFFFFFFFF, -0x1p-32f}, {kDouble, 0x3FF0000010000000, 1.0f},
      {kDouble, 0x3FF0000010000001, 1.0f + 0x1p-23f}, {kDouble, 0x7E37E43C8800759C, kInf},  // 1e300
  };
  // clang-format on
  // Blocks read as this rule at every level: see the block and wide-form cases.
  for (const auto& [type, in, out] : reads)
    EXPECT_EQ(bitsOf(Aud::sampleToFloat(type, le(in, bytesPerSampleOfType(type)).data())), bitsOf(out))
        << "type " << type << " in 0x" << std::hex << in;
}

TEST(SampleConversion, NaNIsWrittenAsSilenceToEveryIntegerForm) {
  for (int type : {kInt16, kInt24, kInt8, kUInt8, kInt24In32, kInt32}) {
    const Bytes silence = fromFloatRule(type, 0.0f);
    EXPECT_EQ(silence, le(type == kUInt8 ? 0x7F : 0, bytesPerSampleOfType(type)));
    for (uint32_t nan : {0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0xFFFFFFFFu, 0x7FBFFFFFu})
      EXPECT_EQ(fromFloatRule(type, floatOfBits(nan)), silence) << type << " " << std::hex << nan;
  }
  // The float forms keep a NaN: type 0's clamp lets it through, type 7 copies it.
  EXPECT_TRUE(std::isnan(Aud::sampleToFloat(kFloat, fromFloatRule(kFloat, floatOfBits(0x7FC00000)).data())));
  EXPECT_EQ(fromFloatRule(kUnclamped, floatOfBits(0x7F800001)), le(0x7F800001, 4));
}

// The values stored in one block through convertToFloat and back at every
// level; each float must be the per-sample rule's, and check(value, float,
// stored bits back) judges the rest.
template <class Check>
void roundTrip(int type, const std::vector<int64_t>& values, Check check) {
  const unsigned bytes = bytesPerSampleOfType(type);
  const Bytes stored = pack(values, bytes);
  tbtest::EveryLevel().run([&](eLevel level) {
    SCOPED_TRACE(testing::Message() << "type " << type << " " << Aud::Simd::levelName(level));
    std::vector<float> f(values.size());
    ASSERT_TRUE(Aud::convertToFloat(type, stored.data(), f.data(), values.size()));
    Bytes back(stored.size());
    ASSERT_TRUE(Aud::convertFromFloat(type, f.data(), back.data(), values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) {
      ASSERT_EQ(bitsOf(f[i]), bitsOf(Aud::sampleToFloat(type, &stored[i * bytes]))) << values[i];
      uint32_t raw = 0;
      std::memcpy(&raw, &back[i * bytes], bytes);
      check(values[i], f[i], raw);
    }
  });
}

TEST(SampleConversion, EverySmallIntegerValueRoundTrips) {
  // clang-format off
  struct Form { int type, first, last, offset; float scale; };  // to float: (value - offset) * scale
  // clang-format on
  for (const Form& form : {Form{kInt16, -32768, 32767, 0, 0x1p-15f},
                           {kInt8, -128, 127, 0, 0x1p-7f},
                           {kUInt8, 0, 255, 128, 0x1p-7f}}) {
    std::vector<int64_t> values;
    for (int v = form.first; v <= form.last; ++v) values.push_back(v);
    const uint32_t mask = form.type == kInt16 ? 0xFFFF : 0xFF;
    roundTrip(form.type, values, [&](int64_t v, float f, uint32_t back) {
      ASSERT_EQ(f, float(v - form.offset) * form.scale) << v;
      // Type 4 scales by 127.5, not 128: every byte but 0 comes back one lower.
      ASSERT_EQ(back, uint32_t(form.type == kUInt8 ? v * 255 / 256 : v) & mask) << v;
    });
  }
}

TEST(SampleConversion, WideIntegerFormsAtTheirBoundsAndAtRandom) {
  std::vector<int64_t> values = {INT32_MIN, INT32_MIN + 1, -8388609, -8388608, -8388607,      -1,       0,
                                 1,         8388606,       8388607,  8388608,  INT32_MAX - 1, INT32_MAX};
  // The type 6 samples whose quotient lies closest to a float midpoint.
  for (int64_t k = 0; k < 36; ++k) values.insert(values.end(), {2147483583 - 128 * k, -2147483584 + 128 * k});
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) values.push_back(int32_t(rng()));
  for (int type : {kInt24, kInt24In32, kInt32})
    roundTrip(type, values, [&](int64_t v, float f, auto raw) {
      const int32_t got = type == kInt24 ? int32_t(raw << 8) >> 8 : int32_t(raw);
      // Type 6 keeps 24 bits of precision and exact ends; the 24-bit forms keep
      // the low three bytes, and type 5's top byte repeats the sign.
      const int64_t want = type == kInt32 ? v : int32_t(uint32_t(v) << 8) >> 8;
      const bool exact = type != kInt32 || v == INT32_MIN || v == INT32_MAX || v == 0;
      ASSERT_LE(std::abs(got - want), exact ? 0 : 128) << v;
      ASSERT_EQ(f, type == kInt32 ? f : float(want) * 0x1p-23f) << v;  // exact below 2^24
    });
}

// A block conversion against the per-sample rule at every length up to 67,
// around the widest unrolled step (4 x 64 samples) and on a long run, at
// offsets 0..3 on both sides, with guards around the destination.
TEST(SampleConversion, BlocksMatchTheRulesAtEveryLengthAndOffset) {
  constexpr std::size_t kMax = 4099, kGuard = 16;
  std::vector<std::size_t> lengths;
  for (std::size_t len = 0; len <= 67; ++len) lengths.push_back(len);
  lengths.insert(lengths.end(), {127, 128, 129, 130, 131, 134, 161, 255, 256, 259, 263, kMax});
  // Mostly signal-range floats, some arbitrary bit patterns, salted with the specials.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> signal(-1.25f, 1.25f);
  // The suite's specials, and the rounding edges and the NaN the per-sample
  // tables above name beside them, so that every level writes those too.
  std::vector<float> specials = tbtest::specialFloats();
  specials.insert(specials.end(), {-0x1p-16f, -0x1p-23f, 0x1.cp-31f, -0x1.cp-31f, 0x1p-30f, 1.5f});
  specials.push_back(floatOfBits(0x7FBFFFFFu));
  std::vector<float> floats(kMax + 4);
  for (float& f : floats) {
    const uint32_t pick = rng() % 8;  // 1 in 8 arbitrary bits, 1 in 8 special
    f = pick == 0 ? floatOfBits(rng()) : pick == 1 ? specials[rng() % specials.size()] : signal(rng);
  }
  for (int type = 0; type < Aud::kNumSampleTypes; ++type) {
    const unsigned bytes = bytesPerSampleOfType(type);
    const Bytes stored = tbtest::randomSamples(type, kMax + 4, 12 + type);
    tbtest::EveryLevel().run([&](eLevel level) {
      for (std::size_t len : lengths)
        for (std::size_t off = 0; off < 4; ++off) {
          SCOPED_TRACE(testing::Message() << "type " << type << " " << Aud::Simd::levelName(level) << " len "
                                          << len << " offset " << off);
          std::vector<float> fdst(kGuard + kMax + kGuard, floatOfBits(0xA5A5A5A5)), fwant = fdst;
          ASSERT_TRUE(Aud::convertToFloat(type, stored.data() + off, fdst.data() + kGuard / 4 + off, len));
          for (std::size_t i = 0; i < len; ++i)
            fwant[kGuard / 4 + off + i] = Aud::sampleToFloat(type, stored.data() + off + i * bytes);
          ASSERT_EQ(0, std::memcmp(fdst.data(), fwant.data(), fdst.size() * 4));
          Bytes bdst(kGuard + kMax * bytes + kGuard, 0xA5), want = bdst;
          ASSERT_TRUE(Aud::convertFromFloat(type, floats.data() + off, bdst.data() + kGuard + off, len));
          for (std::size_t i = 0; i < len; ++i)
            Aud::sampleFromFloat(type, floats[off + i], &want[kGuard + off + i * bytes]);
          ASSERT_EQ(bdst, want);
        }
    });
  }
}

TEST(SampleConversion, UnknownTypesAreRefusedAndWriteNothing) {
  const float src[4] = {0.25f, -0.5f, 1.0f, 0.0f};
  const unsigned char stored[32] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (int type : {-1, 9, 10, 1000, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(bytesPerSampleOfType(type), 0u);
    EXPECT_EQ(Aud::sampleToFloat(type, stored), 0.0f);
    Bytes bdst(32, 0x5A);
    EXPECT_FALSE(Aud::sampleFromFloat(type, 0.5f, bdst.data()));
    tbtest::EveryLevel().run([&](eLevel) {
      std::vector<float> fdst(4, 7.0f);
      EXPECT_FALSE(Aud::convertToFloat(type, stored, fdst.data(), 4));
      EXPECT_FALSE(Aud::convertFromFloat(type, src, bdst.data(), 4));
      EXPECT_FALSE(Aud::convertToFloat(type, stored, fdst.data(), 0));
      EXPECT_EQ(fdst, std::vector<float>(4, 7.0f));
      EXPECT_EQ(bdst, Bytes(32, 0x5A));
    });
  }
  // Known types: an empty block succeeds without touching memory; a missing buffer is refused.
  EXPECT_TRUE(Aud::convertToFloat(kInt16, nullptr, nullptr, 0));
  EXPECT_TRUE(Aud::convertFromFloat(kInt16, nullptr, nullptr, 0));
  EXPECT_FALSE(Aud::convertToFloat(kInt16, nullptr, nullptr, 3));
  EXPECT_FALSE(Aud::convertFromFloat(kInt16, src, nullptr, 3));
  EXPECT_FALSE(Aud::sampleFromFloat(kInt16, 0.5f, nullptr));
  EXPECT_EQ(Aud::sampleToFloat(kInt16, nullptr), 0.0f);
}

}  // namespace
