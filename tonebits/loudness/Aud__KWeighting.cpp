#include "tonebits/loudness/Aud__KWeighting.h"

#include <cmath>
#include <numbers>

namespace Aud::Loudness {

namespace {

constexpr double kShelfF0 = 1681.974450955533;
constexpr double kShelfGainDb = 3.999843853973347;
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kShelfVbExponent = 0.4996667741545416;
constexpr double kHighPassF0 = 38.13547087602444;
constexpr double kHighPassQ = 0.5003270373238773;

BiquadCoefficients shelfAt(double rate) {
  const double k = std::tan(std::numbers::pi * kShelfF0 / rate);
  const double vh = std::pow(10.0, kShelfGainDb / 20.0);
  const double vb = std::pow(vh, kShelfVbExponent);
  const double a0 = 1.0 + k / kShelfQ + k * k;
  return {(vh + vb * k / kShelfQ + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / kShelfQ + k * k) / a0,
          2.0 * (k * k - 1.0) / a0, (1.0 - k / kShelfQ + k * k) / a0};
}

BiquadCoefficients highPassAt(double rate) {
  const double k = std::tan(std::numbers::pi * kHighPassF0 / rate);
  const double a0 = 1.0 + k / kHighPassQ + k * k;
  return {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / kHighPassQ + k * k) / a0};
}

}  // namespace

KWeighting kWeightingFor(double sampleRate) noexcept {
  // The bilinear transform needs f0 below Nyquist; beyond it tan() folds
  // the corner back and the filter would be nonsense.
  if (!std::isfinite(sampleRate) || sampleRate <= 2.0 * kShelfF0) return {};
  return {shelfAt(sampleRate), highPassAt(sampleRate)};
}

}  // namespace Aud::Loudness
