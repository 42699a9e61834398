// Data cut short, in every container the layer reads: the frames the header
// claims against the bytes present, refused at open as Truncated, or read as
// far as they go when truncation is allowed. Files are written here with
// libsndfile, then cut or given a header that claims too much.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "files/AudioIO.h"
#include "files/Error.h"
#include "files/RateConversion.h"
#include "files/SoundFile.h"
#include "support/Libsndfile.h"
#include "support/Thrown.h"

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

using tbtest::bytesOf;
using tbtest::writeBytes;

const auto kindOf = [](auto&& run) { return tbtest::kindOf<Error>(run); };

class Truncation : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    std::vector<float> samples(kFrames * kChannels);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float(int(i % 200) - 100) / 200.0f;
    tbtest::writeSndfile(path_, GetParam().format, kChannels, samples);
    whole_ = bytesOf(path_);
    const InputFile in = InputFile::open(path_);
    full_ = in.frames();  // block codings pad the last block
    ASSERT_GE(full_, uint64_t(kFrames));
    ASSERT_FALSE(in.claimedFrames());
  }

  const tbtest::ScratchFolder dir_{"trunc"};
  const std::string path_ = dir_ / "cut";
  tbtest::Bytes whole_;
  uint64_t full_ = 0;
};

TEST_P(Truncation, CutShortIsRefusedAtOpenAndReadWhenAllowed) {
  // Mid-data, near the end, and early in the data (past the 4 KiB header
  // libsndfile gives CAF).
  for (const double keep : {0.5, 0.97, 0.25}) {
    SCOPED_TRACE(keep);
    const auto kept = static_cast<std::size_t>(double(whole_.size()) * keep);
    writeBytes(path_, whole_, kept);
    EXPECT_EQ(kindOf([&] { PlanarReader(InputFile::openMemory(whole_.data(), kept), false); }),
              Error::Kind::Truncated)
        << "from memory";
    // libsndfile refuses a CAF cut well short as malformed; the layer says
    // it is truncated, with nothing to read.
    const bool caf = (GetParam().format & SF_FORMAT_TYPEMASK) == SF_FORMAT_CAF;
    const bool nothing = caf && kindOf([&] { InputFile::open(path_); }) == Error::Kind::Truncated;
    const auto e = tbtest::thrown<Error>([&] { PlanarReader(path_, false); });
    ASSERT_TRUE(e) << "opened without a word";
    EXPECT_EQ(e->kind(), Error::Kind::Truncated) << e->what();
    // In the layer's own terms, no option of any tool.
    EXPECT_EQ(std::string(e->what()).find("--"), std::string::npos) << e->what();
    EXPECT_TRUE(nothing || e->salvage() == Error::Salvage::WhatIsThere) << e->what();
    if (nothing) continue;
    const InputFile in = InputFile::open(path_);
    ASSERT_TRUE(in.claimedFrames());
    EXPECT_EQ(*in.claimedFrames(), full_);
    PlanarReader reader(path_, true);
    PlanarBlock block(reader.channels(), 1024);
    uint64_t got = 0;
    for (std::size_t n; (n = reader.read(block)) > 0;) got += n;
    EXPECT_TRUE(reader.truncated());
    // A block coding decodes the last block's missing bytes as silence:
    // what is there, to within a coding block.
    EXPECT_LE(got, full_);
    EXPECT_GT(double(got), double(full_) * keep * 0.8 - 2100.0);
  }
  EXPECT_FALSE(InputFile::openMemory(whole_.data(), whole_.size()).claimedFrames());
}

INSTANTIATE_TEST_SUITE_P(Containers, Truncation, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

// RF64 whose ds64 claims 2^63 bytes of data: truncation, never a read sized
// by the claim.
TEST(TruncationClaim, AbsurdRf64ClaimIsTruncation) {
  const tbtest::ScratchFolder dir("trunc");
  const std::string path = dir / "absurd";
  tbtest::writeSndfile(path, SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 1, std::vector<short>(1000, 7));
  tbtest::Bytes bytes = bytesOf(path);
  ASSERT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "ds64");
  // ds64: RIFF size (8 bytes) then data size (8 bytes), after the chunk header.
  for (int i = 0; i < 8; ++i) bytes[28 + i] = i == 7 ? 0x80 : 0;
  writeBytes(path, bytes);
  EXPECT_EQ(kindOf([&] { PlanarReader(path, false); }), Error::Kind::Truncated);
  const InputFile in = InputFile::open(path);
  ASSERT_TRUE(in.claimedFrames());
  EXPECT_EQ(*in.claimedFrames(), (uint64_t(1) << 63) / 2);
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

  const tbtest::ScratchFolder dir("trunc");
  writeBytes(dir / "far", bytes);
  EXPECT_TRUE(seen(InputFile::open(dir / "far")) == fromMemory);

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
  const tbtest::ScratchFolder dir("trunc");
  const std::string path = dir / "cut.flac";
  constexpr sf_count_t kLong = 48000 * 3;
  std::vector<short> samples(kLong * 2);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<short>((i * 7919) % 20000 - 10000);
  tbtest::writeSndfile(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, samples);
  const tbtest::Bytes bytes = bytesOf(path);
  writeBytes(path, bytes, bytes.size() / 2);

  PlanarBlock block(2, 4096);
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
}

}  // namespace
