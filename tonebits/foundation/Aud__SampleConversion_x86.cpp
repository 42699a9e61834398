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

const ConversionKernels* sse2Kernels() noexcept { return &sse2::kKernels; }
const ConversionKernels* avx2Kernels() noexcept { return &avx2::kKernels; }
const ConversionKernels* avx512Kernels() noexcept { return &avx512::kKernels; }

}  // namespace Aud::detail

#else

namespace Aud::detail {

const ConversionKernels* sse2Kernels() noexcept { return nullptr; }
const ConversionKernels* avx2Kernels() noexcept { return nullptr; }
const ConversionKernels* avx512Kernels() noexcept { return nullptr; }

}  // namespace Aud::detail

#endif
