// The x86 vector sets of the resampler loops: SSE2 (the x86-64 baseline),
// AVX2 and AVX-512, each compiled for its level by function attributes so
// that nothing outside these functions depends on the CPU. Each level only
// says how it holds the eight running sums; the loops are in the .inc.
#include "tonebits/resampling/Aud__ResamplerKernels_internal.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

namespace Aud::Resampling::detail {

namespace {

namespace sse2 {
#define RS_TARGET
// Sums a0..a7 in four registers of two: r[i] holds a[2i], a[2i + 1].
struct D8 {
  using Scalar = double;
  static constexpr std::size_t kGroup = 2;
  struct Acc {
    __m128d r[4];
  };
  static Acc zero() noexcept {
    return {{_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()}};
  }
  static void madd(Acc& a, const double* c, const double* x) noexcept {
    for (int i = 0; i < 4; ++i)
      a.r[i] = _mm_add_pd(a.r[i], _mm_mul_pd(_mm_loadu_pd(c + 2 * i), _mm_loadu_pd(x + 2 * i)));
  }
  static double reduce(const Acc& a) noexcept {
    const __m128d b01 = _mm_add_pd(a.r[0], a.r[2]);
    const __m128d b23 = _mm_add_pd(a.r[1], a.r[3]);
    const __m128d c = _mm_add_pd(b01, b23);
    return _mm_cvtsd_f64(_mm_add_sd(c, _mm_unpackhi_pd(c, c)));
  }
  static void lerp8(double* d, const double* row, const double* diff, double f) noexcept {
    const __m128d fv = _mm_set1_pd(f);
    for (int i = 0; i < 4; ++i)
      _mm_storeu_pd(d + 2 * i,
                    _mm_add_pd(_mm_loadu_pd(row + 2 * i), _mm_mul_pd(fv, _mm_loadu_pd(diff + 2 * i))));
  }
};
// The last steps of the float order on b0..b3 in one register.
inline float reduceQuad(__m128 b) noexcept {
  const __m128 c = _mm_add_ps(b, _mm_movehl_ps(b, b));
  return _mm_cvtss_f32(_mm_add_ss(c, _mm_shuffle_ps(c, c, 1)));
}
struct F8 {
  using Scalar = float;
  static constexpr std::size_t kGroup = 4;
  struct Acc {
    __m128 r[2];
  };
  static Acc zero() noexcept { return {{_mm_setzero_ps(), _mm_setzero_ps()}}; }
  static void madd(Acc& a, const float* c, const float* x) noexcept {
    a.r[0] = _mm_add_ps(a.r[0], _mm_mul_ps(_mm_loadu_ps(c), _mm_loadu_ps(x)));
    a.r[1] = _mm_add_ps(a.r[1], _mm_mul_ps(_mm_loadu_ps(c + 4), _mm_loadu_ps(x + 4)));
  }
  static float reduce(const Acc& a) noexcept { return reduceQuad(_mm_add_ps(a.r[0], a.r[1])); }
  static void lerp8(float* d, const float* row, const float* diff, float f) noexcept {
    const __m128 fv = _mm_set1_ps(f);
    _mm_storeu_ps(d, _mm_add_ps(_mm_loadu_ps(row), _mm_mul_ps(fv, _mm_loadu_ps(diff))));
    _mm_storeu_ps(d + 4, _mm_add_ps(_mm_loadu_ps(row + 4), _mm_mul_ps(fv, _mm_loadu_ps(diff + 4))));
  }
};
#define RS_D8 D8
#define RS_F8 F8
#include "tonebits/resampling/Aud__ResamplerKernels_x86.inc"
}  // namespace sse2

namespace avx2 {
#define RS_TARGET __attribute__((target("avx2")))
// The last steps of the double order on b0..b3 in one register.
RS_TARGET inline double reduceQuad(__m256d b) noexcept {
  const __m128d c = _mm_add_pd(_mm256_castpd256_pd128(b), _mm256_extractf128_pd(b, 1));
  return _mm_cvtsd_f64(_mm_add_sd(c, _mm_unpackhi_pd(c, c)));
}
// Sums a0..a3 in r[0], a4..a7 in r[1].
struct D8 {
  using Scalar = double;
  static constexpr std::size_t kGroup = 4;
  struct Acc {
    __m256d r[2];
  };
  RS_TARGET static Acc zero() noexcept { return {{_mm256_setzero_pd(), _mm256_setzero_pd()}}; }
  RS_TARGET static void madd(Acc& a, const double* c, const double* x) noexcept {
    a.r[0] = _mm256_add_pd(a.r[0], _mm256_mul_pd(_mm256_loadu_pd(c), _mm256_loadu_pd(x)));
    a.r[1] = _mm256_add_pd(a.r[1], _mm256_mul_pd(_mm256_loadu_pd(c + 4), _mm256_loadu_pd(x + 4)));
  }
  RS_TARGET static double reduce(const Acc& a) noexcept { return reduceQuad(_mm256_add_pd(a.r[0], a.r[1])); }
  RS_TARGET static void lerp8(double* d, const double* row, const double* diff, double f) noexcept {
    const __m256d fv = _mm256_set1_pd(f);
    _mm256_storeu_pd(d, _mm256_add_pd(_mm256_loadu_pd(row), _mm256_mul_pd(fv, _mm256_loadu_pd(diff))));
    _mm256_storeu_pd(d + 4,
                     _mm256_add_pd(_mm256_loadu_pd(row + 4), _mm256_mul_pd(fv, _mm256_loadu_pd(diff + 4))));
  }
};
// Sums a0..a7 in one register; also the float traits of AVX-512, whose
// wider registers would need sixteen sums.
struct F8 {
  using Scalar = float;
  static constexpr std::size_t kGroup = 8;
  using Acc = __m256;
  RS_TARGET static Acc zero() noexcept { return _mm256_setzero_ps(); }
  RS_TARGET static void madd(Acc& a, const float* c, const float* x) noexcept {
    a = _mm256_add_ps(a, _mm256_mul_ps(_mm256_loadu_ps(c), _mm256_loadu_ps(x)));
  }
  RS_TARGET static float reduce(Acc a) noexcept {
    return sse2::reduceQuad(_mm_add_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1)));
  }
  RS_TARGET static void lerp8(float* d, const float* row, const float* diff, float f) noexcept {
    _mm256_storeu_ps(
        d, _mm256_add_ps(_mm256_loadu_ps(row), _mm256_mul_ps(_mm256_set1_ps(f), _mm256_loadu_ps(diff))));
  }
};
#define RS_D8 D8
#define RS_F8 F8
#include "tonebits/resampling/Aud__ResamplerKernels_x86.inc"
}  // namespace avx2

