// The x86 peak scans: SSE2 (the x86-64 baseline), AVX2 and AVX-512, each the
// body of Aud__SamplePeak_x86.inc compiled for its level by function
// attributes.
#include "tonebits/metering/Aud__SamplePeak_internal.h"

#if defined(__x86_64__) || defined(__i386__)

#include "tonebits/foundation/Aud__SampleConversion.h"
#include "tonebits/foundation/Aud__Simd_x86_internal.h"

namespace Aud::Private::PeakScan {

namespace {

namespace sse2 {
using V = SimdX86::Sse2;
#define PEAK_TARGET TONEBITS_TARGET_SSE2
#include "tonebits/metering/Aud__SamplePeak_x86.inc"
}  // namespace sse2

namespace avx2 {
using V = SimdX86::Avx2;
#define PEAK_TARGET TONEBITS_TARGET_AVX2
#include "tonebits/metering/Aud__SamplePeak_x86.inc"
}  // namespace avx2

namespace avx512 {
using V = SimdX86::Avx512;
#define PEAK_TARGET TONEBITS_TARGET_AVX512
#include "tonebits/metering/Aud__SamplePeak_x86.inc"
}  // namespace avx512

}  // namespace

PeakFn sse2Peak() noexcept { return sse2::peak; }
PeakFn avx2Peak() noexcept { return avx2::peak; }
PeakFn avx512Peak() noexcept { return avx512::peak; }

}  // namespace Aud::Private::PeakScan

#else

namespace Aud::Private::PeakScan {

PeakFn sse2Peak() noexcept { return nullptr; }
PeakFn avx2Peak() noexcept { return nullptr; }
PeakFn avx512Peak() noexcept { return nullptr; }

}  // namespace Aud::Private::PeakScan

#endif
