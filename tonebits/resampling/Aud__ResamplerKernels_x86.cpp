// The x86 vector sets of the resampler loops: SSE2 (the x86-64 baseline),
// AVX2 and AVX-512, each compiled for its level by function attributes so
// that nothing outside these functions depends on the CPU. Each level only
// says how it holds the eight running sums (one register builds on the
// shared lanes); the loops are in the .inc.
#include "tonebits/resampling/Aud__ResamplerKernels_internal.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <algorithm>
#include <type_traits>

#include "tonebits/foundation/Aud__SimdLanes_x86_internal.h"

namespace Aud::Resampling::detail {

namespace {

// Traits whose history loads need no cutting (see historyAt).
struct Uncut {
  static constexpr bool kWindows = false;
  using Cut = int;
  static Cut cutAt(std::size_t) noexcept { return 0; }
};

// held(v) pins a loaded coefficient in registers (an empty asm with the
// value as operand): without it the compiler folds the load into every
// channel's multiply, loading it once per channel after all.

namespace sse2 {
#define RS_TARGET TONEBITS_TARGET_SSE2
// Eight doubles in four registers of two: r[i] holds lanes 2i, 2i + 1.
struct D8 : Uncut {
  using Scalar = double;
  static constexpr std::size_t kChains = 2;
  struct R {
    __m128d r[4];
  };
  static R set1(double v) noexcept {
    const __m128d s = _mm_set1_pd(v);
    return {{s, s, s, s}};
  }
  static R load(const double* p) noexcept {
    return {{_mm_loadu_pd(p), _mm_loadu_pd(p + 2), _mm_loadu_pd(p + 4), _mm_loadu_pd(p + 6)}};
  }
  static void store(double* p, const R& v) noexcept {
    for (std::size_t i = 0; i < 4; ++i) _mm_storeu_pd(p + 2 * i, v.r[i]);
  }
  static R held(R v) noexcept {
    for (__m128d& r : v.r) asm("" : "+x"(r));
    return v;
  }
  // From F8's two registers of four floats (F is F8, defined below).
  template <class F>
  static R widen(const F& v) noexcept {
    return {{_mm_cvtps_pd(v.r[0]), _mm_cvtps_pd(_mm_movehl_ps(v.r[0], v.r[0])), _mm_cvtps_pd(v.r[1]),
             _mm_cvtps_pd(_mm_movehl_ps(v.r[1], v.r[1]))}};
  }
  static R add(const R& a, const R& b) noexcept {
    return {{_mm_add_pd(a.r[0], b.r[0]), _mm_add_pd(a.r[1], b.r[1]), _mm_add_pd(a.r[2], b.r[2]),
             _mm_add_pd(a.r[3], b.r[3])}};
  }
  static R mul(const R& a, const R& b) noexcept {
    return {{_mm_mul_pd(a.r[0], b.r[0]), _mm_mul_pd(a.r[1], b.r[1]), _mm_mul_pd(a.r[2], b.r[2]),
             _mm_mul_pd(a.r[3], b.r[3])}};
  }
  static double reduce(const R& a) noexcept {
    const __m128d b01 = _mm_add_pd(a.r[0], a.r[2]);
    const __m128d b23 = _mm_add_pd(a.r[1], a.r[3]);
    const __m128d c = _mm_add_pd(b01, b23);
    return _mm_cvtsd_f64(_mm_add_sd(c, _mm_unpackhi_pd(c, c)));
  }
};
// The last steps of the float order on b0..b3 in one register.
inline float reduceQuad(__m128 b) noexcept {
  const __m128 c = _mm_add_ps(b, _mm_movehl_ps(b, b));
  return _mm_cvtss_f32(_mm_add_ss(c, _mm_shuffle_ps(c, c, 1)));
}
struct F8 : Uncut {
  using Scalar = float;
  static constexpr std::size_t kChains = 4;
  struct R {
    __m128 r[2];
  };
  static R set1(float v) noexcept { return {{_mm_set1_ps(v), _mm_set1_ps(v)}}; }
  static R load(const float* p) noexcept { return {{_mm_loadu_ps(p), _mm_loadu_ps(p + 4)}}; }
  static void store(float* p, const R& v) noexcept {
    _mm_storeu_ps(p, v.r[0]);
    _mm_storeu_ps(p + 4, v.r[1]);
  }
  static R held(R v) noexcept {
    for (__m128& r : v.r) asm("" : "+x"(r));
    return v;
  }
  static R add(const R& a, const R& b) noexcept {
    return {{_mm_add_ps(a.r[0], b.r[0]), _mm_add_ps(a.r[1], b.r[1])}};
  }
  static R mul(const R& a, const R& b) noexcept {
    return {{_mm_mul_ps(a.r[0], b.r[0]), _mm_mul_ps(a.r[1], b.r[1])}};
  }
  static float reduce(const R& a) noexcept { return reduceQuad(_mm_add_ps(a.r[0], a.r[1])); }
};
#define RS_D8 D8
#define RS_F8 F8
#include "tonebits/resampling/Aud__ResamplerKernels_x86.inc"
}  // namespace sse2

namespace avx2 {
#define RS_TARGET TONEBITS_TARGET_AVX2
// The last steps of the double order on b0..b3 in one register.
RS_TARGET inline double reduceQuad(__m256d b) noexcept {
  const __m128d c = _mm_add_pd(_mm256_castpd256_pd128(b), _mm256_extractf128_pd(b, 1));
  return _mm_cvtsd_f64(_mm_add_sd(c, _mm_unpackhi_pd(c, c)));
}
// Lanes 0..3 in r[0], 4..7 in r[1].
struct D8 : Uncut {
  using Scalar = double;
  static constexpr std::size_t kChains = 4;
  struct R {
    __m256d r[2];
  };
  RS_TARGET static R set1(double v) noexcept { return {{_mm256_set1_pd(v), _mm256_set1_pd(v)}}; }
  RS_TARGET static R load(const double* p) noexcept { return {{_mm256_loadu_pd(p), _mm256_loadu_pd(p + 4)}}; }
  RS_TARGET static void store(double* p, const R& v) noexcept {
    _mm256_storeu_pd(p, v.r[0]);
    _mm256_storeu_pd(p + 4, v.r[1]);
  }
  RS_TARGET static R held(R v) noexcept {
    for (__m256d& r : v.r) asm("" : "+x"(r));
    return v;
  }
  RS_TARGET static R widen(__m256 v) noexcept {
    return {{_mm256_cvtps_pd(_mm256_castps256_ps128(v)), _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1))}};
  }
  RS_TARGET static R add(const R& a, const R& b) noexcept {
    return {{_mm256_add_pd(a.r[0], b.r[0]), _mm256_add_pd(a.r[1], b.r[1])}};
  }
  RS_TARGET static R mul(const R& a, const R& b) noexcept {
    return {{_mm256_mul_pd(a.r[0], b.r[0]), _mm256_mul_pd(a.r[1], b.r[1])}};
  }
  RS_TARGET static double reduce(const R& a) noexcept { return reduceQuad(_mm256_add_pd(a.r[0], a.r[1])); }
};
// Eight floats in one register; also the float traits of AVX-512, whose
// wider registers would need sixteen sums.
struct F8 : SimdX86::F32x8, Uncut {
  using Scalar = float;
  using R = T;
  static constexpr std::size_t kChains = 8;
  RS_TARGET static R held(R v) noexcept {
    asm("" : "+x"(v));
    return v;
  }
  RS_TARGET static float reduce(R a) noexcept {
    return sse2::reduceQuad(_mm_add_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1)));
  }
};
#define RS_D8 D8
#define RS_F8 F8
#include "tonebits/resampling/Aud__ResamplerKernels_x86.inc"
}  // namespace avx2

