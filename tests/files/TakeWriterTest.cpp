// Takes as a crash leaves them: the file is read with libsndfile as it
// stands after every write, as a reader would find it after SIGKILL, and
// after a write refused for size, as a full disk refuses it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "files/Error.h"
#include "files/TakeWriter.h"
#include "support/Libsndfile.h"
#include "support/SampleData.h"
#include "support/Thrown.h"

namespace {

namespace files = tonebits::files;

using tbtest::bytesOf;

using tbtest::readSndfile;

// The samples a take of the bytes holds, as libsndfile reads them.
std::vector<int> expected(const tbtest::Bytes& bytes, std::size_t samples, unsigned width) {
  std::vector<int> out(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    uint32_t v = 0;
    for (unsigned b = 0; b < width; ++b) v |= uint32_t(bytes[i * width + b]) << (8 * (4 - width + b));
    out[i] = static_cast<int>(v);
  }
  return out;
}

struct Shape {
  unsigned channels, bytes;
  uint64_t riffLimit = 0xFFFFFFFFull;
};

class TakeShapes : public ::testing::TestWithParam<Shape> {};

// At every moment the header states no more than the data holds, and no
// less than all but the last flush interval of it. Past a RIFF limit the
// take turns RF64 between two writes, and opens as such at once.
TEST_P(TakeShapes, OpensAfterEveryWriteWithAllButTheLastFlush) {
  const Shape s = GetParam();
  const tbtest::ScratchFolder dir("take");
  const std::string path = dir / "take.wav";
  files::TakeFormat format{s.channels, 8000, s.bytes, files::Container::Wav};
  files::TakeOptions options;
  options.syncSeconds = 0.05;  // 400 frames
  options.riffLimit = s.riffLimit;
  const bool rf64 = s.riffLimit < 0xFFFFFFFFull;
  const int wave = s.channels > 2 || s.bytes == 4 ? SF_FORMAT_WAVEX : SF_FORMAT_WAV;
  const unsigned frameBytes = s.channels * s.bytes;
  tbtest::Bytes data = tbtest::randomBytes(3001 * frameBytes, s.channels * 10 + s.bytes);
  if (s.bytes == 4)  // 24 significant bits in the upper three bytes
    for (std::size_t i = 0; i < data.size(); i += 4) data[i] = 0;
  {
    files::TakeWriter take(path, format, {}, options);
    std::size_t at = 0;
    std::mt19937 random(7);
    ASSERT_FALSE(take.rf64()) << "a take starts as WAVE";
    while (at < 3001) {
      const std::size_t n = std::min<std::size_t>(3001 - at, 1 + random() % 300);
      take.write(data.data() + at * frameBytes, n);
      at += n;
      const tbtest::SndfileRead now = readSndfile(path);
      ASSERT_EQ(now.frames, int64_t(take.framesStated())) << "after " << at << " frames";
      ASSERT_GT(now.frames + 400, int64_t(at));
      ASSERT_EQ(now.format & SF_FORMAT_TYPEMASK, take.rf64() ? SF_FORMAT_RF64 : wave) << at;
      ASSERT_EQ(now.samples, expected(data, now.samples.size(), s.bytes));
    }
    take.finish();
    EXPECT_EQ(take.rf64(), rf64);
  }
  const tbtest::SndfileRead done = readSndfile(path);
  EXPECT_EQ(done.format, (rf64 ? SF_FORMAT_RF64 : wave) | (s.bytes == 2   ? SF_FORMAT_PCM_16
                                                           : s.bytes == 3 ? SF_FORMAT_PCM_24
                                                                          : SF_FORMAT_PCM_32));
  ASSERT_EQ(done.frames, 3001);
  EXPECT_EQ(done.samples, expected(data, done.samples.size(), s.bytes));
  // Odd data is padded to whole chunks.
  EXPECT_EQ(bytesOf(path).size() % 2, 0u);
}

INSTANTIATE_TEST_SUITE_P(Takes, TakeShapes,
                         ::testing::Values(Shape{1, 3}, Shape{2, 2}, Shape{3, 3}, Shape{2, 4},
                                           Shape{2, 2, 10000}),
                         [](const auto& param) {
                           return std::to_string(param.param.channels) + "ch" +
                                  std::to_string(8 * param.param.bytes) +
                                  (param.param.riffLimit < 0xFFFFFFFFull ? "rf64" : "");
                         });

TEST(TakeWriter, BroadcastFieldsAndTrackNames) {
  const tbtest::ScratchFolder dir("take");
  const std::string path = dir / "take.wav";
  files::TakeMetadata m;
  m.description = "scene 4";
  m.originator = "tonebits";
  m.date = "2026-12-08";
  m.time = "10:11:12";
  m.timeReference = 48000ull * 3600 * 10 + 17;
  m.timecodeRate = "25/1";
  m.trackNames = {"boom\x01 1\n2", "lav <a&b>"};
  {
    files::TakeWriter take(path, {2, 48000, 3, files::Container::Wav}, m);
    const tbtest::Bytes data = tbtest::randomBytes(6 * 100, 1);
    take.write(data.data(), 100);
    take.noteGap(40, 10);
    take.setLoudness({-23.0, 4.5, -1.25, {}, {}});
    take.finish();
  }
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  SF_BROADCAST_INFO_VAR(1024) bext{};
  ASSERT_EQ(sf_command(f, SFC_GET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE);
  EXPECT_STREQ(bext.description, "scene 4");
  EXPECT_EQ(std::string(bext.originator, 8), "tonebits");
  EXPECT_EQ(std::string(bext.origination_date, 10), "2026-12-08");
  EXPECT_EQ(std::string(bext.origination_time, 8), "10:11:12");
  EXPECT_EQ((uint64_t(bext.time_reference_high) << 32) | bext.time_reference_low, m.timeReference);
  EXPECT_EQ(bext.version, 2);
  EXPECT_EQ(bext.loudness_value, -2300);
  EXPECT_EQ(bext.loudness_range, 450);
  EXPECT_EQ(bext.max_true_peak_level, -125);
  EXPECT_EQ(bext.max_momentary_loudness, 0x7fff);
  sf_close(f);
  const tbtest::Bytes bytes = bytesOf(path);
  const std::string text(bytes.begin(), bytes.end());
  // A control character as a space, as an import writes it.
  EXPECT_NE(text.find("<NAME>boom  1 2</NAME>"), std::string::npos);
  EXPECT_NE(text.find("<NAME>lav &lt;a&amp;b&gt;</NAME>"), std::string::npos);
  EXPECT_NE(text.find("<TIMECODE_RATE>25/1</TIMECODE_RATE>"), std::string::npos);
  EXPECT_NE(text.find("GAP 40 10"), std::string::npos);
  EXPECT_NE(text.find("<NOTE>damaged: 1 gaps, 10 frames"), std::string::npos);
  // Data starts on a page, whatever the chunks before it.
  EXPECT_EQ(text.find("data") % 4096, 4096 - 8);
}

// A write the file size limit refuses part of, as a full disk does: the
// take keeps whole frames, states them, and refuses more.
TEST(TakeWriter, FullDiskKeepsWholeFramesWritten) {
  const tbtest::ScratchFolder dir("take");
  const std::string path = dir / "take.wav";
  const tbtest::Bytes data = tbtest::randomBytes(9 * 4000, 3);
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit before{};
  getrlimit(RLIMIT_FSIZE, &before);
  uint64_t kept = 0;
  {
    files::TakeWriter take(path, {3, 48000, 3, files::Container::Wav}, {});
    const uint64_t limit = take.dataOffset() + 10000;  // not a whole frame
    rlimit small = before;
    small.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_EQ(tbtest::kindOf<files::Error>([&] {
                for (int i = 0; i < 4; ++i) take.write(data.data() + i * 9000, 1000);
              }),
              files::Error::Kind::Io);
    EXPECT_TRUE(take.stopped());
    EXPECT_THROW(take.write(data.data(), 1), files::Error);
    kept = take.frames();
    EXPECT_EQ(kept, 10000u / 9);
    take.finish();
    setrlimit(RLIMIT_FSIZE, &before);
  }
  std::signal(SIGXFSZ, SIG_DFL);
  const tbtest::SndfileRead done = readSndfile(path);
  EXPECT_EQ(done.frames, int64_t(kept));
  EXPECT_EQ(done.samples, expected(data, done.samples.size(), 3));
}

TEST(TakeWriter, RefusesWhatItCannotWrite) {
  const tbtest::ScratchFolder dir("take");
  const std::string path = dir / "take.wav";
  { std::ofstream(path) << "x"; }
  EXPECT_EQ(tbtest::kindOf<files::Error>([&] {
              files::TakeWriter(path, {2, 48000, 3, files::Container::Wav}, {});
            }),
            files::Error::Kind::Invalid);
  EXPECT_EQ(bytesOf(path).size(), 1u);
  std::remove(path.c_str());
  EXPECT_THROW(files::TakeWriter(path, {0, 48000, 3, files::Container::Wav}, {}), files::Error);
  EXPECT_THROW(files::TakeWriter(path, {2, 48000, 5, files::Container::Wav}, {}), files::Error);
  EXPECT_THROW(files::TakeWriter(path, {2, 48000, 3, files::Container::Flac}, {}), files::Error);
  EXPECT_THROW(files::TakeWriter("/nonexistent-folder/x.wav", {2, 48000, 3, files::Container::Wav}, {}),
               files::Error);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

}  // namespace
