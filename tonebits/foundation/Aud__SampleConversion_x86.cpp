// The x86 block conversions: SSE2 (the x86-64 baseline), AVX2 and AVX-512,
// each the body of Aud__SampleConversion_x86.inc compiled for its level by
// function attributes, so that nothing outside these functions depends on
// the CPU.
#include "tonebits/foundation/Aud__SampleConversion_internal.h"

#if defined(__x86_64__) || defined(__i386__)

#include "tonebits/foundation/Aud__Simd_x86_internal.h"

namespace Aud::detail {

namespace {

namespace sse2 {
using V = SimdX86::Sse2;
#define CONV_TARGET TONEBITS_TARGET_SSE2
#include "tonebits/foundation/Aud__SampleConversion_x86.inc"
}  // namespace sse2

namespace avx2 {
using V = SimdX86::Avx2;
#define CONV_TARGET TONEBITS_TARGET_AVX2
#include "tonebits/foundation/Aud__SampleConversion_x86.inc"
}  // namespace avx2

namespace avx512 {
using V = SimdX86::Avx512;
#define CONV_TARGET TONEBITS_TARGET_AVX512
#include "tonebits/foundation/Aud__SampleConversion_x86.inc"
}  // namespace avx512

}  // namespace

const Loops* sse2Loops() noexcept { return &sse2::kLoops; }
const Loops* avx2Loops() noexcept { return &avx2::kLoops; }
const Loops* avx512Loops() noexcept { return &avx512::kLoops; }

}  // namespace Aud::detail

#else

namespace Aud::detail {

const Loops* sse2Loops() noexcept { return nullptr; }
const Loops* avx2Loops() noexcept { return nullptr; }
const Loops* avx512Loops() noexcept { return nullptr; }

}  // namespace Aud::detail

#endif
