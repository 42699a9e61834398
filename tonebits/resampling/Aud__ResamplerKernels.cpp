/*
 * Holds the scalar reference loops of the resampler and picks the active set. runScalar walks each
 * output frame and channel, takes a dot product over taps through eight running sums merged in a
 * fixed order, and stores it as float. activeLoops passes the scalar set and the three vector
 * getters to Simd::choose.
 */
#include "tonebits/foundation/Aud__Simd.h"
#include "tonebits/resampling/Aud__ResamplerKernels_internal.h"

namespace Aud::Resampling::detail {

namespace {

// The scalar reference: eight running sums, one operation at a time, each
// rounded as written: coefficients in C, the sums in T.

template <class C, class T, bool kInterpolated>
T coefficient(const Frame<C>& f, std::size_t k) noexcept {
  if constexpr (!kInterpolated) {
    return f.row[k];
  } else {
    // The product is rounded to C before the add. For example, k = 9 gives interpolatedAt 17, with
    // its difference at 25.
    const C step = f.frac * f.row[interpolatedAt(k) + 8];
    const C c = f.row[interpolatedAt(k)] + step;
    return T(c);
  }
}

template <class C, class T, bool kInterpolated>
T dotScalar(const Frame<C>& f, const T* x, std::size_t taps) noexcept {
  T a[8] = {};
  for (std::size_t k = 0; k < taps; k += 8) {
    for (std::size_t j = 0; j < 8; ++j) {
      // k is a multiple of 8, so tap k + j always lands in sum j.
      const T product = coefficient<C, T, kInterpolated>(f, k + j) * x[k + j];
      a[j] = a[j] + product;
    }
  }
  T b[4];
  // The vector reduces follow this same pairing; any other order changes the result bits.
  for (std::size_t j = 0; j < 4; ++j) b[j] = a[j] + a[j + 4];
  const T c0 = b[0] + b[2];
  const T c1 = b[1] + b[3];
  return c0 + c1;
}

template <class C, class T, bool kInterpolated>
void runScalar(const Frame<C>* frames, std::size_t count, const T* hist, std::size_t stride,
               unsigned channels, std::size_t taps, float* const* out, T* /*scratch*/) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    for (unsigned c = 0; c < channels; ++c) {
      const T* x = hist + c * stride + frames[i].first;
      out[c][frames[i].at] = static_cast<float>(dotScalar<C, T, kInterpolated>(frames[i], x, taps));
    }
  }
}

// In the double set, the interpolated loop reads float rows and widens each finished coefficient
// to double.
constexpr Loops kScalar = {{runScalar<double, double, false>, runScalar<float, double, true>},
                           {runScalar<float, float, false>, runScalar<float, float, true>}};

}  // namespace

const Loops& scalarLoops() noexcept { return kScalar; }

const Loops& activeLoops() noexcept { return *Simd::choose(&kScalar, sse2Loops, avx2Loops, avx512Loops); }

}  // namespace Aud::Resampling::detail
