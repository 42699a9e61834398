// Data cut short, in every container the layer reads: the frames the header
// claims against the bytes present, refused at open as Truncated, or read as
// far as they go when truncation is allowed. Files are written here with
// libsndfile, then cut or given a header that claims too much.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "files/AudioIO.h"
#include "files/Error.h"
#include "files/RateConversion.h"
#include "files/SoundFile.h"

namespace {

using tonebits::files::Error;
using tonebits::files::InputFile;
using tonebits::files::PlanarBlock;
using tonebits::files::PlanarReader;

constexpr unsigned kChannels = 2;
constexpr sf_count_t kFrames = 4800;

struct Case {
  const char* name;
  int format;
};

const Case kCases[] = {
    {"wav_pcm16", SF_FORMAT_WAV | SF_FORMAT_PCM_16},  {"wav_float", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
    {"wav_alaw", SF_FORMAT_WAV | SF_FORMAT_ALAW},     {"wav_ulaw", SF_FORMAT_WAV | SF_FORMAT_ULAW},
    {"wav_ima", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM}, {"rf64_pcm24", SF_FORMAT_RF64 | SF_FORMAT_PCM_24},
    {"w64_pcm16", SF_FORMAT_W64 | SF_FORMAT_PCM_16},  {"aiff_pcm16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
    {"aifc_ulaw", SF_FORMAT_AIFF | SF_FORMAT_ULAW},   {"caf_pcm16", SF_FORMAT_CAF | SF_FORMAT_PCM_16},
};

std::vector<unsigned char> bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes, std::size_t n) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(n));
}

class Truncation : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "trunc_" + GetParam().name + "_" + std::to_string(getpid());
    SF_INFO info{};
    info.channels = kChannels;
    info.samplerate = 48000;
    info.format = GetParam().format;
    SNDFILE* f = sf_open(path_.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<float> samples(kFrames * kChannels);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float(int(i % 200) - 100) / 200.0f;
    ASSERT_EQ(sf_writef_float(f, samples.data(), kFrames), kFrames);
    sf_close(f);
    whole_ = bytesOf(path_);
    // Where the data starts: the whole file less what the frames take, as
    // the file holds no chunk after the data.
    const InputFile in = InputFile::open(path_);
    // Block codings pad the last block.
    full_ = in.frames();
    ASSERT_GE(full_, uint64_t(kFrames));
    ASSERT_FALSE(in.claimedFrames());
  }
  void TearDown() override { std::remove(path_.c_str()); }

  // Reads everything with truncation allowed; returns the frames given.
  uint64_t readAll(bool& truncated) const {
    PlanarReader reader(path_, true);
    PlanarBlock block(reader.channels(), 1024);
    uint64_t total = 0;
    for (std::size_t got; (got = reader.read(block)) > 0;) total += got;
    truncated = reader.truncated();
    return total;
  }

  // libsndfile refuses a CAF cut well short as malformed; the layer says it
  // is truncated, with nothing to read.
  bool cannotReadInPart() const {
    if ((GetParam().format & SF_FORMAT_TYPEMASK) != SF_FORMAT_CAF) return false;
    try {
      const InputFile in = InputFile::open(path_);
      return false;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::Truncated) << e.what();
    }
    return true;
  }

  std::string path_;
  std::vector<unsigned char> whole_;
  uint64_t full_ = 0;
};

TEST_P(Truncation, CutShortIsRefusedAtOpenAndReadWhenAllowed) {
  // Mid-data, near the end, and early in the data (past the 4 KiB header
  // libsndfile gives CAF).
  for (const double keep : {0.5, 0.97, 0.25}) {
    SCOPED_TRACE(keep);
    writeBytes(path_, whole_, static_cast<std::size_t>(double(whole_.size()) * keep));
    try {
      PlanarReader reader(path_, false);
      ADD_FAILURE() << "opened without a word";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::Truncated) << e.what();
      // In the layer's own terms: what reading on would give, no option of
      // any tool.
      EXPECT_EQ(std::string(e.what()).find("--"), std::string::npos) << e.what();
      if (!cannotReadInPart()) {
        EXPECT_EQ(e.salvage(), Error::Salvage::WhatIsThere) << e.what();
      }
    }
    if (cannotReadInPart()) continue;
    const InputFile in = InputFile::open(path_);
    ASSERT_TRUE(in.claimedFrames());
    EXPECT_EQ(*in.claimedFrames(), full_);
    bool truncated = false;
    const uint64_t got = readAll(truncated);
    EXPECT_TRUE(truncated);
    // A block coding decodes the last block's missing bytes as silence.
    EXPECT_LE(got, full_);
    // What is there, to within a coding block.
    EXPECT_GT(double(got), double(full_) * keep * 0.8 - 2100.0);
  }
}

TEST_P(Truncation, CutShortIsTruncatedFromMemoryToo) {
  const std::size_t n = whole_.size() / 2;
  try {
    PlanarReader reader(InputFile::openMemory(whole_.data(), n), false);
    ADD_FAILURE() << "opened without a word";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::Truncated) << e.what();
  }
  EXPECT_FALSE(InputFile::openMemory(whole_.data(), whole_.size()).claimedFrames());
}

