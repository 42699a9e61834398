// Scratch files for the file-layer tests: a folder removed with all it holds,
// whole files as bytes, and inputs written with libsndfile, an independent
// writer of the containers the layer reads.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

namespace tbtest {

using Bytes = std::vector<unsigned char>;

inline Bytes bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first n bytes (all by default), replacing the file.
inline void writeBytes(const std::string& path, const Bytes& bytes, std::size_t n = SIZE_MAX) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(std::min(n, bytes.size())));
}

class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& name) {
    std::string pattern = ::testing::TempDir() + "tonebits-" + name + "-XXXXXX";
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "no scratch folder " << pattern;
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Interleaved samples (short, int or float) written as a file of the given
// libsndfile format, with a title string when one is given.
template <class T>
void writeSndfile(const std::string& path, int format, int channels, const std::vector<T>& interleaved,
                  int rate = 48000, const char* title = nullptr) {
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = rate;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  const auto frames = static_cast<sf_count_t>(interleaved.size() / unsigned(channels));
  sf_count_t wrote = 0;
  if constexpr (std::is_same_v<T, short>) wrote = sf_writef_short(f, interleaved.data(), frames);
  if constexpr (std::is_same_v<T, int>) wrote = sf_writef_int(f, interleaved.data(), frames);
  if constexpr (std::is_same_v<T, float>) wrote = sf_writef_float(f, interleaved.data(), frames);
  EXPECT_EQ(wrote, frames);
  if (title) sf_set_string(f, SF_STR_TITLE, title);
  sf_close(f);
}

// What libsndfile reads of a file, as ints with the stored bits at the top:
// the frames its header states, and their samples, zeros past those read.
struct SndfileRead {
  int format = 0;
  int64_t frames = -1, read = -1;  // -1: libsndfile refuses the file
  std::vector<int> samples;
};

inline SndfileRead readSndfile(const std::string& path) {
  SndfileRead r;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return r;
  r.format = info.format;
  r.frames = info.frames;
  r.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  r.read = sf_readf_int(f, r.samples.data(), info.frames);
  sf_close(f);
  return r;
}

}  // namespace tbtest
