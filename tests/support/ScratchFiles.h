// Scratch files: a folder removed with all it holds, and whole files as
// bytes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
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

}  // namespace tbtest
