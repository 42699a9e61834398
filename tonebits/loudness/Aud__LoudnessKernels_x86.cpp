// The x86 vector sets of the loudness loops: SSE2 (the x86-64 baseline),
// AVX2 and AVX-512, each compiled for its level by function attributes so
// that nothing outside these functions depends on the CPU. Which set runs is
// chosen per call from Aud::Simd::activeLevel().
#include "tonebits/loudness/Aud__LoudnessKernels_internal.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include "tonebits/foundation/Aud__SimdLanes_x86_internal.h"

#include <algorithm>

namespace Aud::Loudness::detail {

namespace {

namespace sse2 {
#define LOUD_TARGET TONEBITS_TARGET_SSE2
#define LOUD_DOUBLES Pair
#define LOUD_FLOATS Quad
#include "tonebits/loudness/Aud__LoudnessKernels_x86.inc"
}  // namespace sse2

namespace avx2 {
#define LOUD_TARGET TONEBITS_TARGET_AVX2
struct Lanes4d : SimdX86::F64x4 {
  LOUD_TARGET static T gather(const float* const* x, std::size_t i) noexcept {
    return _mm256_cvtps_pd(_mm_set_ps(x[3][i], x[2][i], x[1][i], x[0][i]));
  }
};
struct Lanes8f : SimdX86::F32x8 {
  using I = __m256i;
  LOUD_TARGET static float reduce(T v) noexcept {
    const __m128 m = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, m);
    return std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
  }
  LOUD_TARGET static I loadBits(const float* p) noexcept {
    return _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                            _mm256_set1_epi32(0x7FFFFFFF));
  }
  LOUD_TARGET static I setBits(uint32_t v) noexcept { return _mm256_set1_epi32(static_cast<int>(v)); }
  LOUD_TARGET static I maxBits(I a, I b) noexcept { return _mm256_max_epi32(a, b); }
  LOUD_TARGET static uint32_t reduceBits(I v) noexcept {
    alignas(32) uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
    return *std::max_element(lanes, lanes + 8);
  }
};
#define LOUD_DOUBLES Lanes4d
#define LOUD_FLOATS Lanes8f
#include "tonebits/loudness/Aud__LoudnessKernels_x86.inc"
}  // namespace avx2

namespace avx512 {
#define LOUD_TARGET TONEBITS_TARGET_AVX512
// The zero-masked forms with every lane selected: the same instructions,
// without the compiler's false alarm over the unmasked forms' undefined
// pass-through operand.
struct Lanes8d : SimdX86::F64x8 {
  LOUD_TARGET static T gather(const float* const* x, std::size_t i) noexcept {
    return _mm512_maskz_cvtps_pd(
        0xFF, _mm256_set_ps(x[7][i], x[6][i], x[5][i], x[4][i], x[3][i], x[2][i], x[1][i], x[0][i]));
  }
};
struct Lanes16f : SimdX86::F32x16 {
  using I = __m512i;
  LOUD_TARGET static float reduce(T v) noexcept {
    alignas(64) float lanes[16];
    _mm512_store_ps(lanes, v);
    return *std::max_element(lanes, lanes + 16);
  }
  LOUD_TARGET static I loadBits(const float* p) noexcept {
    return _mm512_and_si512(_mm512_loadu_si512(p), _mm512_set1_epi32(0x7FFFFFFF));
  }
  LOUD_TARGET static I setBits(uint32_t v) noexcept { return _mm512_set1_epi32(static_cast<int>(v)); }
  LOUD_TARGET static I maxBits(I a, I b) noexcept { return _mm512_maskz_max_epi32(0xFFFF, a, b); }
  LOUD_TARGET static uint32_t reduceBits(I v) noexcept {
    alignas(64) uint32_t lanes[16];
    _mm512_store_si512(lanes, v);
    return *std::max_element(lanes, lanes + 16);
  }
};
#define LOUD_DOUBLES Lanes8d
#define LOUD_FLOATS Lanes16f
#include "tonebits/loudness/Aud__LoudnessKernels_x86.inc"
}  // namespace avx512

}  // namespace

const Loops* sse2Loops() noexcept { return &sse2::kLoops; }
const Loops* avx2Loops() noexcept { return &avx2::kLoops; }
const Loops* avx512Loops() noexcept { return &avx512::kLoops; }

}  // namespace Aud::Loudness::detail

#else

namespace Aud::Loudness::detail {

const Loops* sse2Loops() noexcept { return nullptr; }
const Loops* avx2Loops() noexcept { return nullptr; }
const Loops* avx512Loops() noexcept { return nullptr; }

}  // namespace Aud::Loudness::detail

#endif
