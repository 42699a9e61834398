// The x86 vector sets of the overview scan: SSE2 (the x86-64 baseline),
// AVX2 and AVX-512, each the body of Aud__OverviewKernels_x86.inc compiled
// for its level by function attributes, so that nothing outside these
// functions depends on the CPU.
#include "tonebits/overview/Aud__OverviewKernels_internal.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include "tonebits/foundation/Aud__SimdLanes_x86_internal.h"

namespace Aud::Overview::detail {

namespace {

// Each level adds to its float lanes: min, the NaN flags N, the lowest and
// highest lane (lanes are never NaN there), and the squares of 16 samples
// into 16 double partials, partial k in lane k % kDoubleLanes of register
// k / kDoubleLanes. A float widened to double is exact, so is its square.

// The checks of a cache's values, on the bits: a float without NaN or
// -0.0 orders as the integer that keeps its bits when positive and flips
// its magnitude's when negative, so that min <= max is an integer
// comparison of the two halves of each 64-bit extent. NaN (magnitude above
// the infinity's) and -0.0 fail, unless the pair is exactly kEmpty.

namespace sse2 {
#define OV_TARGET TONEBITS_TARGET_SSE2
OV_TARGET inline __m128i badExtents(__m128i v) noexcept {
  const __m128i magnitude = _mm_set1_epi32(0x7fffffff);
  const __m128i notFine =
      _mm_or_si128(_mm_cmpgt_epi32(_mm_and_si128(v, magnitude), _mm_set1_epi32(0x7f800000)),
                   _mm_cmpeq_epi32(v, _mm_set1_epi32(std::numeric_limits<int32_t>::min())));
  const __m128i ordered = _mm_xor_si128(v, _mm_and_si128(_mm_srai_epi32(v, 31), magnitude));
  // Even lanes: min above max; copied to the odd lane of their pair.
  __m128i disorder = _mm_cmpgt_epi32(ordered, _mm_shuffle_epi32(ordered, _MM_SHUFFLE(2, 3, 0, 1)));
  disorder = _mm_shuffle_epi32(disorder, _MM_SHUFFLE(2, 2, 0, 0));
  const __m128i empty =
      _mm_cmpeq_epi32(v, _mm_set_epi32(int32_t(0xff800000u), 0x7f800000, int32_t(0xff800000u), 0x7f800000));
  const __m128i bothEmpty = _mm_and_si128(empty, _mm_shuffle_epi32(empty, _MM_SHUFFLE(2, 3, 0, 1)));
  const __m128i eitherBad = _mm_or_si128(notFine, _mm_shuffle_epi32(notFine, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_andnot_si128(bothEmpty, _mm_or_si128(eitherBad, disorder));
}

OV_TARGET bool canonicalExtentsVec(const Extent* e, std::size_t n) noexcept {
  __m128i bad = _mm_setzero_si128();
  std::size_t k = 0;
  for (; k + 2 <= n; k += 2)
    bad = _mm_or_si128(bad, badExtents(_mm_loadu_si128(reinterpret_cast<const __m128i*>(e + k))));
  bool ok = _mm_movemask_epi8(bad) == 0;
  for (; k < n; ++k) ok &= isCanonical(e[k]);
  return ok;
}

OV_TARGET bool canonicalSumsVec(const double* s, std::size_t n) noexcept {
  __m128d good = _mm_castsi128_pd(_mm_set1_epi32(-1));
  std::size_t k = 0;
  for (; k + 2 <= n; k += 2) good = _mm_and_pd(good, _mm_cmpge_pd(_mm_loadu_pd(s + k), _mm_setzero_pd()));
  bool ok = _mm_movemask_pd(good) == 3;
  for (; k < n; ++k) ok &= s[k] >= 0.0;
  return ok;
}
struct Lanes4 : SimdX86::F32x4 {
  using N = __m128;
  using D = __m128d;
  static constexpr std::size_t kDoubleLanes = 2;
  OV_TARGET static T min(T a, T b) noexcept { return _mm_min_ps(a, b); }
  OV_TARGET static N noNaN() noexcept { return _mm_setzero_ps(); }
  OV_TARGET static N flagNaN(N flags, T v) noexcept { return _mm_or_ps(flags, _mm_cmpunord_ps(v, v)); }
  OV_TARGET static bool anyNaN(N flags) noexcept { return _mm_movemask_ps(flags) != 0; }
  OV_TARGET static float lowest(T v) noexcept {
    v = _mm_min_ps(v, _mm_movehl_ps(v, v));
    return _mm_cvtss_f32(_mm_min_ps(v, _mm_shuffle_ps(v, v, 1)));
  }
  OV_TARGET static float highest(T v) noexcept {
    v = _mm_max_ps(v, _mm_movehl_ps(v, v));
    return _mm_cvtss_f32(_mm_max_ps(v, _mm_shuffle_ps(v, v, 1)));
  }
  OV_TARGET static D loadD(const double* p) noexcept { return _mm_loadu_pd(p); }
  OV_TARGET static void storeD(double* p, D v) noexcept { _mm_storeu_pd(p, v); }
  template <bool Masked>
  OV_TARGET static void addSquares16(const float* x, D* q) noexcept {
    for (int k = 0; k < 4; ++k) {
      __m128 v = _mm_loadu_ps(x + 4 * k);
      if (Masked) v = _mm_and_ps(v, _mm_cmpord_ps(v, v));  // NaN adds 0.0
      const D lo = _mm_cvtps_pd(v), hi = _mm_cvtps_pd(_mm_movehl_ps(v, v));
      q[2 * k] = _mm_add_pd(q[2 * k], _mm_mul_pd(lo, lo));
      q[2 * k + 1] = _mm_add_pd(q[2 * k + 1], _mm_mul_pd(hi, hi));
    }
  }
  OV_TARGET static bool anyNaN(const D* q) noexcept {
    D u = _mm_cmpunord_pd(q[0], q[0]);
    for (int r = 1; r < 8; ++r) u = _mm_or_pd(u, _mm_cmpunord_pd(q[r], q[r]));
    return _mm_movemask_pd(u) != 0;
  }
  // sumOfPartials, partial k in lane k % 2 of q[k / 2].
  OV_TARGET static double sumOfPartials(const D* q) noexcept {
    D a[4];
    for (int r = 0; r < 4; ++r) a[r] = _mm_add_pd(q[r], q[r + 4]);
    const D c = _mm_add_pd(_mm_add_pd(a[0], a[2]), _mm_add_pd(a[1], a[3]));
    return _mm_cvtsd_f64(_mm_add_sd(c, _mm_unpackhi_pd(c, c)));
  }
};
#define OV_WIDE Lanes4
#include "tonebits/overview/Aud__OverviewKernels_x86.inc"
}  // namespace sse2

namespace avx2 {
#define OV_TARGET TONEBITS_TARGET_AVX2
OV_TARGET inline __m256i badExtents(__m256i v) noexcept {
  const __m256i magnitude = _mm256_set1_epi32(0x7fffffff);
  const __m256i notFine =
      _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_and_si256(v, magnitude), _mm256_set1_epi32(0x7f800000)),
                      _mm256_cmpeq_epi32(v, _mm256_set1_epi32(std::numeric_limits<int32_t>::min())));
  const __m256i ordered = _mm256_xor_si256(v, _mm256_and_si256(_mm256_srai_epi32(v, 31), magnitude));
  __m256i disorder = _mm256_cmpgt_epi32(ordered, _mm256_shuffle_epi32(ordered, _MM_SHUFFLE(2, 3, 0, 1)));
  disorder = _mm256_shuffle_epi32(disorder, _MM_SHUFFLE(2, 2, 0, 0));
  const __m256i empty = _mm256_cmpeq_epi32(v, _mm256_set1_epi64x(int64_t(0xff8000007f800000u)));
  const __m256i bothEmpty = _mm256_and_si256(empty, _mm256_shuffle_epi32(empty, _MM_SHUFFLE(2, 3, 0, 1)));
  const __m256i eitherBad = _mm256_or_si256(notFine, _mm256_shuffle_epi32(notFine, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm256_andnot_si256(bothEmpty, _mm256_or_si256(eitherBad, disorder));
}

// Two vectors a step, so that the loads run ahead of the checks.
OV_TARGET bool canonicalExtentsVec(const Extent* e, std::size_t n) noexcept {
  __m256i bad0 = _mm256_setzero_si256(), bad1 = bad0;
  std::size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    bad0 = _mm256_or_si256(bad0, badExtents(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(e + k))));
    bad1 = _mm256_or_si256(bad1, badExtents(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(e + k + 4))));
  }
  bool ok = _mm256_testz_si256(_mm256_or_si256(bad0, bad1), _mm256_set1_epi32(-1)) != 0;
  for (; k < n; ++k) ok &= isCanonical(e[k]);
  return ok;
}

OV_TARGET bool canonicalSumsVec(const double* s, std::size_t n) noexcept {
  __m256d good = _mm256_castsi256_pd(_mm256_set1_epi32(-1));
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4)
    good = _mm256_and_pd(good, _mm256_cmp_pd(_mm256_loadu_pd(s + k), _mm256_setzero_pd(), _CMP_GE_OQ));
  bool ok = _mm256_movemask_pd(good) == 15;
  for (; k < n; ++k) ok &= s[k] >= 0.0;
  return ok;
}
struct Lanes8 : SimdX86::F32x8 {
  using N = __m256;
  using D = __m256d;
  static constexpr std::size_t kDoubleLanes = 4;
  OV_TARGET static T min(T a, T b) noexcept { return _mm256_min_ps(a, b); }
  OV_TARGET static N noNaN() noexcept { return _mm256_setzero_ps(); }
  OV_TARGET static N flagNaN(N flags, T v) noexcept {
    return _mm256_or_ps(flags, _mm256_cmp_ps(v, v, _CMP_UNORD_Q));
  }
  OV_TARGET static bool anyNaN(N flags) noexcept { return _mm256_movemask_ps(flags) != 0; }
  OV_TARGET static float lowest(T v) noexcept {
    return sse2::Lanes4::lowest(_mm_min_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1)));
  }
  OV_TARGET static float highest(T v) noexcept {
    return sse2::Lanes4::highest(_mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1)));
  }
  OV_TARGET static D loadD(const double* p) noexcept { return _mm256_loadu_pd(p); }
  OV_TARGET static void storeD(double* p, D v) noexcept { _mm256_storeu_pd(p, v); }
  template <bool Masked>
  OV_TARGET static void addSquares16(const float* x, D* q) noexcept {
    for (int h = 0; h < 2; ++h) {
      __m256 v = _mm256_loadu_ps(x + 8 * h);
      if (Masked) v = _mm256_and_ps(v, _mm256_cmp_ps(v, v, _CMP_ORD_Q));
      const D lo = _mm256_cvtps_pd(_mm256_castps256_ps128(v)),
              hi = _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
      q[2 * h] = _mm256_add_pd(q[2 * h], _mm256_mul_pd(lo, lo));
      q[2 * h + 1] = _mm256_add_pd(q[2 * h + 1], _mm256_mul_pd(hi, hi));
    }
  }
  OV_TARGET static bool anyNaN(const D* q) noexcept {
    const D u = _mm256_or_pd(
        _mm256_or_pd(_mm256_cmp_pd(q[0], q[0], _CMP_UNORD_Q), _mm256_cmp_pd(q[1], q[1], _CMP_UNORD_Q)),
        _mm256_or_pd(_mm256_cmp_pd(q[2], q[2], _CMP_UNORD_Q), _mm256_cmp_pd(q[3], q[3], _CMP_UNORD_Q)));
    return _mm256_movemask_pd(u) != 0;
  }
  // sumOfPartials, partial k in lane k % 4 of q[k / 4].
  OV_TARGET static double sumOfPartials(const D* q) noexcept {
    const D b = _mm256_add_pd(_mm256_add_pd(q[0], q[2]), _mm256_add_pd(q[1], q[3]));
    const __m128d c = _mm_add_pd(_mm256_castpd256_pd128(b), _mm256_extractf128_pd(b, 1));
    return _mm_cvtsd_f64(_mm_add_sd(c, _mm_unpackhi_pd(c, c)));
  }
};
#define OV_WIDE Lanes8
#include "tonebits/overview/Aud__OverviewKernels_x86.inc"
}  // namespace avx2

