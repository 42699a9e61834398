// The loudness weight of each channel of a file, from the speaker positions
// its container states.
//
// A file that states its layout (a WAVE channel mask, a CAF layout, the
// positions libsndfile reports) has each channel weighed as that speaker
// alone, so an order other than the usual one is weighed as stated; a file
// that states none is weighed in the usual order for its channel count, up
// to 8 (7.1). More channels and no stated layout are discrete tracks, not a
// speaker layout: every one weighs 1.0, none is taken for a low-frequency
// effects channel (which the usual order of 9 or more would make the
// fourth) or a surround. A stated layout weighs each channel it names as
// that speaker, LFE excluded, and any channel past its names 1.0.
#pragma once

#include <vector>

#include "tonebits/loudness/Aud__LoudnessLayout.h"

namespace tonebits::files {

class InputFile;

// Speaker positions are numbered as libsndfile numbers them; these are the
// ones the layer writes itself.
std::vector<int> frontPairLayout();  // front left, front right

Aud::Loudness::ChannelWeights channelWeights(const InputFile& file);

}  // namespace tonebits::files
