// The x86 vector sets of PreciseBiquadChain's recursion: SSE2 (the x86-64
// baseline), AVX2 and AVX-512, each compiled for its level by function
// attributes so that nothing outside these functions depends on the CPU.
// None allows fused multiply-add: every product is rounded before it is
// added, as in the scalar reference.
#include "tonebits/dsp/Aud__PreciseBiquadChainLoops_internal.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

namespace Aud::Filter::Private {

namespace {

namespace sse2 {
#define PBC_TARGET
#define PBC_WIDE Pair
#include "tonebits/dsp/Aud__PreciseBiquadChain_x86.inc"
}  // namespace sse2

namespace avx2 {
#define PBC_TARGET __attribute__((target("avx2")))
struct Lanes4 {
  using T = __m256d;
  static constexpr std::size_t kLanes = 4;
  PBC_TARGET static T load(const double* p) noexcept { return _mm256_loadu_pd(p); }
  PBC_TARGET static void store(double* p, T v) noexcept { _mm256_storeu_pd(p, v); }
  PBC_TARGET static T set1(double v) noexcept { return _mm256_set1_pd(v); }
  PBC_TARGET static T mul(T a, T b) noexcept { return _mm256_mul_pd(a, b); }
  PBC_TARGET static T add(T a, T b) noexcept { return _mm256_add_pd(a, b); }
  PBC_TARGET static T sub(T a, T b) noexcept { return _mm256_sub_pd(a, b); }
};
#define PBC_WIDE Lanes4
#include "tonebits/dsp/Aud__PreciseBiquadChain_x86.inc"
}  // namespace avx2

namespace avx512 {
#define PBC_TARGET __attribute__((target("avx512f,avx2")))
struct Lanes8 {
  using T = __m512d;
  static constexpr std::size_t kLanes = 8;
  PBC_TARGET static T load(const double* p) noexcept { return _mm512_loadu_pd(p); }
  PBC_TARGET static void store(double* p, T v) noexcept { _mm512_storeu_pd(p, v); }
  PBC_TARGET static T set1(double v) noexcept { return _mm512_set1_pd(v); }
  PBC_TARGET static T mul(T a, T b) noexcept { return _mm512_mul_pd(a, b); }
  PBC_TARGET static T add(T a, T b) noexcept { return _mm512_add_pd(a, b); }
  PBC_TARGET static T sub(T a, T b) noexcept { return _mm512_sub_pd(a, b); }
};
#define PBC_WIDE Lanes8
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
