// The rule for samples that are NaN or infinite wherever a level is
// measured (the loudness meter, peak meters): each such sample is counted
// and measured as 0, digital silence; every other sample is measured as it
// is. A measurement thus says what the rest of the signal is, and how many
// samples it could not take, rather than turning into an infinity or
// dropping good samples beside a bad one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tonebits/export.h"

namespace Aud {

// A NaN's or an infinity's magnitude bits are all ones in the exponent.
inline bool isNonFinite(float x) noexcept {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return (bits & 0x7FFFFFFFu) >= 0x7F800000u;
}

// How many of x[0, n) are NaN or infinite.
TONEBITS_API std::size_t countNonFinite(const float* x, std::size_t n) noexcept;

// Replaces each NaN or infinity in x[0, n) with 0; returns how many there
// were. Costs one read of x when there are none.
TONEBITS_API std::size_t silenceNonFinite(float* x, std::size_t n) noexcept;

// Copies from[0, n) into to[0, n) with each NaN or infinity as 0; returns
// how many there were.
TONEBITS_API std::size_t copySilencingNonFinite(const float* from, float* to, std::size_t n) noexcept;

}  // namespace Aud
