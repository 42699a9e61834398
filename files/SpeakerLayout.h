// The loudness weight of each channel of a file, from the speaker positions
// its container states.
//
// A file that states its layout (a WAVE channel mask, a CAF layout, the
// positions libsndfile reports) has each channel weighed as that speaker
// alone, so an order other than the usual one is weighed as stated; a file
// that states none is weighed in the usual order for its channel count.
// Channels past the meter's 24 keep weight 1.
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
