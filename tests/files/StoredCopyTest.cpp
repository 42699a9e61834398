// Stored frames copied as they are: only a file whose bytes are a writer's
// own interleaved form qualifies (little-endian signed 16 or packed 24 bit),
// and the copy equals what decoding to integers and encoding again writes,
// byte for byte, a file cut short included.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "files/AudioIO.h"
#include "files/Error.h"
#include "support/Libsndfile.h"
#include "support/Thrown.h"
#include "tonebits/foundation/Aud__SampleConversion.h"

namespace {

using tonebits::files::IntegerPlanes;
using tonebits::files::PlanarReader;
using tonebits::files::PlanarWriter;

using tbtest::bytesOf;

// Three channels of random samples.
void make(const std::string& path, int format, std::size_t frames) {
  std::mt19937 rng(7);
  std::vector<int> samples(frames * 3);
  for (int& s : samples) s = int(rng());
  tbtest::writeSndfile(path, format, 3, samples);
}

TEST(StoredCopy, OnlyAWritersOwnFormQualifies) {
  const struct {
    int format, stored;
  } kCases[] = {
      {SF_FORMAT_WAV | SF_FORMAT_PCM_16, Aud::kSampleTypeInt16},
      {SF_FORMAT_WAV | SF_FORMAT_PCM_24, Aud::kSampleTypeInt24},
      {SF_FORMAT_W64 | SF_FORMAT_PCM_24, Aud::kSampleTypeInt24},
      {SF_FORMAT_AIFF | SF_FORMAT_PCM_16, -1},  // big-endian
      {SF_FORMAT_WAV | SF_FORMAT_PCM_32, -1},
      {SF_FORMAT_WAV | SF_FORMAT_PCM_U8, -1},
      {SF_FORMAT_WAV | SF_FORMAT_FLOAT, -1},
      {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, -1},  // decoded
  };
  const tbtest::ScratchFolder dir("stored");
  for (const auto& c : kCases) {
    make(dir / "kind", c.format, 100);
    EXPECT_EQ(PlanarReader(dir / "kind", false).storedType(), c.stored) << std::hex << c.format;
  }
}

// A writer of a type that is not exported would write a header describing
// other samples than it writes: refused before any file is made.
TEST(StoredCopy, AWriterTakesOnlyTheExportTypes) {
  const tbtest::ScratchFolder dir("stored");
  const std::string path = dir / "type.wav";
  for (const int type : {Aud::kSampleTypeFloat, Aud::kSampleTypeInt8, -1, 999}) {
    EXPECT_EQ(tbtest::kindOf<tonebits::files::Error>([&] { PlanarWriter(path, 2, 48000, type); }),
              tonebits::files::Error::Kind::Invalid)
        << "type " << type;
  }
  for (const int type : tonebits::files::exportTypes()) EXPECT_NO_THROW(PlanarWriter(path, 2, 48000, type));
}

TEST(StoredCopy, EqualsDecodingAndEncodingAgainEvenCutShort) {
  const tbtest::ScratchFolder dir("stored");
  for (const int format : {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_WAV | SF_FORMAT_PCM_24}) {
    const std::string in = dir / "in", copied = dir / "copied.wav", coded = dir / "coded.wav";
    make(in, format, 70001);
    const tbtest::Bytes whole = bytesOf(in);
    tbtest::writeBytes(in, whole, whole.size() - 1000);  // the data chunk now claims more than is there

    PlanarReader a(in, true);
    const int type = a.storedType();
    ASSERT_GE(type, 0);
    PlanarWriter w1(copied, a.channels(), a.sampleRate(), type);
    const unsigned char* frames = nullptr;
    for (std::size_t n; (n = a.readStored(frames)) > 0;) w1.writeStored(frames, n);
    w1.commit();
    EXPECT_TRUE(a.truncated());

    PlanarReader b(in, true);
    PlanarWriter w2(coded, b.channels(), b.sampleRate(), type);
    IntegerPlanes planes;
    for (std::size_t n; (n = b.readIntegers(planes)) > 0;) w2.writeIntegers(planes, n);
    w2.commit();
    EXPECT_EQ(a.position(), b.position());
    EXPECT_TRUE(bytesOf(copied) == bytesOf(coded)) << std::hex << format;
  }
}

}  // namespace
