// The automatic container: WAVE while its 32-bit RIFF size can hold the file,
// RF64 beyond. A WAVE header (RIFF form, extensible fmt, fact, data header)
// takes at least 60 bytes of the RIFF size, so any choice of WAVE near the
// edge must leave them room.
#include <gtest/gtest.h>

#include <cstdint>

#include "files/SoundFile.h"

namespace {

using tonebits::files::chooseContainer;
using tonebits::files::Container;

TEST(ContainerChoice, WaveOnlyWhereItsRiffSizeHoldsTheFile) {
  constexpr uint64_t kMaxRiff = 0xFFFFFFFFull;
  constexpr uint64_t kWaveHeader = 60;
  for (const uint64_t other : {uint64_t{0}, uint64_t{610}}) {
    for (const uint64_t under : {0, 1, 2, 40, 59, 60, 61, 100, 511, 512, 513, 1068, 1200, 4096}) {
      const uint64_t data = kMaxRiff - under;
      const Container c = chooseContainer(Container::Auto, data, other);
      if (c == Container::Wav)
        EXPECT_LE(data + (data & 1) + other + kWaveHeader, kMaxRiff) << under << " bytes under 4 GiB, " << other;
      else
        EXPECT_EQ(c, Container::Rf64);
    }
    EXPECT_EQ(chooseContainer(Container::Auto, kMaxRiff + 1, other), Container::Rf64);
    EXPECT_EQ(chooseContainer(Container::Auto, kMaxRiff - (1 << 20), other), Container::Wav)
        << "a megabyte short of the edge is still WAVE";
  }
  EXPECT_EQ(chooseContainer(Container::W64, 16, 0), Container::W64) << "an explicit choice stands";
}

}  // namespace
