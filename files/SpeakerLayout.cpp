#include "files/SpeakerLayout.h"

#include <sndfile.h>

#include <algorithm>
#include <vector>

#include "files/SoundFile.h"

namespace tonebits::files {

namespace {

// 7.1: the widest channel count with a usual order.
constexpr unsigned kLargestUsualLayout = 8;

// The WAVE speaker bit of each stated position, -1 where none applies.
int speakerBit(int position) {
  switch (position) {
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT: return 0;
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT: return 1;
    case SF_CHANNEL_MAP_MONO:
    case SF_CHANNEL_MAP_CENTER:
    case SF_CHANNEL_MAP_FRONT_CENTER: return 2;
    case SF_CHANNEL_MAP_LFE: return 3;
    case SF_CHANNEL_MAP_REAR_LEFT: return 4;
    case SF_CHANNEL_MAP_REAR_RIGHT: return 5;
    case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER: return 6;
    case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER: return 7;
    case SF_CHANNEL_MAP_REAR_CENTER: return 8;
    case SF_CHANNEL_MAP_SIDE_LEFT: return 9;
    case SF_CHANNEL_MAP_SIDE_RIGHT: return 10;
    case SF_CHANNEL_MAP_TOP_CENTER: return 11;
    case SF_CHANNEL_MAP_TOP_FRONT_LEFT: return 12;
    case SF_CHANNEL_MAP_TOP_FRONT_CENTER: return 13;
    case SF_CHANNEL_MAP_TOP_FRONT_RIGHT: return 14;
    case SF_CHANNEL_MAP_TOP_REAR_LEFT: return 15;
    case SF_CHANNEL_MAP_TOP_REAR_CENTER: return 16;
    case SF_CHANNEL_MAP_TOP_REAR_RIGHT: return 17;
    default: return -1;
  }
}

}  // namespace

std::vector<int> frontPairLayout() { return {SF_CHANNEL_MAP_FRONT_LEFT, SF_CHANNEL_MAP_FRONT_RIGHT}; }

Aud::Loudness::ChannelWeights channelWeights(const InputFile& file) {
  const std::vector<int> positions = file.channelMap();
  Aud::Loudness::ChannelWeights w = Aud::Loudness::defaultWeights(file.channels());
  if (positions.empty() && file.channels() > kLargestUsualLayout)
    std::fill(w.weight.begin(), w.weight.begin() + std::min(file.channels(), Aud::Loudness::kMaxChannels),
              1.0);
  if (positions.empty()) return w;
  // Each position weighs what the library's rule gives that speaker alone,
  // so that a stated order other than the usual one is weighed as stated.
  for (std::size_t c = 0; c < positions.size() && c < Aud::Loudness::kMaxChannels; ++c) {
    const int bit = speakerBit(positions[c]);
    w.weight[c] = bit < 0 ? 1.0 : Aud::Loudness::weightsFromChannelMask(1, 1u << bit).weight[0];
  }
  return w;
}

}  // namespace tonebits::files
