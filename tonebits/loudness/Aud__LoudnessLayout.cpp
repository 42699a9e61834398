#include "tonebits/loudness/Aud__LoudnessLayout.h"

#include <algorithm>

namespace Aud::Loudness {

namespace {

constexpr double kFront = 1.0;
constexpr double kSurround = 1.41;
constexpr double kEffects = 0.0;

// The weight of each WAVE speaker bit: front left, front right, front
// centre, LFE, back left, back right, front left and right of centre, back
// centre, side left, side right, then the six height positions.
constexpr std::array<double, 18> kBitWeight = {kFront, kFront, kFront,    kEffects,  kSurround, kSurround,
                                               kFront, kFront, kSurround, kSurround, kSurround, kFront,
                                               kFront, kFront, kFront,    kFront,    kFront,    kFront};

// The usual masks for one to eight channels.
constexpr std::array<uint32_t, 9> kUsualMask = {0x0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};

}  // namespace

ChannelWeights weightsFromChannelMask(unsigned channels, uint32_t mask) noexcept {
  ChannelWeights w;
  w.channels = channels;
  const unsigned held = std::min(channels, kMaxChannels);
  if (mask == 0) mask = kUsualMask[std::min<unsigned>(held, 8)];
  unsigned c = 0;
  for (unsigned bit = 0; bit < kBitWeight.size() && c < held; ++bit)
    if (mask & (1u << bit)) w.weight[c++] = kBitWeight[bit];
  for (; c < held; ++c) w.weight[c] = kFront;
  return w;
}

ChannelWeights defaultWeights(unsigned channels) noexcept { return weightsFromChannelMask(channels, 0); }

}  // namespace Aud::Loudness
