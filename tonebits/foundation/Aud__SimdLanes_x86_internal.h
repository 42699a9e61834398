// The arithmetic lanes of the x86 kernels: one struct per vector of floats
// or doubles and instruction-set level, with the operations every kernel
// family shares. A family's .inc body takes one of these as its vector type,
// or a struct derived from one that adds what only that family needs.
// Internal to the library.
//
// Each operation is the one instruction its name says, with nothing fused:
// mul rounds its products before any add sees them, as the scalar
// references do.
#pragma once

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstddef>

// The one spelling of each level's instruction sets, for every function a
// kernel family compiles for that level (lambdas too: they do not take the
// attribute of the function around them). Each names exactly what
// Aud::Simd::supportedLevel() checks before it offers the level, so that a
// function of one level can always be inlined into another of the same
// level. SSE2 is the x86-64 baseline and needs no attribute. FMA is there
// only because the CPUs have it: -ffp-contract=off keeps the compiler from
// fusing a product into a sum, and no kernel asks for a fused operation.
#define TONEBITS_TARGET_SSE2
#define TONEBITS_TARGET_AVX2 __attribute__((target("avx2,fma")))
#define TONEBITS_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx2,fma")))

namespace Aud::SimdX86 {

#define TB_FN TONEBITS_TARGET_SSE2 static inline
struct F32x4 {
  using T = __m128;
  static constexpr std::size_t kLanes = 4;
  TB_FN T load(const float* p) noexcept { return _mm_loadu_ps(p); }
  TB_FN void store(float* p, T v) noexcept { _mm_storeu_ps(p, v); }
  TB_FN T set1(float v) noexcept { return _mm_set1_ps(v); }
  TB_FN T zero() noexcept { return _mm_setzero_ps(); }
  TB_FN T mul(T a, T b) noexcept { return _mm_mul_ps(a, b); }
  TB_FN T add(T a, T b) noexcept { return _mm_add_ps(a, b); }
  TB_FN T max(T a, T b) noexcept { return _mm_max_ps(a, b); }
  // |x| > peak ? |x| : peak, per lane: MAXPS returns its second operand
  // unless the first is strictly greater, so a NaN on either side leaves
  // the peak as it was, as the scalar comparison does.
  TB_FN T absMax(T x, T peak) noexcept {
    return _mm_max_ps(_mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))), peak);
  }
};

struct F64x2 {
  using T = __m128d;
  static constexpr std::size_t kLanes = 2;
  TB_FN T load(const double* p) noexcept { return _mm_loadu_pd(p); }
  TB_FN void store(double* p, T v) noexcept { _mm_storeu_pd(p, v); }
  TB_FN T set1(double v) noexcept { return _mm_set1_pd(v); }
  TB_FN T mul(T a, T b) noexcept { return _mm_mul_pd(a, b); }
  TB_FN T add(T a, T b) noexcept { return _mm_add_pd(a, b); }
  TB_FN T sub(T a, T b) noexcept { return _mm_sub_pd(a, b); }
};
#undef TB_FN

#define TB_FN TONEBITS_TARGET_AVX2 static inline
struct F32x8 {
  using T = __m256;
  static constexpr std::size_t kLanes = 8;
  TB_FN T load(const float* p) noexcept { return _mm256_loadu_ps(p); }
  TB_FN void store(float* p, T v) noexcept { _mm256_storeu_ps(p, v); }
  TB_FN T set1(float v) noexcept { return _mm256_set1_ps(v); }
  TB_FN T zero() noexcept { return _mm256_setzero_ps(); }
  TB_FN T mul(T a, T b) noexcept { return _mm256_mul_ps(a, b); }
  TB_FN T add(T a, T b) noexcept { return _mm256_add_ps(a, b); }
  TB_FN T max(T a, T b) noexcept { return _mm256_max_ps(a, b); }
  TB_FN T absMax(T x, T peak) noexcept {
    return _mm256_max_ps(_mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF))), peak);
  }
};

struct F64x4 {
  using T = __m256d;
  static constexpr std::size_t kLanes = 4;
  TB_FN T load(const double* p) noexcept { return _mm256_loadu_pd(p); }
  TB_FN void store(double* p, T v) noexcept { _mm256_storeu_pd(p, v); }
  TB_FN T set1(double v) noexcept { return _mm256_set1_pd(v); }
  TB_FN T mul(T a, T b) noexcept { return _mm256_mul_pd(a, b); }
  TB_FN T add(T a, T b) noexcept { return _mm256_add_pd(a, b); }
  TB_FN T sub(T a, T b) noexcept { return _mm256_sub_pd(a, b); }
};
#undef TB_FN

// The zero-masked forms with every lane selected are the same instructions
// as the unmasked ones, without the compiler's false alarm over their
// undefined pass-through operand.
#define TB_FN TONEBITS_TARGET_AVX512 static inline
struct F32x16 {
  using T = __m512;
  static constexpr std::size_t kLanes = 16;
  TB_FN T load(const float* p) noexcept { return _mm512_loadu_ps(p); }
  TB_FN void store(float* p, T v) noexcept { _mm512_storeu_ps(p, v); }
  TB_FN T set1(float v) noexcept { return _mm512_set1_ps(v); }
  TB_FN T zero() noexcept { return _mm512_setzero_ps(); }
  TB_FN T mul(T a, T b) noexcept { return _mm512_mul_ps(a, b); }
  TB_FN T add(T a, T b) noexcept { return _mm512_add_ps(a, b); }
  TB_FN T max(T a, T b) noexcept { return _mm512_maskz_max_ps(0xFFFF, a, b); }
  TB_FN T absMax(T x, T peak) noexcept {
    return max(_mm512_and_ps(x, _mm512_castsi512_ps(_mm512_set1_epi32(0x7FFFFFFF))), peak);
  }
};

struct F64x8 {
  using T = __m512d;
  static constexpr std::size_t kLanes = 8;
  TB_FN T load(const double* p) noexcept { return _mm512_loadu_pd(p); }
  TB_FN void store(double* p, T v) noexcept { _mm512_storeu_pd(p, v); }
  TB_FN T set1(double v) noexcept { return _mm512_set1_pd(v); }
  TB_FN T mul(T a, T b) noexcept { return _mm512_mul_pd(a, b); }
  TB_FN T add(T a, T b) noexcept { return _mm512_add_pd(a, b); }
  TB_FN T sub(T a, T b) noexcept { return _mm512_sub_pd(a, b); }
};
#undef TB_FN

}  // namespace Aud::SimdX86

#endif
