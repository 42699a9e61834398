// Overview extents as the small integers of a peaks data file (version 2:
// per pixel, per channel, the minimum then the maximum, 8 or 16 bits).
//
// quantise(x, bits) = round(x x 2^(bits - 1)), halves away from zero,
// clamped to [-2^(bits - 1), 2^(bits - 1) - 1]. The library reads a 16-bit
// sample v as v x 2^-15 (Aud__SampleConversion.h), so 16-bit extents of
// 16-bit audio give back the samples' own values exactly, and 8-bit audio
// at 8 bits likewise (v x 2^-7). NaN gives 0, +inf the top, -inf the
// bottom; -0.0 gives 0. An empty extent (kEmpty) gives {0, 0}, since the
// file has no empty pixel.
//
// A resolution that is neither e8Bit nor e16Bit is reported through the
// host's fatal report and gives 0. No state: any thread may call.
#pragma once

#include <cstdint>

#include "tonebits/export.h"
#include "tonebits/overview/Aud__WaveformOverview.h"

namespace Aud::Overview {

enum eResolution : int32_t { e8Bit = 8, e16Bit = 16 };

struct Quantised {
  int16_t min = 0;
  int16_t max = 0;
};

TONEBITS_API int16_t quantise(float x, eResolution bits) noexcept;
TONEBITS_API Quantised quantise(Extent e, eResolution bits) noexcept;

}  // namespace Aud::Overview
