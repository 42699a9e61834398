// The weight of each channel in a loudness sum: 1.0 for the front
// channels (left, right, centre and the inner fronts), 1.41 for the
// surrounds (side and back, azimuth 60 degrees and beyond, and back
// centre), 0.0 for the low-frequency effects channel, which is not
// measured, and 1.0 for the height channels and any channel a layout does
// not name.
//
// A layout comes from a speaker mask where the source names its channels,
// whatever container it came in (bit k is the speaker of bit k of the WAVE
// channel mask, dwChannelMask; the set bits name the channels in order,
// lowest bit first), or from the usual order for the channel count
// otherwise:
//   1 centre; 2 L R; 3 L R C; 4 L R Ls Rs; 5 L R C Ls Rs;
//   6 L R C LFE Ls Rs; 7 L R C LFE Cs Ls Rs; 8 L R C LFE Lb Rb Ls Rs;
//   more: as 8, then 1.0 each.
// The caller may then set any weight it likes (weights are not checked
// beyond being finite and not negative when the meter is configured).
//
// Pure functions: any thread.
#pragma once

#include <array>
#include <cstdint>

#include "tonebits/export.h"

namespace Aud::Loudness {

constexpr unsigned kMaxChannels = 1024;  // what a file holds

struct ChannelWeights {
  unsigned channels = 0;  // a meter takes 1 to kMaxChannels
  std::array<double, kMaxChannels> weight{};
};

// The usual order for channels. A count above kMaxChannels is kept, with
// weights for the first kMaxChannels only, so that a meter refuses it
// rather than measure part of the programme.
TONEBITS_API ChannelWeights defaultWeights(unsigned channels) noexcept;
// From a speaker mask, numbered as the WAVE channel mask is whatever the
// container; a mask of 0 gives the usual order. Channels beyond the mask's
// set bits weigh 1.0.
TONEBITS_API ChannelWeights weightsFromChannelMask(unsigned channels, uint32_t mask) noexcept;

}  // namespace Aud::Loudness
