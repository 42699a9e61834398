// Notices that a file was rewritten, by polling its modification time and
// size from a thread that may block on the file system.
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <string>

namespace tonebits::engine {

class FileWatch {
 public:
  FileWatch() = default;
  explicit FileWatch(std::string path) : path_(std::move(path)) { changed(); }
  bool active() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // True when the file's time or size differs from the last call's; a file
  // that is missing (being replaced) counts as unchanged until it is back.
  bool changed() {
    struct stat s {};
    if (path_.empty() || stat(path_.c_str(), &s) != 0) return false;
    const bool differs =
        s.st_mtim.tv_sec != seen_.tv_sec || s.st_mtim.tv_nsec != seen_.tv_nsec || s.st_size != size_;
    seen_ = s.st_mtim;
    size_ = s.st_size;
    return differs;
  }

 private:
  std::string path_;
  timespec seen_{};
  off_t size_ = -1;
};

}  // namespace tonebits::engine
