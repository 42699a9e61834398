// Takes cut short as a crash leaves them, from this layer's take writer and
// from libsndfile, at random lengths and with their sizes zeroed or made
// garbage: repaired, each reads back as exactly the whole frames present.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "files/Error.h"
#include "files/TakeRepair.h"
#include "files/TakeWriter.h"
#include "support/Libsndfile.h"
#include "support/SampleData.h"
#include "support/Thrown.h"

namespace {

namespace files = tonebits::files;

using tbtest::Bytes;
using tbtest::bytesOf;
using tbtest::writeBytes;

void put32(Bytes& b, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

std::size_t find(const Bytes& b, const char* id) {
  for (std::size_t i = 12; i + 4 <= b.size(); i += 2)
    if (!std::memcmp(&b[i], id, 4)) return i;
  return SIZE_MAX;
}

// A finished take of 24-bit noise, 3 channels, written by the given way.
struct Take {
  Bytes bytes;
  std::size_t dataStart;
  std::vector<int> samples;  // as libsndfile reads the whole take
};

Take ourTake(const std::string& path) {
  std::remove(path.c_str());
  const Bytes data = tbtest::randomBytes(9 * 2000, 11);
  files::TakeWriter(path, {3, 48000, 3, files::Container::Wav}, {}).write(data.data(), 2000);
  const Bytes bytes = bytesOf(path);
  return {bytes, find(bytes, "data") + 8, tbtest::readSndfile(path).samples};
}

Take libsndfileTake(const std::string& path, int format) {
  std::remove(path.c_str());
  std::mt19937 random(12);
  std::vector<int> samples(3 * 2000);
  for (int& s : samples) s = static_cast<int>(random() & 0xFFFFFF00u);
  tbtest::writeSndfile(path, format, 3, samples);
  const Bytes bytes = bytesOf(path);
  return {bytes, find(bytes, "data") + 8, samples};
}

enum class Sizes { AsLeft, Zero, Garbage };

// The take cut at random lengths in its data, with its sizes left, zeroed
// or garbage: repaired, it holds exactly the whole frames present.
void checkCuts(const std::string& path, const Take& t, unsigned seed) {
  std::mt19937 random(seed);
  const std::size_t dataSize = t.bytes.size() - t.dataStart;
  for (int i = 0; i < 12; ++i) {
    const Sizes how = static_cast<Sizes>(i % 3);
    const std::size_t cut = t.dataStart + random() % dataSize;
    Bytes b(t.bytes.begin(), t.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    const bool rf64 = !std::memcmp(b.data(), "RF64", 4);
    if (how != Sizes::AsLeft) {
      const uint32_t v = how == Sizes::Zero ? 0 : static_cast<uint32_t>(random());
      put32(b, 4, v);
      put32(b, t.dataStart - 4, v);
      if (rf64)
        for (std::size_t at = 20; at < 44; at += 4) put32(b, at, how == Sizes::Zero ? 0 : uint32_t(random()));
    }
    writeBytes(path, b);
    const files::TakeRepair r = files::repairTake(path);
    const std::size_t whole = (cut - t.dataStart) / 9;
    SCOPED_TRACE("cut at " + std::to_string(cut) + ", sizes " + std::to_string(i % 3));
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(r.frames(), whole);
    EXPECT_EQ(r.cutBytes, (cut - t.dataStart) % 9);
    const tbtest::SndfileRead got = tbtest::readSndfile(path);
    ASSERT_EQ(got.frames, int64_t(whole));
    ASSERT_EQ(got.read, int64_t(whole));
    EXPECT_TRUE(std::equal(got.samples.begin(), got.samples.end(), t.samples.begin()));
    EXPECT_EQ(bytesOf(path).size(), t.dataStart + whole * 9);
    // A second repair finds nothing to do.
    EXPECT_FALSE(files::repairTake(path).changed);
  }
}

TEST(TakeRepair, OwnAndLibsndfileWaveAndRf64TakesCutAnywhere) {
  const tbtest::ScratchFolder dir("repair");
  const std::string path = dir / "take.wav";
  checkCuts(path, ourTake(path), 1);
  checkCuts(path, libsndfileTake(path, SF_FORMAT_WAV | SF_FORMAT_PCM_24), 2);
  checkCuts(path, libsndfileTake(path, SF_FORMAT_RF64 | SF_FORMAT_PCM_24), 3);
}

// A complete file keeps what follows its data; a dry run writes nothing.
TEST(TakeRepair, LeavesCompleteFilesAndDryRunsAlone) {
  const tbtest::ScratchFolder dir("repair");
  const std::string path = dir / "take.wav";
  tbtest::writeSndfile(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, std::vector<short>(2 * 999, 5), 44100,
                       "a chunk after the data");
  const Bytes before = bytesOf(path);
  ASSERT_GT(find(before, "LIST"), find(before, "data"));
  const files::TakeRepair r = files::repairTake(path);
  EXPECT_FALSE(r.changed);
  EXPECT_EQ(r.frames(), 999u);
  EXPECT_EQ(bytesOf(path), before);

  // Cut inside the data: the header then claims more than is there.
  ASSERT_GT(before.size(), 3000u);
  writeBytes(path, before, 3000);
  EXPECT_TRUE(files::repairTake(path, true).changed);
  EXPECT_EQ(bytesOf(path), Bytes(before.begin(), before.begin() + 3000));
}

// A take past 4 GiB (sparse, so it costs no disk) whose writer died before
// it turned RF64 becomes RF64 through its JUNK chunk.
TEST(TakeRepair, WavePastFourGibBecomesRf64) {
  const tbtest::ScratchFolder dir("repair");
  const std::string path = dir / "take.wav";
  const Take t = ourTake(path);
  const uint64_t size = (uint64_t(1) << 32) + 9 * 1000 + 4;
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
  const files::TakeRepair r = files::repairTake(path);
  EXPECT_TRUE(r.rf64);
  EXPECT_EQ(r.frames(), (size - t.dataStart) / 9);
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  std::vector<int> head(3 * 2000);
  sf_readf_int(f, head.data(), 2000);
  sf_close(f);
  EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
  EXPECT_EQ(uint64_t(info.frames), r.frames());
  EXPECT_EQ(head, t.samples);
}

TEST(TakeRepair, RefusesWhatIsNotAWaveTake) {
  const tbtest::ScratchFolder dir("repair");
  const std::string path = dir / "take.wav";
  const auto kindOf = [&](const Bytes& b) {
    writeBytes(path, b);
    return tbtest::kindOf<files::Error>([&] { files::repairTake(path); });
  };
  const std::string aiff("FORM\0\0\0\0AIFF", 12);
  EXPECT_EQ(kindOf({aiff.begin(), aiff.end()}), files::Error::Kind::NotAudio);
  Bytes noData(64, 0);
  std::memcpy(noData.data(), "RIFF\0\0\0\0WAVEfmt ", 16);
  EXPECT_EQ(kindOf(noData), files::Error::Kind::NotAudio);
  EXPECT_EQ(kindOf({}), files::Error::Kind::NotAudio);
  std::remove(path.c_str());
  EXPECT_EQ(tbtest::kindOf<files::Error>([&] { files::repairTake(path); }), files::Error::Kind::Io);
}

}  // namespace
