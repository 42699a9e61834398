#include <cmath>
#include <numbers>

#include "tonebits/resampling/Aud__ResamplerDesign_internal.h"

namespace Aud::Resampling::detail {

namespace {

struct Target {
  double passEdge;  // of the lower Nyquist frequency
  double stopEdge;
  double attenuation;  // dB, with a margin over the promised rejection
  // The two-stage engine's second stage: its ripple adds to the first's,
  // and at eFast it is short enough for Kaiser's estimates to fall behind.
  double secondAttenuation;
};

constexpr Target kFast = {0.80, 1.0, 100.0, 110.0};
constexpr Target kMastering = {0.91, 1.0, 185.0, 185.0};

// The zeroth-order modified Bessel function of the first kind, by its
// series; every term is positive, so the sum only grows and stops once a
// term no longer changes it.
double besselI0(double x) noexcept {
  const double q = x * x / 4.0;
  double term = 1.0, sum = 1.0;
  for (int k = 1; k < 500; ++k) {
    term = term * q / (double(k) * double(k));
    const double next = sum + term;
    if (next == sum) break;
    sum = next;
  }
  return sum;
}

// g(u), with the window's denominator I0(beta) given: a row evaluates it
// once rather than once per tap.
double kernelAt(const FilterDesign& design, double u, double i0Beta) noexcept {
  const double half = design.taps / 2.0;
  if (!(std::fabs(u) < half)) return 0.0;
  const double r = u / half;
  const double window = besselI0(design.beta * std::sqrt(1.0 - r * r)) / i0Beta;
  const double x = 2.0 * design.cutoff * u;
  const double sinc = x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
  return 2.0 * design.cutoff * sinc * window;
}

}  // namespace

FilterDesign designFor(eQuality quality, double rateFraction) noexcept {
  const Target& t = quality == eFast ? kFast : kMastering;
  const double width = std::numbers::pi * (t.stopEdge - t.passEdge) * rateFraction;  // rad per frame
  // Kaiser's estimates of the order and the window's shape.
  const double order = (t.attenuation - 7.95) / (2.285 * width);
  FilterDesign design;
  design.taps = static_cast<unsigned>(std::ceil((order + 1.0) / 8.0)) * 8u;
  design.beta = 0.1102 * (t.attenuation - 8.7);
  design.cutoff = 0.5 * rateFraction * (t.passEdge + t.stopEdge) / 2.0;
  return design;
}

FilterDesign designSecondFor(eQuality quality, double rateFraction, unsigned factor) noexcept {
  const Target& t = quality == eFast ? kFast : kMastering;
  // Cycles per frame of the first stage's output.
  const double pass = 0.5 * rateFraction * t.passEdge / factor;
  const double stop = 1.0 - 0.5 * rateFraction * t.stopEdge / factor;
  const double width = 2.0 * std::numbers::pi * (stop - pass);
  const double order = (t.secondAttenuation - 7.95) / (2.285 * width);
  FilterDesign design;
  design.taps = static_cast<unsigned>(std::ceil((order + 1.0) / 8.0)) * 8u;
  design.beta = 0.1102 * (t.secondAttenuation - 8.7);
  design.cutoff = (pass + stop) / 2.0;
  return design;
}

void fillRow(double* row, const FilterDesign& design, double phase) noexcept {
  const double first = 1.0 - design.taps / 2.0 - phase;
  const double i0Beta = besselI0(design.beta);
  for (unsigned j = 0; j < design.taps; ++j) row[j] = kernelAt(design, first + j, i0Beta);
}

}  // namespace Aud::Resampling::detail
