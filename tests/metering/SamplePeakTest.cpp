// The decode-and-peak kernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "metering/MeteringTestSupport.h"
#include "support/SampleData.h"
#include "support/SimdLevels.h"
#include "tonebits/metering/Aud__SamplePeak.h"

namespace {

using Aud::Simd::eLevel;
using namespace metering_test;

using namespace tbtest::types;

uint32_t bitsOf(float f) { return std::bit_cast<uint32_t>(f); }

// The rule, through the exported per-sample conversion.
float oracle(int type, const unsigned char* s, std::size_t n) {
  const unsigned bytes = Aud::bytesPerSampleOfType(type);
  float p = 0.0f;  // a NaN is never larger
  for (std::size_t i = 0; i < n; ++i) p = std::max(p, std::fabs(Aud::sampleToFloat(type, s + i * bytes)));
  return p;
}

// Stored forms on an edge of their type's decoding; the first two are the
// loudest of each sign.
std::vector<Bytes> specialsOf(int type) {
  using FL = std::numeric_limits<float>;
  using DL = std::numeric_limits<double>;
  const auto each = [](auto... v) { return std::vector<Bytes>{bytesOf<decltype(v)>({v})...}; };
  switch (type) {
    case kFloat:
    case kUnclamped:
      return each(-FL::infinity(), FL::max(), FL::quiet_NaN(), -FL::quiet_NaN(), FL::signaling_NaN(),
                  FL::infinity(), -0.0f, 0.0f, FL::denorm_min(), -FL::denorm_min(), -FL::max(), 1.0f, -1.0f,
                  0.99f);
    case kDouble:
      return each(-DL::infinity(), 1e300, DL::quiet_NaN(), -DL::quiet_NaN(), DL::infinity(), -1e300, 1e-300,
                  -DL::denorm_min(), -0.0, 0.99, 1.0 + 0x1p-24, -(1.0 - 0x1p-25), 3.4028235677973366e38);
    case kInt16: return {{0, 0x80}, {0xFF, 0x7F}, {0xFF, 0xFF}, {0, 0}};
    case kInt24: return {{0, 0, 0x80}, {0xFF, 0xFF, 0x7F}, {0xFF, 0xFF, 0xFF}, {0, 0, 0}};
    case kInt8: return {{0x80}, {0x7F}, {0xFF}, {0x00}};
    case kUInt8: return {{0x00}, {0xFF}, {0x80}, {0x7F}};
    case kInt24In32:
      return {{0, 0, 0x80, 0x7F}, {0xFF, 0xFF, 0x7F, 0x80}, {0xFF, 0xFF, 0xFF, 0}, {0, 0, 0, 0xFF}};
    case kInt32: return {{0, 0, 0, 0x80}, {0xFF, 0xFF, 0xFF, 0x7F}, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0}};
    default: return {};
  }
}

// Ways to fill a block, so that each sign and each lane gets to hold the peak:
// random bytes (floats of every exponent, NaNs among them), quiet, positive,
// negative, quiet with one loudest, and salted with specials.
enum Fill { kRandomBytes, kQuiet, kPositive, kNegative, kOneLoud, kSalted, kFills };

Bytes makeBlock(int type, std::size_t n, int fill, std::mt19937& rng) {
  const unsigned bytes = Aud::bytesPerSampleOfType(type);
  const auto specials = specialsOf(type);
  const float lo[] = {0, -.01f, 0, -.9f, -.01f, -.9f}, hi[] = {0, .01f, .9f, 0, .01f, .9f};
  std::uniform_real_distribution<float> value(lo[fill], hi[fill]);
  Bytes block(n * bytes);
  for (unsigned char* at = block.data(); at != block.data() + block.size(); at += bytes) {
    if (fill == kRandomBytes)
      for (unsigned b = 0; b < bytes; ++b) at[b] = static_cast<unsigned char>(rng());
    else if (fill == kSalted && rng() % 8 == 0)
      std::memcpy(at, specials[rng() % specials.size()].data(), bytes);
    else
      Aud::sampleFromFloat(type, value(rng), at);
  }
  if (fill == kOneLoud && n > 0) std::memcpy(&block[(rng() % n) * bytes], specials[rng() % 2].data(), bytes);
  return block;
}

// Every SIMD level this CPU supports must give the bits of the per-sample
// rule, over every sample type, lengths around the vector widths, unaligned
// starts, and samples salted with NaN, infinities, denormals, -0.0 and the
// integer extremes. Unsupported types, and no memory, give +0.
TEST(SamplePeak, EveryLevelGivesTheBitsOfTheRule) {
  tbtest::EveryLevel levels;
  const unsigned char loud[8] = {0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF};
  levels.run([&](eLevel) {
    for (int type : {-1, 9, 1000}) EXPECT_EQ(bitsOf(Aud::Private::samplePeak(type, loud, 1)), 0u);
    for (int type = 0; type < Aud::kNumSampleTypes; ++type)
      EXPECT_EQ(bitsOf(Aud::Private::samplePeak(type, nullptr, 16)), 0u);
  });
  std::mt19937 rng(20240611);
  std::vector<std::size_t> lengths = {95, 96, 97, 127, 128, 129, 255, 256, 257, 1000, 4099};
  for (std::size_t n = 0; n <= 72; ++n) lengths.push_back(n);
  for (int type = 0; type < Aud::kNumSampleTypes; ++type)
    for (std::size_t n : lengths)
      for (int fill = 0; fill < kFills; ++fill) {
        const Bytes block = makeBlock(type, n, fill, rng);
        const std::size_t offset = rng() % 8;  // any start address
        Bytes shifted(offset + block.size());  // no slack: a read past the end is caught
        if (!block.empty()) std::memcpy(shifted.data() + offset, block.data(), block.size());
        const unsigned char* s = shifted.data() + offset;
        const float expect = oracle(type, s, n);
        levels.run([&](eLevel level) {
          const float got = Aud::Private::samplePeak(type, s, n);
          EXPECT_EQ(bitsOf(got), bitsOf(expect))
              << "type " << type << " n " << n << " fill " << fill << " offset " << offset << " level "
              << Aud::Simd::levelName(level) << ": " << got << " vs " << expect;
        });
        if (HasFailure()) return;
      }
}

}  // namespace
