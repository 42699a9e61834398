// The automatic container: WAVE while its 32-bit RIFF size can hold the file,
// RF64 beyond. A WAVE header (RIFF form, extensible fmt, fact, data header)
// takes at least 60 bytes of the RIFF size, so any choice of WAVE near the
// edge must leave them room.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <string>

#include "files/Error.h"
#include "files/SoundFile.h"
#include "support/ScratchFiles.h"
#include "support/Thrown.h"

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
        EXPECT_LE(data + (data & 1) + other + kWaveHeader, kMaxRiff)
            << under << " bytes under 4 GiB, " << other;
      else
        EXPECT_EQ(c, Container::Rf64);
    }
    EXPECT_EQ(chooseContainer(Container::Auto, kMaxRiff + 1, other), Container::Rf64);
    EXPECT_EQ(chooseContainer(Container::Auto, kMaxRiff - (1 << 20), other), Container::Wav)
        << "a megabyte short of the edge is still WAVE";
  }
  EXPECT_EQ(chooseContainer(Container::W64, 16, 0), Container::W64) << "an explicit choice stands";
}

// An explicit container is held to its own size fields: WAVE and AIFF to 32
// bits, the rest beyond. The refusal names the containers that can.
TEST(ContainerChoice, AnExplicitChoiceThatCannotHoldTheDataIsRefused) {
  using tonebits::files::Error;
  constexpr uint64_t kEdge = 0xFFFFFFFFull - 513;  // the most data WAVE holds, with its header
  for (const Container c : {Container::Wav, Container::Aiff}) {
    EXPECT_EQ(chooseContainer(c, kEdge, 0), c);
    for (const uint64_t data : {kEdge + 1, uint64_t{3} << 31, ~uint64_t(0) - 3}) {
      const auto e = tbtest::thrown<Error>([&] { chooseContainer(c, data, 0); });
      ASSERT_TRUE(e) << tonebits::files::containerName(c) << " took " << data << " bytes";
      EXPECT_EQ(e->kind(), Error::Kind::Invalid);
      EXPECT_NE(std::string(e->what()).find("rf64, w64 or caf"), std::string::npos) << e->what();
    }
    EXPECT_THROW(chooseContainer(c, kEdge, 2), Error) << "other chunks count against the same size";
  }
  for (const Container c : {Container::Rf64, Container::W64, Container::Caf, Container::Flac})
    EXPECT_EQ(chooseContainer(c, uint64_t{1} << 40, 1 << 20), c);
}

// The writer makes the same choice from the frames it is told of, before
// its first byte: no 4 GiB file is needed to see a 32-bit size refused.
TEST(ContainerChoice, AWriterRefusesAtOpeningWhatItsContainerCannotHold) {
  using namespace tonebits::files;
  const tbtest::ScratchFolder folder("limits");
  const std::string path = folder / "out";
  OutputOptions options;
  options.frames = (uint64_t{1} << 31) / 3 + 1;  // 24-bit stereo: just past 4 GiB
  for (const Container c : {Container::Wav, Container::Aiff}) {
    options.container = c;
    EXPECT_THROW(OutputFile(path, 2, 48000, 24, options), Error) << containerName(c);
    options.frames = *options.frames - 200;
    EXPECT_NO_THROW(OutputFile(path, 2, 48000, 24, options)) << containerName(c) << " below the edge";
    options.frames = *options.frames + 200;
  }
  for (const Container c : {Container::Rf64, Container::W64, Container::Caf}) {
    options.container = c;
    EXPECT_NO_THROW(OutputFile(path, 2, 48000, 24, options)) << containerName(c);
  }
  EXPECT_EQ(access(path.c_str(), F_OK), -1) << "nothing committed";
}

}  // namespace
