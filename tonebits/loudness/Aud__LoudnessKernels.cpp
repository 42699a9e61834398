#include <bit>
#include <cmath>

#include "tonebits/foundation/Aud__Simd.h"
#include "tonebits/loudness/Aud__LoudnessKernels_internal.h"

namespace Aud::Loudness::detail {

// The scalar reference: one sample at a time, in ascending order, each
// operation rounded as written.

void kWeightChannel(const KFilter& f, double& shelf1, double& shelf2, double& high1, double& high2,
                    const float* x, std::size_t n, double& energy) noexcept {
  const Biquad& s = f.shelf;
  const Biquad& h = f.highPass;
  double s1 = shelf1, s2 = shelf2, h1 = high1, h2 = high2, e = energy;
  for (std::size_t i = 0; i < n; ++i) {
    const double in = x[i];
    const double y = s.b0 * in + s1;
    s1 = (s.b1 * in - s.a1 * y) + s2;
    s2 = s.b2 * in - s.a2 * y;
    const double z = h.b0 * y + h1;
    h1 = (h.b1 * y - h.a1 * z) + h2;
    h2 = h.b2 * y - h.a2 * z;
    e = e + z * z;
  }
  shelf1 = s1;
  shelf2 = s2;
  high1 = h1;
  high2 = h2;
  energy = e;
}

namespace {

void kWeightScalar(const KFilter& f, const KState& s, const float* const* x, unsigned channels, std::size_t n,
                   double* energy) noexcept {
  for (unsigned c = 0; c < channels; ++c)
    kWeightChannel(f, s.shelf1[c], s.shelf2[c], s.high1[c], s.high2[c], x[c], n, energy[c]);
}

uint32_t peakBitsScalar(const float* x, std::size_t n, uint32_t bits) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    const uint32_t a = std::bit_cast<uint32_t>(x[i]) & 0x7FFFFFFFu;
    if (a > bits) bits = a;
  }
  return bits;
}

float truePeakScalar(const float* x, std::size_t n, const float* taps, unsigned phases, float peak) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    for (unsigned p = 0; p < phases; ++p) {
      const float* h = taps + p * kTruePeakTaps;
      float acc = 0.0f;
      for (unsigned k = 0; k < kTruePeakTaps; ++k) acc = acc + h[k] * x[static_cast<std::ptrdiff_t>(i) - k];
      const float a = std::fabs(acc);
      if (a > peak) peak = a;
    }
  }
  return peak;
}

constexpr Loops kScalar = {kWeightScalar, peakBitsScalar, truePeakScalar};

}  // namespace

const Loops& scalarLoops() noexcept { return kScalar; }

const Loops& activeLoops() noexcept { return *Simd::choose(&kScalar, sse2Loops, avx2Loops, avx512Loops); }

}  // namespace Aud::Loudness::detail