INSTANTIATE_TEST_SUITE_P(Containers, Truncation, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

// RF64 whose ds64 claims 2^63 bytes of data: truncation, never a read sized
// by the claim.
TEST(TruncationClaim, AbsurdRf64ClaimIsTruncation) {
  const std::string path = ::testing::TempDir() + "trunc_rf64_absurd_" + std::to_string(getpid());
  SF_INFO info{};
  info.channels = 1;
  info.samplerate = 48000;
  info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  std::vector<short> samples(1000, 7);
  sf_writef_short(f, samples.data(), 1000);
  sf_close(f);
  std::vector<unsigned char> bytes = bytesOf(path);
  ASSERT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "ds64");
  // ds64: RIFF size (8 bytes) then data size (8 bytes), after the chunk header.
  for (int i = 0; i < 8; ++i) bytes[28 + i] = i == 7 ? 0x80 : 0;
  writeBytes(path, bytes, bytes.size());
  try {
    PlanarReader reader(path, false);
    ADD_FAILURE() << "opened without a word";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::Truncated) << e.what();
  }
  const InputFile in = InputFile::open(path);
  ASSERT_TRUE(in.claimedFrames());
  EXPECT_EQ(*in.claimedFrames(), (uint64_t(1) << 63) / 2);
  std::remove(path.c_str());
}

// A W64 whose first data chunk claims 2^52 bytes, then a second data chunk
// that is present. Skipping the first means a seek far past the end, which
// a file system may allow (tmpfs) or refuse (ext4): the file read the same
// bytes differently by where it was stored, and unlike from memory. Every
// opening must see the same file.
TEST(TruncationClaim, ChunkSizedPastAnyFileReadsAlikeOnEveryFileSystem) {
  const unsigned char kTail[] = {0xf3, 0xac, 0xd3, 0x11, 0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a};
  std::vector<unsigned char> bytes;
  auto put = [&bytes](std::initializer_list<unsigned char> b) { bytes.insert(bytes.end(), b); };
  auto guid = [&](const char* tag) {
    bytes.insert(bytes.end(), tag, tag + 4);
    bytes.insert(bytes.end(), kTail, kTail + sizeof kTail);
  };
  put({0x72, 0x69, 0x66, 0x66, 0x2e, 0x91, 0xcf, 0x11, 0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00});
  put({0xe8, 0, 0, 0, 0, 0, 0, 0});
  guid("wave");
  guid("fmt ");
  put({0x28, 0, 0, 0, 0, 0, 0, 0});
  put({0x01, 0x00, 0x02, 0x00, 0x40, 0x1f, 0x00, 0x00, 0x00, 0x7d, 0x00, 0x00, 0x04, 0x00, 0x10, 0x00});
  guid("data");
  put({0x8f, 0, 0, 0, 0, 0, 0x10, 0});
  guid("data");
  put({0x8f, 0, 0, 0, 0, 0, 0, 0});
  for (int i = 0; i < 49; ++i) bytes.push_back(static_cast<unsigned char>(i * 37 + 11));

  struct Seen {
    uint64_t frames;
    std::optional<uint64_t> claimed;
    bool operator==(const Seen&) const = default;
  };
  auto seen = [](const InputFile& in) { return Seen{in.frames(), in.claimedFrames()}; };
  const Seen fromMemory = seen(InputFile::openMemory(bytes.data(), bytes.size()));

  const std::string path = ::testing::TempDir() + "trunc_w64_far_" + std::to_string(getpid());
  writeBytes(path, bytes, bytes.size());
  EXPECT_TRUE(seen(InputFile::open(path)) == fromMemory);
  std::remove(path.c_str());

  const int fd = memfd_create("trunc_w64_far", MFD_CLOEXEC);  // tmpfs, whose largest file is huge
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  const Seen fromTmpfs = seen(InputFile::open("/proc/self/fd/" + std::to_string(fd)));
  close(fd);
  EXPECT_TRUE(fromTmpfs == fromMemory) << fromTmpfs.frames << " frames against " << fromMemory.frames;
}

// FLAC states its frames, not its bytes: cut short, its decoder ends early
// and cannot seek into what is gone. Both are truncation (never an I/O
// error), read as far as they go, then as silence, when it is allowed; a
// mix reads such an input in its own block steps to the end.
TEST(TruncationFlac, CutShortIsTruncationAtAReadAndAtASeek) {
  const std::string path = ::testing::TempDir() + "trunc_flac_" + std::to_string(getpid());
  constexpr sf_count_t kLong = 48000 * 3;
  SF_INFO info{};
  info.channels = 2;
  info.samplerate = 48000;
  info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  std::vector<short> samples(kLong * 2);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<short>((i * 7919) % 20000 - 10000);
  sf_writef_short(f, samples.data(), kLong);
  sf_close(f);
  const std::vector<unsigned char> bytes = bytesOf(path);
  writeBytes(path, bytes, bytes.size() / 2);

  PlanarBlock block(2, 4096);
  auto kindOf = [&](auto&& read) {
    try {
      read();
    } catch (const Error& e) {
      return e.kind();
    }
    ADD_FAILURE() << "read without a word";
    return Error::Kind::Io;
  };
  EXPECT_EQ(kindOf([&] {
              PlanarReader reader(path, false);
              while (reader.read(block) > 0) {
              }
            }),
            Error::Kind::Truncated);
  EXPECT_EQ(kindOf([&] { PlanarReader(path, false).readAt(kLong - 4096, block, 4096); }),
            Error::Kind::Truncated);

  PlanarReader allowed(path, true);
  block.channel(0)[0] = 1.0f;
  EXPECT_EQ(allowed.readAt(kLong - 4096, block, 4096), 4096u);
  EXPECT_EQ(block.channel(0)[0], 0.0f) << "what is gone reads as silence";
  EXPECT_TRUE(allowed.truncated());

  tonebits::files::RateSource source(path, true);
  uint64_t done = 0, made = 0;
  for (; done < source.frames(); done += 4096) made += source.readAt(done, block, 4096);
  EXPECT_GT(made, uint64_t(kLong) / 4);
  std::remove(path.c_str());
}

}  // namespace
