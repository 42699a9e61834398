// Short names for the sample types, the float values that conversions and
// kernels most often get wrong, and random stored samples salted with them.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "tonebits/foundation/Aud__SampleConversion.h"

namespace tbtest {

namespace types {
constexpr int kFloat = Aud::kSampleTypeFloat, kInt16 = Aud::kSampleTypeInt16, kInt24 = Aud::kSampleTypeInt24,
              kInt8 = Aud::kSampleTypeInt8, kUInt8 = Aud::kSampleTypeUInt8,
              kInt24In32 = Aud::kSampleTypeInt24In32, kInt32 = Aud::kSampleTypeInt32,
              kUnclamped = Aud::kSampleTypeFloatUnclamped, kDouble = Aud::kSampleTypeDouble;
}  // namespace types

// NaNs of both signs and kinds, infinities, denormals, signed zeros, the
// 32-bit integer form's rounding edges, and each clamp bound with its
// neighbours.
inline std::vector<float> specialFloats() {
  using L = std::numeric_limits<float>;
  // clang-format off
  std::vector<float> v = {L::quiet_NaN(), -L::quiet_NaN(), std::bit_cast<float>(0x7F800001u),
                          std::bit_cast<float>(0xFFFFFFFFu), L::infinity(), -L::infinity(), L::denorm_min(),
                          -L::denorm_min(), L::min(), -0.0f, 0.5f, -0.5f, 1e30f, -1e30f, L::max(), -2.0f};
  // clang-format on
  for (float edge : {0x1p-32f, 0x1p-31f, 0x1.8p-31f, 0x1.4p-30f}) v.insert(v.end(), {edge, -edge});
  for (float bound : {-1.0f, 1.0f, Aud::SampleRules::kFloatMax, Aud::SampleRules::kInt16Max,
                      Aud::SampleRules::kInt8Max, 0.0f, 2.0f, 0x1p-8f, -0x1p-8f})
    v.insert(v.end(), {bound, std::nextafter(bound, 3.0f), std::nextafter(bound, -3.0f)});
  return v;
}

inline std::vector<unsigned char> randomBytes(std::size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> b(n);
  for (auto& x : b) x = static_cast<unsigned char>(rng());
  return b;
}

// n stored samples of a type: random bytes, with a third of the float and
// double samples replaced by special floats, or by doubles that are special
// or round interestingly to float (halfway cases, overflow, underflow).
inline std::vector<unsigned char> randomSamples(int type, std::size_t n, uint32_t seed) {
  std::vector<unsigned char> b = randomBytes(n * Aud::bytesPerSampleOfType(type), seed);
  const std::vector<float> floats = specialFloats();
  const double doubles[] = {NAN, -INFINITY, 1e-310, -0.0,  0.0,   1.0,   -1.0,          1.5,
                            0.1, 1e300,     1e39,   -1e39, 1e-40, 1e-50, 1.0 + 0x1p-24, 1.0 - 0x1p-25};
  std::mt19937 rng(~seed);
  for (std::size_t s = 0; s < n; ++s) {
    if (rng() % 3) continue;
    if (type == Aud::kSampleTypeFloat || type == Aud::kSampleTypeFloatUnclamped)
      std::memcpy(&b[s * 4], &floats[rng() % floats.size()], 4);
    if (type == Aud::kSampleTypeDouble) std::memcpy(&b[s * 8], &doubles[rng() % std::size(doubles)], 8);
  }
  return b;
}

}  // namespace tbtest