// The zero-masked forms with every lane selected are the same instructions
// as the unmasked ones, without the compiler's false alarm over their
// undefined pass-through operand.
namespace avx512 {
#define OV_TARGET TONEBITS_TARGET_AVX512
// Bound by the loads: the AVX2 checks serve.
OV_TARGET bool canonicalExtentsVec(const Extent* e, std::size_t n) noexcept {
  return avx2::canonicalExtentsVec(e, n);
}
OV_TARGET bool canonicalSumsVec(const double* s, std::size_t n) noexcept {
  return avx2::canonicalSumsVec(s, n);
}
struct Lanes16 : SimdX86::F32x16 {
  using N = __mmask16;
  using D = __m512d;
  static constexpr std::size_t kDoubleLanes = 8;
  OV_TARGET static T min(T a, T b) noexcept { return _mm512_maskz_min_ps(0xFFFF, a, b); }
  OV_TARGET static N noNaN() noexcept { return 0; }
  OV_TARGET static N flagNaN(N flags, T v) noexcept {
    return static_cast<N>(flags | _mm512_cmp_ps_mask(v, v, _CMP_UNORD_Q));
  }
  OV_TARGET static bool anyNaN(N flags) noexcept { return flags != 0; }
  OV_TARGET static float lowest(T v) noexcept {
    return avx2::Lanes8::lowest(
        _mm256_min_ps(_mm512_maskz_extractf32x8_ps(0xFF, v, 0), _mm512_maskz_extractf32x8_ps(0xFF, v, 1)));
  }
  OV_TARGET static float highest(T v) noexcept {
    return avx2::Lanes8::highest(
        _mm256_max_ps(_mm512_maskz_extractf32x8_ps(0xFF, v, 0), _mm512_maskz_extractf32x8_ps(0xFF, v, 1)));
  }
  OV_TARGET static D loadD(const double* p) noexcept { return _mm512_loadu_pd(p); }
  OV_TARGET static void storeD(double* p, D v) noexcept { _mm512_storeu_pd(p, v); }
  template <bool Masked>
  OV_TARGET static void addSquares16(const float* x, D* q) noexcept {
    __m512 v = _mm512_loadu_ps(x);
    if (Masked) v = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(v, v, _CMP_ORD_Q), v);
    const D lo = _mm512_maskz_cvtps_pd(0xFF, _mm512_maskz_extractf32x8_ps(0xFF, v, 0));
    const D hi = _mm512_maskz_cvtps_pd(0xFF, _mm512_maskz_extractf32x8_ps(0xFF, v, 1));
    q[0] = _mm512_add_pd(q[0], _mm512_mul_pd(lo, lo));
    q[1] = _mm512_add_pd(q[1], _mm512_mul_pd(hi, hi));
  }
  OV_TARGET static bool anyNaN(const D* q) noexcept {
    return (_mm512_cmp_pd_mask(q[0], q[0], _CMP_UNORD_Q) | _mm512_cmp_pd_mask(q[1], q[1], _CMP_UNORD_Q)) != 0;
  }
  // sumOfPartials, partial k in lane k % 8 of q[k / 8].
  OV_TARGET static double sumOfPartials(const D* q) noexcept {
    const D a = _mm512_add_pd(q[0], q[1]);
    const __m256d b =
        _mm256_add_pd(_mm512_maskz_extractf64x4_pd(0xFF, a, 0), _mm512_maskz_extractf64x4_pd(0xFF, a, 1));
    const __m128d c = _mm_add_pd(_mm256_castpd256_pd128(b), _mm256_extractf128_pd(b, 1));
    return _mm_cvtsd_f64(_mm_add_sd(c, _mm_unpackhi_pd(c, c)));
  }
};
#define OV_WIDE Lanes16
#include "tonebits/overview/Aud__OverviewKernels_x86.inc"
}  // namespace avx512

}  // namespace

const Loops* sse2Loops() noexcept { return &sse2::kLoops; }
const Loops* avx2Loops() noexcept { return &avx2::kLoops; }
const Loops* avx512Loops() noexcept { return &avx512::kLoops; }

}  // namespace Aud::Overview::detail

#else

namespace Aud::Overview::detail {

const Loops* sse2Loops() noexcept { return nullptr; }
const Loops* avx2Loops() noexcept { return nullptr; }
const Loops* avx512Loops() noexcept { return nullptr; }

}  // namespace Aud::Overview::detail

#endif
