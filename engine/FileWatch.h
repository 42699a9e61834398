// Notices that a file was rewritten, by polling its modification time and
// size from a thread that may block on the file system.
#pragma once

#include <sys/stat.h>

#include <cstdio>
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

// A FileWatch for text files that editors save in place: a save caught
// half-way can end inside a line that still reads as a value ("000=0." of
// "000=0.75"), so a changed file whose last line is unfinished is ready only
// once it has stayed as it is for one more poll.
class SaveWatch {
 public:
  SaveWatch() = default;
  explicit SaveWatch(std::string path) : watch_(std::move(path)) {}
  bool active() const { return watch_.active(); }
  const std::string& path() const { return watch_.path(); }
  // True when a save is ready to read; polled at a steady period.
  bool ready() {
    if (watch_.changed()) {
      pending_ = !endsWithLineBreak(watch_.path());
      return !pending_;
    }
    const bool settled = pending_;
    pending_ = false;
    return settled;
  }

 private:
  static bool endsWithLineBreak(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    int last = EOF;
    if (std::fseek(file, -1, SEEK_END) == 0) last = std::fgetc(file);
    std::fclose(file);
    return last == '\n';
  }

  FileWatch watch_;
  bool pending_ = false;
};

}  // namespace tonebits::engine
