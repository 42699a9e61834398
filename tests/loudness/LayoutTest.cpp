#include "tonebits/loudness/Aud__LoudnessLayout.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

std::string weightsText(const Aud::Loudness::ChannelWeights& w) {
  std::ostringstream out;
  for (unsigned c = 0; c < std::min(w.channels, Aud::Loudness::kMaxChannels); ++c)
    out << (c ? " " : "") << w.weight[c];
  return out.str();
}

TEST(Layout, WeightsFromTheMaskOrTheUsualOrder) {
  const struct {
    unsigned channels;
    uint32_t mask;
    const char* weights;
  } rows[] = {
      {1, 0, "1"},
      {2, 0, "1 1"},
      {4, 0, "1 1 1.41 1.41"},
      {5, 0, "1 1 1 1.41 1.41"},
      {6, 0, "1 1 1 0 1.41 1.41"},
      {7, 0, "1 1 1 0 1.41 1.41 1.41"},
      {8, 0, "1 1 1 0 1.41 1.41 1.41 1.41"},
      {10, 0, "1 1 1 0 1.41 1.41 1.41 1.41 1 1"},
      {6, 0x60F, "1 1 1 0 1.41 1.41"},  // 5.1 with side surrounds
      {4, 0x10C, "1 0 1.41 1"},         // C LFE BC, then one the mask leaves unnamed
      {3, 0x2A00, "1.41 1 1"},          // SR, TC, TFC
      {2, 0xC0, "1 1"},                 // the inner fronts
  };
  for (const auto& r : rows)
    EXPECT_EQ(weightsText(Aud::Loudness::weightsFromChannelMask(r.channels, r.mask)), r.weights)
        << r.channels << " channels, mask 0x" << std::hex << r.mask;
}

}  // namespace