namespace avx512 {
#define RS_TARGET TONEBITS_TARGET_AVX512
struct D8 : SimdX86::F64x8 {
  using Scalar = double;
  using R = T;
  static constexpr std::size_t kChains = 8;
  static constexpr bool kWindows = true;
  using Cut = __m512i;
  // Picks values skew..skew + 7 of the sixteen in window(low, high, .).
  RS_TARGET static Cut cutAt(std::size_t skew) noexcept {
    return _mm512_add_epi64(_mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0),
                            _mm512_set1_epi64(static_cast<long long>(skew)));
  }
  RS_TARGET static R window(R low, R high, Cut cut) noexcept {
    return _mm512_permutex2var_pd(low, cut, high);
  }
  RS_TARGET static R held(R v) noexcept {
    asm("" : "+v"(v));
    return v;
  }
  // The zero-masked form with every lane selected, as in reduce().
  RS_TARGET static R widen(__m256 v) noexcept { return _mm512_maskz_cvtps_pd(0xFF, v); }
  RS_TARGET static double reduce(R a) noexcept {
    // The zero-masked extracts with every lane selected: the same
    // instructions, without the compiler's false alarm over the unmasked
    // forms' undefined pass-through operand.
    return avx2::reduceQuad(
        _mm256_add_pd(_mm512_maskz_extractf64x4_pd(0xF, a, 0), _mm512_maskz_extractf64x4_pd(0xF, a, 1)));
  }
};
#define RS_D8 D8
#define RS_F8 avx2::F8
#include "tonebits/resampling/Aud__ResamplerKernels_x86.inc"
}  // namespace avx512

}  // namespace

const Loops* sse2Loops() noexcept { return &sse2::kLoops; }
const Loops* avx2Loops() noexcept { return &avx2::kLoops; }
const Loops* avx512Loops() noexcept { return &avx512::kLoops; }

}  // namespace Aud::Resampling::detail

#else

namespace Aud::Resampling::detail {

const Loops* sse2Loops() noexcept { return nullptr; }
const Loops* avx2Loops() noexcept { return nullptr; }
const Loops* avx512Loops() noexcept { return nullptr; }

}  // namespace Aud::Resampling::detail

#endif
