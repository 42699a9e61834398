// The x86 sets of the biquad block engine: SSE2 (the x86-64 baseline: one
// channel, or up to four in lanes), AVX2 (the three-operand forms save a
// copy per operation, and eight channels fit the lanes) and AVX-512 (the
// AVX2 body for that level), each compiled for its level by function
// attributes so that nothing outside these functions depends on the CPU.
// Which set runs is chosen per call from Aud::Simd::activeLevel().
#include "tonebits/dsp/Aud__BiquadCascadeLoops_internal.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstring>
#include <utility>

#include "tonebits/foundation/Aud__SimdLanes_x86_internal.h"

namespace Aud::Filter::Private {

namespace {

// Lanes of floats, one channel each. A vector is only ever operated on by
// the functions of a level whose instruction set holds it.
typedef float Float4 __attribute__((vector_size(16)));
typedef float Float8 __attribute__((vector_size(32)));

template <class V>
struct Lanes {
  static constexpr unsigned kCount = sizeof(V) / sizeof(float);
};

// Frames per gather/scatter chunk of the lane paths.
constexpr std::ptrdiff_t kChunkFrames = 256;

namespace sse2 {
#define BQ_TARGET TONEBITS_TARGET_SSE2
#define BQ_EIGHT 0
#define TB_INLINE BQ_TARGET __attribute__((always_inline)) inline
#define TB_VEX 0
#include "tonebits/dsp/Aud__BiquadArithmetic.inl"
#include "tonebits/dsp/Aud__BiquadCascade_x86.inc"
#undef TB_INLINE
#undef TB_VEX
}  // namespace sse2

namespace avx2 {
#define BQ_TARGET TONEBITS_TARGET_AVX2
#define BQ_EIGHT 1
#define TB_INLINE BQ_TARGET __attribute__((always_inline)) inline
#define TB_VEX 1
#include "tonebits/dsp/Aud__BiquadArithmetic.inl"
#include "tonebits/dsp/Aud__BiquadCascade_x86.inc"
#undef TB_INLINE
#undef TB_VEX
}  // namespace avx2

namespace avx512 {
#define BQ_TARGET TONEBITS_TARGET_AVX512
#define BQ_EIGHT 1
#define TB_INLINE BQ_TARGET __attribute__((always_inline)) inline
#define TB_VEX 1
#include "tonebits/dsp/Aud__BiquadArithmetic.inl"
#include "tonebits/dsp/Aud__BiquadCascade_x86.inc"
#undef TB_INLINE
#undef TB_VEX
}  // namespace avx512

}  // namespace

const CascadeLoops* cascadeSse2Loops() noexcept { return &sse2::kLoops; }
const CascadeLoops* cascadeAvx2Loops() noexcept { return &avx2::kLoops; }
const CascadeLoops* cascadeAvx512Loops() noexcept { return &avx512::kLoops; }

}  // namespace Aud::Filter::Private

#else

namespace Aud::Filter::Private {

const CascadeLoops* cascadeSse2Loops() noexcept { return nullptr; }
const CascadeLoops* cascadeAvx2Loops() noexcept { return nullptr; }
const CascadeLoops* cascadeAvx512Loops() noexcept { return nullptr; }

}  // namespace Aud::Filter::Private

#endif
