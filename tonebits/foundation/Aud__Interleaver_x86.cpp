// The x86 kernel sets of the interleaver: SSE2 (the x86-64 baseline: word
// at a time), AVX2 (byte shuffle networks) and AVX-512 (those, and a word
// permute for stereo 16-bit), each compiled for its level by function
// attributes so that nothing outside these functions depends on the CPU.
// Which set runs is chosen per call from Aud::Simd::activeLevel().
#include "tonebits/foundation/Aud__InterleaverKernels_internal.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <utility>

#include "tonebits/foundation/Aud__SimdLanes_x86_internal.h"

namespace Aud::Interleave {

namespace {

namespace sse2 {
#define IL_TARGET TONEBITS_TARGET_SSE2
#define IL_SHUFFLES 0
SplitFn splitOfLevel(unsigned, unsigned, unsigned, bool) noexcept { return nullptr; }
#include "tonebits/foundation/Aud__Interleaver_x86.inc"
}  // namespace sse2

namespace avx2 {
#define IL_TARGET TONEBITS_TARGET_AVX2
#define IL_SHUFFLES 1
SplitFn splitOfLevel(unsigned, unsigned, unsigned, bool) noexcept { return nullptr; }
#include "tonebits/foundation/Aud__Interleaver_x86.inc"
}  // namespace avx2

namespace avx512 {
#define IL_TARGET TONEBITS_TARGET_AVX512
#define IL_SHUFFLES 1

// Stereo 16-bit by a two-register word permute: 0.8 times memcpy of its
// bytes on a block in cache, where the shuffle network takes 1.4. Every
// other layout takes the networks, as at AVX2.

// Word k of channel c is word 2k + c of the 64 in the two source registers.
template <unsigned C>
alignas(64) constexpr auto kPick = [] {
  std::array<uint16_t, 32> words{};
  for (unsigned k = 0; k < 32; ++k) words[k] = uint16_t(2 * k + C);
  return words;
}();

// 32 groups a pass; the word-at-a-time loop takes the rest.
IL_TARGET void splitStereo16(const unsigned char* src, unsigned char* const* dst,
                             std::size_t groups) noexcept {
  const __m512i left = _mm512_load_si512(kPick<0>.data()), right = _mm512_load_si512(kPick<1>.data());
  unsigned char* out[2] = {dst[0], dst[1]};
  std::size_t g = 0;
  for (; g + 32 <= groups; g += 32) {
    const __m512i a = _mm512_loadu_si512(src + 4 * g), b = _mm512_loadu_si512(src + 4 * g + 64);
    _mm512_storeu_si512(out[0] + 2 * g, _mm512_permutex2var_epi16(a, left, b));
    _mm512_storeu_si512(out[1] + 2 * g, _mm512_permutex2var_epi16(a, right, b));
  }
  unsigned char* rest[2] = {out[0] + 2 * g, out[1] + 2 * g};
  detail::splitWords<2, 2, 2, false>(src + 4 * g, rest, groups - g);
}

SplitFn splitOfLevel(unsigned channels, unsigned stride, unsigned bytes, bool swap) noexcept {
  return channels == 2 && layoutKey(stride, bytes, swap) == layoutKey(2, 2, false) ? splitStereo16 : nullptr;
}
#include "tonebits/foundation/Aud__Interleaver_x86.inc"
}  // namespace avx512

}  // namespace

const Loops* sse2Loops() noexcept { return &sse2::kLoops; }
const Loops* avx2Loops() noexcept { return &avx2::kLoops; }
const Loops* avx512Loops() noexcept { return &avx512::kLoops; }

}  // namespace Aud::Interleave

#else

namespace Aud::Interleave {

const Loops* sse2Loops() noexcept { return nullptr; }
const Loops* avx2Loops() noexcept { return nullptr; }
const Loops* avx512Loops() noexcept { return nullptr; }

}  // namespace Aud::Interleave

#endif
