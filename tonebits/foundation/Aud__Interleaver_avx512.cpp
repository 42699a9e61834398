// AVX-512 kernels for splitting interleaved samples, only where a
// two-register word permute beats the AVX2 shuffle networks: stereo 16-bit,
// 0.8 times memcpy of its bytes on a block in cache where the AVX2 network
// takes 1.4. Elsewhere the AVX2 kernels serve this level too.
#include <immintrin.h>

#include <array>
#include <cstdint>

#include "tonebits/foundation/Aud__InterleaverKernels_internal.h"

#define TONEBITS_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx2")))

namespace Aud::Interleave {

namespace {

// Word k of channel c is word 2k + c of the 64 in the two source registers.
template <unsigned C>
alignas(64) constexpr auto kPick = [] {
  std::array<uint16_t, 32> words{};
  for (unsigned k = 0; k < 32; ++k) words[k] = uint16_t(2 * k + C);
  return words;
}();

// 32 groups a pass; the word-at-a-time loop takes the rest.
TONEBITS_AVX512 void splitStereo16(const unsigned char* src, unsigned char* const* dst,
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

}  // namespace

SplitFn findSplitAVX512(unsigned channels, unsigned stride, unsigned bytes, bool swap) noexcept {
  return channels == 2 && layoutKey(stride, bytes, swap) == layoutKey(2, 2, false) ? splitStereo16 : nullptr;
}

}  // namespace Aud::Interleave