namespace avx512 {
#define RS_TARGET __attribute__((target("avx512f,avx512dq,avx512vl,avx2")))
struct D8 {
  using Scalar = double;
  static constexpr std::size_t kGroup = 8;
  using Acc = __m512d;
  RS_TARGET static Acc zero() noexcept { return _mm512_setzero_pd(); }
  RS_TARGET static void madd(Acc& a, const double* c, const double* x) noexcept {
    a = _mm512_add_pd(a, _mm512_mul_pd(_mm512_loadu_pd(c), _mm512_loadu_pd(x)));
  }
  RS_TARGET static double reduce(Acc a) noexcept {
    // The zero-masked extracts with every lane selected: the same
    // instructions, without the compiler's false alarm over the unmasked
    // forms' undefined pass-through operand.
    return avx2::reduceQuad(
        _mm256_add_pd(_mm512_maskz_extractf64x4_pd(0xF, a, 0), _mm512_maskz_extractf64x4_pd(0xF, a, 1)));
  }
  RS_TARGET static void lerp8(double* d, const double* row, const double* diff, double f) noexcept {
    _mm512_storeu_pd(
        d, _mm512_add_pd(_mm512_loadu_pd(row), _mm512_mul_pd(_mm512_set1_pd(f), _mm512_loadu_pd(diff))));
  }
};
#define RS_D8 D8
#define RS_F8 avx2::F8
#include "tonebits/resampling/Aud__ResamplerKernels_x86.inc"
}  // namespace avx512

}  // namespace

const Kernels* sse2Kernels() noexcept { return &sse2::kKernels; }
const Kernels* avx2Kernels() noexcept { return &avx2::kKernels; }
const Kernels* avx512Kernels() noexcept { return &avx512::kKernels; }

}  // namespace Aud::Resampling::detail

#else

namespace Aud::Resampling::detail {

const Kernels* sse2Kernels() noexcept { return nullptr; }
const Kernels* avx2Kernels() noexcept { return nullptr; }
const Kernels* avx512Kernels() noexcept { return nullptr; }

}  // namespace Aud::Resampling::detail

#endif
