// The x86 vector sets of the mixing loops: SSE2 (the x86-64 baseline), AVX2
// and AVX-512, each compiled for its level by function attributes so that
// nothing outside these functions depends on the CPU. Which set runs is
// chosen per call from Aud::Simd::activeLevel().
#include "tonebits/dsp/Aud__MixRenderLoops_internal.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include "tonebits/foundation/Aud__SimdLanes_x86_internal.h"

namespace Aud::MixRender::detail {

namespace {

// Gains of the serial ramp chain held at once: 1 KiB of stack.
constexpr std::size_t kRampChunk = 256;

namespace sse2 {
#define MIX_TARGET TONEBITS_TARGET_SSE2
#define MIX_WIDE Quad
#include "tonebits/dsp/Aud__MixRender_x86.inc"
}  // namespace sse2

namespace avx2 {
#define MIX_TARGET TONEBITS_TARGET_AVX2
struct Lanes8 : SimdX86::F32x8 {
  MIX_TARGET static __m128 narrow(T v) noexcept {
    return _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  }
};
#define MIX_WIDE Lanes8
#include "tonebits/dsp/Aud__MixRender_x86.inc"
}  // namespace avx2

namespace avx512 {
#define MIX_TARGET TONEBITS_TARGET_AVX512
struct Lanes16 : SimdX86::F32x16 {
  MIX_TARGET static __m128 narrow(T v) noexcept {
    const __m128 low =
        _mm_max_ps(_mm512_maskz_extractf32x4_ps(0xF, v, 0), _mm512_maskz_extractf32x4_ps(0xF, v, 1));
    const __m128 high =
        _mm_max_ps(_mm512_maskz_extractf32x4_ps(0xF, v, 2), _mm512_maskz_extractf32x4_ps(0xF, v, 3));
    return _mm_max_ps(low, high);
  }
};
#define MIX_WIDE Lanes16
#include "tonebits/dsp/Aud__MixRender_x86.inc"
}  // namespace avx512

}  // namespace

const Loops* sse2Loops() noexcept { return &sse2::kLoops; }
const Loops* avx2Loops() noexcept { return &avx2::kLoops; }
const Loops* avx512Loops() noexcept { return &avx512::kLoops; }

}  // namespace Aud::MixRender::detail

#else

namespace Aud::MixRender::detail {

const Loops* sse2Loops() noexcept { return nullptr; }
const Loops* avx2Loops() noexcept { return nullptr; }
const Loops* avx512Loops() noexcept { return nullptr; }

}  // namespace Aud::MixRender::detail

#endif
