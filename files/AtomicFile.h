// Outputs written whole or not at all.
//
// An AtomicFile is a temporary file created exclusively (mkstemp: O_CREAT |
// O_EXCL, so no link is followed and no other file is reused) in the
// destination's own folder, named ".tonebits-PID-XXXXXX" so that the name
// stays short beside any destination name and a later run can tell a stale
// temporary of a dead process from a live one. commit() gives it the
// permission bits of the file it replaces (or the umask's, for a new file)
// and renames it into place; the destructor removes it otherwise. Other
// processes see the old file or the whole new one, never a part.
//
// Whether commit also waits for the disk is the Durability:
//   Synced  the data is on the disk before the name appears, so that a power
//           cut leaves the old file or the whole new one. For what a later
//           run trusts without reading it again (import's outputs, skipped
//           as up to date), and for what replaces the only copy (a take
//           converted before its raw file goes).
//   Cached  the name appears once the data is in the system's cache, which
//           writes it back in its own time, as a copy does: a power cut
//           soon after may leave the new name short or empty. For outputs
//           made again from their sources on demand.
//
// While a temporary exists, SIGINT, SIGTERM, SIGHUP and SIGPIPE remove it
// (with unlink, async-signal-safe, from a path recorded before the signal)
// and then end the process as the signal would have.
//
// checkOutputPath refuses, before any work, a destination that exists but
// is not a regular file (a directory, a device, a pipe) or whose folder does
// not exist. sameFile sees through symbolic and hard links.
#pragma once

#include <string>

namespace tonebits::files {

void checkOutputPath(const std::string& path);
// True when a and b name one file: the same device and inode when both
// exist (through symbolic and hard links), else the same name in the same
// folder once the folder is resolved ("x", "./x" and "d/../x" are one).
bool sameFile(const std::string& a, const std::string& b);
// Refuses an output that names the input, or that checkOutputPath refuses.
void checkOutput(const std::string& in, const std::string& out);

enum class Durability { Synced, Cached };

class AtomicFile {
 public:
  explicit AtomicFile(const std::string& path, Durability durability = Durability::Synced);  // throws Error
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  const std::string& tempPath() const { return temp_; }
  // Starts the disk writing what fd() holds so far, without waiting: a long
  // output calls it as it goes, so that a synced commit waits only for the
  // last of it rather than for all of it after the work is done. Nothing
  // for a cached file, which the system writes back as it sees fit.
  void startWriteback() noexcept;
  // Everything written through fd() must be complete before this.
  void commit();

 private:
  std::string path_, temp_;
  int fd_ = -1;
  int slot_ = -1;  // the signal handlers' record of temp_
  Durability durability_;
  bool committed_ = false;
};

// Writes text to path through an AtomicFile.
void writeTextFileAtomically(const std::string& path, const std::string& text);

}  // namespace tonebits::files
