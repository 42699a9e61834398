// The x86 vector sets of PreciseBiquadChain's recursion: SSE2 (the x86-64
// baseline), AVX2 and AVX-512, each compiled for its level by function
// attributes so that nothing outside these functions depends on the CPU.
// None allows fused multiply-add: every product is rounded before it is
// added, as in the scalar reference.
#include "tonebits/dsp/Aud__PreciseBiquadChainLoops_internal.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include "tonebits/foundation/Aud__SimdLanes_x86_internal.h"

namespace Aud::Filter::Private {

namespace {

namespace sse2 {
#define PBC_TARGET TONEBITS_TARGET_SSE2
#define PBC_WIDE Pair
#include "tonebits/dsp/Aud__PreciseBiquadChain_x86.inc"
}  // namespace sse2

namespace avx2 {
#define PBC_TARGET TONEBITS_TARGET_AVX2
#define PBC_WIDE SimdX86::F64x4
#include "tonebits/dsp/Aud__PreciseBiquadChain_x86.inc"
}  // namespace avx2

namespace avx512 {
#define PBC_TARGET TONEBITS_TARGET_AVX512
#define PBC_WIDE SimdX86::F64x8
#include "tonebits/dsp/Aud__PreciseBiquadChain_x86.inc"
}  // namespace avx512

}  // namespace

const PreciseLoops* preciseSse2Loops() noexcept { return &sse2::kLoops; }
const PreciseLoops* preciseAvx2Loops() noexcept { return &avx2::kLoops; }
const PreciseLoops* preciseAvx512Loops() noexcept { return &avx512::kLoops; }

}  // namespace Aud::Filter::Private

#else

namespace Aud::Filter::Private {

const PreciseLoops* preciseSse2Loops() noexcept { return nullptr; }
const PreciseLoops* preciseAvx2Loops() noexcept { return nullptr; }
const PreciseLoops* preciseAvx512Loops() noexcept { return nullptr; }

}  // namespace Aud::Filter::Private

#endif
