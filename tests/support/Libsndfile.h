// Inputs written, and files read back, with libsndfile: an implementation of
// the containers independent of the file layer's own.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "support/ScratchFiles.h"

namespace tbtest {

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
