#include "tonebits/foundation/Aud__Simd.h"
#include "tonebits/resampling/Aud__ResamplerKernels_internal.h"

namespace Aud::Resampling::detail {

namespace {

// The scalar reference: eight running sums, one operation at a time, each
// rounded to T as written.

template <class T>
T dotScalar(const T* coef, const T* x, std::size_t taps) noexcept {
  T a[8] = {};
  for (std::size_t k = 0; k < taps; k += 8) {
    for (std::size_t j = 0; j < 8; ++j) {
      const T product = coef[k + j] * x[k + j];
      a[j] = a[j] + product;
    }
  }
  T b[4];
  for (std::size_t j = 0; j < 4; ++j) b[j] = a[j] + a[j + 4];
  const T c0 = b[0] + b[2];
  const T c1 = b[1] + b[3];
  return c0 + c1;
}

template <class T>
void runScalar(const T* const* rows, const std::size_t* firsts, std::size_t frames, const T* hist,
               std::size_t taps, float* out) noexcept {
  for (std::size_t i = 0; i < frames; ++i)
    out[i] = static_cast<float>(dotScalar(rows[i], hist + firsts[i], taps));
}

template <class T>
void lerpScalar(T* dst, const T* row, const T* diff, T frac, std::size_t taps) noexcept {
  for (std::size_t k = 0; k < taps; ++k) {
    const T step = frac * diff[k];
    dst[k] = row[k] + step;
  }
}

constexpr Kernels kScalar = {{runScalar<double>, lerpScalar<double>}, {runScalar<float>, lerpScalar<float>}};

}  // namespace

const Kernels& scalarKernels() noexcept { return kScalar; }

const Kernels& activeKernels() noexcept {
  const Kernels* chosen = nullptr;
  switch (Simd::activeLevel()) {
    case Simd::eAVX512: chosen = avx512Kernels(); break;
    case Simd::eAVX2: chosen = avx2Kernels(); break;
    case Simd::eSSE2: chosen = sse2Kernels(); break;
    case Simd::eScalar: break;
  }
  return chosen ? *chosen : kScalar;
}

}  // namespace Aud::Resampling::detail
