// Helpers shared by the dsp tests: bit views, filter state, the published
// designs and random filter settings.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tonebits/dsp/Aud__Biquad.h"
#include "tonebits/dsp/Aud__BiquadCascade_internal.h"

namespace dsp_test {

using Aud::Filter::Biquad;
using Aud::Filter::BiquadAccess;
using Shape = Biquad::ShapeDescriptor;

inline uint32_t bitsOf(float v) { return std::bit_cast<uint32_t>(v); }
inline float floatOf(uint32_t u) { return std::bit_cast<float>(u); }

// Everything a filter holds, as bits, so that two filters compare equal only
// when they would behave identically from here on.
struct StateBits {
  bool active;
  uint32_t coefficients[5], history[4], frequency, samplingRate, shapeValue;
  uint64_t raw[6], gain;
  int32_t type, shapeType;
  bool operator==(const StateBits&) const = default;
};

inline StateBits stateOf(Biquad& b) {
  static_assert(sizeof(BiquadAccess::History) == 16);
  StateBits s{};
  s.active = b.getActive();
  std::memcpy(s.coefficients, BiquadAccess::coefficients(b), sizeof(s.coefficients));
  std::memcpy(s.raw, BiquadAccess::rawCoefficients(b), sizeof(s.raw));
  std::memcpy(s.history, &BiquadAccess::history(b), sizeof(s.history));
  s.type = b.getFilterType();
  s.frequency = bitsOf(b.getFrequency());
  s.samplingRate = bitsOf(b.getSamplingRate());
  s.shapeType = b.getShapeDescriptor().getType();
  s.shapeValue = bitsOf(b.getShapeDescriptor().getValue());
  s.gain = std::bit_cast<uint64_t>(b.getGain());
  return s;
}

inline Biquad::eFilterType typeAt(int i) { return static_cast<Biquad::eFilterType>(i); }

// The published cookbook designs (b0, b1, b2, a0, a1, a2), written apart
// from the library so that its designs are checked too.
inline std::array<double, 6> cookbook(Biquad::eFilterType type, double f0, double rate, Shape shape,
                                      double dBgain) {
  const double A = std::pow(10.0, dBgain / 40.0), w0 = 2.0 * M_PI * f0 / rate;
  const double sn = std::sin(w0), cs = std::cos(w0), v = shape.getValue(), ap = A + 1.0, am = A - 1.0;
  const double al = shape.getType() == Shape::Bandwidth ? sn * std::sinh(0.34657359027997264 * v * w0 / sn)
                                                        : sn / (2.0 * v);
  const double be = shape.getType() == Shape::Q ? sn * std::sqrt(A) / v
                                                : sn * std::sqrt((A * A + 1.0) / v - (A - 1.0) * (A - 1.0));
  using enum Biquad::eFilterType;
  switch (type) {
    case LowPass: return {(1.0 - cs) / 2.0, 1.0 - cs, (1.0 - cs) / 2.0, 1.0 + al, -2.0 * cs, 1.0 - al};
    case HighPass: return {(1.0 + cs) / 2.0, -(1.0 + cs), (1.0 + cs) / 2.0, 1.0 + al, -2.0 * cs, 1.0 - al};
    case BandPassSkirt: return {sn / 2.0, 0.0, -sn / 2.0, 1.0 + al, -2.0 * cs, 1.0 - al};
    case BandPassPeak: return {al, 0.0, -al, 1.0 + al, -2.0 * cs, 1.0 - al};
    case Notch: return {1.0, -2.0 * cs, 1.0, 1.0 + al, -2.0 * cs, 1.0 - al};
    case AllPass: return {1.0 - al, -2.0 * cs, 1.0 + al, 1.0 + al, -2.0 * cs, 1.0 - al};
    case PeakingEQ: return {1.0 + al * A, -2.0 * cs, 1.0 - al * A, 1.0 + al / A, -2.0 * cs, 1.0 - al / A};
    case LowShelf:
      return {A * (ap - am * cs + be), 2.0 * A * (am - ap * cs), A * (ap - am * cs - be),
              ap + am * cs + be,       -2.0 * (am + ap * cs),    ap + am * cs - be};
    default:
      return {A * (ap + am * cs + be), -2.0 * A * (am + ap * cs), A * (ap + am * cs - be),
              ap - am * cs + be,       2.0 * (am - ap * cs),      ap - am * cs - be};
  }
}

// A valid, stable design of the given type with random parameters.
inline void configureRandomly(Biquad& b, Biquad::eFilterType type, std::mt19937& rng) {
  std::uniform_real_distribution<float> logFreq(3.0f, 9.9f), unit(0.0f, 1.0f);  // logFreq: 20 Hz .. 20 kHz
  const float rate = std::array{44100.0f, 48000.0f, 96000.0f}[rng() % 3], frequency = std::exp(logFreq(rng));
  Shape shape;
  if (type == Biquad::LowShelf || type == Biquad::HighShelf)
    rng() % 2 ? shape.setAsQ(0.3f + 2.0f * unit(rng)) : shape.setAsS(0.2f + 0.8f * unit(rng));
  else
    rng() % 2 ? shape.setAsQ(0.3f + 6.0f * unit(rng)) : shape.setAsBandwidth(0.1f + 2.5f * unit(rng));
  b.configure(type, frequency, rate, shape, double(unit(rng)) * 30.0 - 15.0);
}

// Input salted with the values that break careless kernels.
enum class Salt { kClean, kDenormal, kNaN, kInfinity, kNegativeZero, kLoud };
inline constexpr Salt kSalts[] = {Salt::kClean,    Salt::kDenormal,     Salt::kNaN,
                                  Salt::kInfinity, Salt::kNegativeZero, Salt::kLoud};

inline std::vector<float> signal(unsigned count, Salt salt, std::mt19937& rng) {
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(count);
  for (float& x : v) x = d(rng);
  if (count == 0) return v;
  const unsigned at = unsigned(rng() % count);
  // NaNs: quiet ones of both signs with payloads and a signalling one; where
  // two meet, the result's bits depend on the operand order.
  if (salt == Salt::kNaN) {
    v[at] = floatOf(0x7FC01234u);
    if (count > 3) v[(at + count / 2) % count] = floatOf(0xFFC00000u);
    if (count > 5) v[(at + count / 3) % count] = floatOf(0x7F800001u);
  }
  if (salt == Salt::kInfinity) v[at] = (rng() % 2) ? INFINITY : -INFINITY;
  for (unsigned i = 0; salt == Salt::kNegativeZero && i < count; i += 2) v[i] = -0.0f;
  // Every sample denormal (results too), or loud enough to overflow inside.
  if (salt == Salt::kDenormal || salt == Salt::kLoud)
    for (float& x : v) x *= salt == Salt::kDenormal ? 1e-39f : 3e38f;
  return v;
}

// memcmp of the two blocks; on a difference, where and the two bit patterns.
inline testing::AssertionResult sameBits(const std::vector<float>& got, const std::vector<float>& want) {
  if (got.size() != want.size()) return testing::AssertionFailure() << "sizes differ";
  size_t i = 0;
  while (i < got.size() && bitsOf(got[i]) == bitsOf(want[i])) ++i;
  if (i == got.size()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "sample " << i << " of " << got.size() << ": got " << std::hex
                                     << bitsOf(got[i]) << ", want " << bitsOf(want[i]);
}

}  // namespace dsp_test
