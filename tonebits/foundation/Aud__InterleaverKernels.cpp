#include "tonebits/foundation/Aud__InterleaverKernels_internal.h"

#include "tonebits/foundation/Aud__Simd.h"

namespace Aud::Interleave {

// ---- references: one byte at a time, as the layout is defined ----

void splitReference(const unsigned char* src, unsigned char* const* dst, std::size_t groups,
                    unsigned channels, unsigned stride, unsigned bytes, bool swap) noexcept {
  const std::size_t groupBytes = std::size_t(channels) * stride;
  for (std::size_t g = 0; g < groups; ++g) {
    for (unsigned c = 0; c < channels; ++c) {
      const unsigned char* slot = src + g * groupBytes + std::size_t(c) * stride;
      unsigned char* out = dst[c] + g * bytes;
      if (swap) {
        for (unsigned b = 0; b < bytes; ++b) out[b] = slot[bytes - 1 - b];
      } else {
        for (unsigned b = 0; b < bytes; ++b) out[b] = slot[b];
      }
    }
  }
}

void splitAESReference(const unsigned char* src, unsigned char* const* dst, std::size_t groups,
                       unsigned channels, unsigned stride) noexcept {
  const std::size_t groupBytes = std::size_t(channels) * stride;
  for (std::size_t g = 0; g < groups; ++g) {
    for (unsigned c = 0; c < channels; ++c) {
      const unsigned char* slot = src + g * groupBytes + std::size_t(c) * stride;
      const uint32_t word =
          uint32_t(slot[0]) | uint32_t(slot[1]) << 8 | uint32_t(slot[2]) << 16 | uint32_t(slot[3]) << 24;
      const uint16_t sample = uint16_t(word >> 11);
      unsigned char* out = dst[c] + g * 2;
      out[0] = uint8_t(sample);
      out[1] = uint8_t(sample >> 8);
    }
  }
}

void joinReference(const unsigned char* const* src, unsigned char* dst, std::size_t groups, unsigned channels,
                   unsigned bytes) noexcept {
  for (std::size_t g = 0; g < groups; ++g)
    for (unsigned c = 0; c < channels; ++c)
      for (unsigned b = 0; b < bytes; ++b) dst[(g * channels + c) * bytes + b] = src[c][g * bytes + b];
}

// ---- the level's set ----

namespace {

SplitFn noSplit(unsigned, unsigned, unsigned, bool) noexcept { return nullptr; }
JoinFn noJoin(unsigned, unsigned) noexcept { return nullptr; }
SplitAnyFn noSplitAnyChannels(unsigned, unsigned, bool) noexcept { return nullptr; }
JoinAnyFn noJoinAnyChannels(unsigned) noexcept { return nullptr; }

constexpr Loops kScalar = {noSplit, noJoin, noSplitAnyChannels, noJoinAnyChannels};

}  // namespace

const Loops& scalarLoops() noexcept { return kScalar; }

const Loops& activeLoops() noexcept { return *Simd::choose(&kScalar, sse2Loops, avx2Loops, avx512Loops); }

}  // namespace Aud::Interleave
