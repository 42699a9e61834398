// The resampler's filter: a Kaiser-windowed sinc designed in double when
// the resampler is configured. Internal to the library.
#pragma once

#include <cstddef>

#include "tonebits/resampling/Aud__Resampler.h"

namespace Aud::Resampling::detail {

struct FilterDesign {
  unsigned taps = 0;    // a multiple of 8
  double cutoff = 0.0;  // cycles per input frame
  double beta = 0.0;
};

// The filter of a quality level when the lowest output rate is
// rateFraction (at most 1) of the input rate.
FilterDesign designFor(eQuality quality, double rateFraction) noexcept;

// The two-stage engine's polyphase stage, after a first stage that applied
// designFor(quality, rateFraction) and raised the rate by factor: in frames
// of the first stage's output, flat over the same passband and rejecting the
// first stage's images, which begin at one frame's rate minus the stopband.
FilterDesign designSecondFor(eQuality quality, double rateFraction, unsigned factor) noexcept;

// The row for an output whose time is phase (in [0, 1]) past a whole
// input frame i: row[j] = g(j - taps / 2 + 1 - phase), the weight of input
// frame i - taps / 2 + 1 + j; g(u), u in input frames from the output's
// time, is zero for |u| >= taps / 2.
void fillRow(double* row, const FilterDesign& design, double phase) noexcept;

}  // namespace Aud::Resampling::detail
