// The x86 vector sets of the FFT passes: SSE2 (the x86-64 baseline), AVX2
// and AVX-512, each compiled for its level by function attributes so that
// nothing outside these functions depends on the CPU.
#include "tonebits/dsp/Aud__FftLoops_internal.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include "tonebits/foundation/Aud__SimdLanes_x86_internal.h"

namespace Aud::Fft::detail {

namespace {

namespace sse2 {
#define FFT_TARGET TONEBITS_TARGET_SSE2
#define FFT_WIDE SimdX86::F64x2
#define FFT_NARROW SimdX86::F64x2
#include "tonebits/dsp/Aud__Fft_x86.inc"
}  // namespace sse2

namespace avx2 {
#define FFT_TARGET TONEBITS_TARGET_AVX2
#define FFT_WIDE SimdX86::F64x4
#define FFT_NARROW SimdX86::F64x4
#include "tonebits/dsp/Aud__Fft_x86.inc"
}  // namespace avx2

namespace avx512 {
#define FFT_TARGET TONEBITS_TARGET_AVX512
#define FFT_WIDE SimdX86::F64x8
#define FFT_NARROW SimdX86::F64x4
#include "tonebits/dsp/Aud__Fft_x86.inc"
}  // namespace avx512

}  // namespace

const Loops* sse2Loops() noexcept { return &sse2::kLoops; }
const Loops* avx2Loops() noexcept { return &avx2::kLoops; }
const Loops* avx512Loops() noexcept { return &avx512::kLoops; }

}  // namespace Aud::Fft::detail

#else

namespace Aud::Fft::detail {

const Loops* sse2Loops() noexcept { return nullptr; }
const Loops* avx2Loops() noexcept { return nullptr; }
const Loops* avx512Loops() noexcept { return nullptr; }

}  // namespace Aud::Fft::detail

#endif
