#include "files/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "files/Error.h"

namespace tonebits::files {

namespace {

constexpr char kPrefix[] = ".tonebits-";

// The temporaries the signal handlers remove: fixed storage, written before
// a slot is marked live, so a handler never reads a half-written path.
constexpr int kSlots = 8;
char gTempPaths[kSlots][PATH_MAX];
// 0 free, 1 claimed by a thread writing its path, 2 live. Claimed by
// compare-exchange, so threads writing outputs at once never share a slot;
// lock-free, so the handler may read it.
std::atomic<int> gLive[kSlots];
static_assert(std::atomic<int>::is_always_lock_free);
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void removeTemporariesAndDie(int sig) {
  for (int i = 0; i < kSlots; ++i)
    if (gLive[i].load() == 2) unlink(gTempPaths[i]);
  signal(sig, SIG_DFL);
  raise(sig);
}

void installHandlers() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  struct sigaction action {};
  action.sa_handler = removeTemporariesAndDie;
  sigemptyset(&action.sa_mask);
  for (int sig : kSignals) sigaddset(&action.sa_mask, sig);
  for (int sig : kSignals) sigaction(sig, &action, nullptr);
}

// A slot holding pattern, live before mkostemp fills in its name and
// creates the file there, so no signal falls between creating and recording.
// A handler that runs while the name is half made unlinks a name that does
// not exist.
int recordTemporary(const std::string& pattern) {
  if (pattern.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (!gLive[i].compare_exchange_strong(expected, 1)) continue;
    std::memcpy(gTempPaths[i], pattern.c_str(), pattern.size() + 1);
    gLive[i].store(2);
    return i;
  }
  return -1;
}

void forgetTemporary(int slot) {
  if (slot >= 0) gLive[slot].store(0);
}

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A temporary left by a process that no longer runs: ours to remove.
bool isStale(const std::string& folder, const char* name) {
  if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) return false;
  char* end = nullptr;
  const long pid = std::strtol(name + sizeof kPrefix - 1, &end, 10);
  if (pid <= 0 || *end != '-' || pid == getpid()) return false;
  if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) return false;
  struct stat st {};
  return lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

void removeStaleTemporaries(const std::string& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) return;
  while (const dirent* entry = readdir(dir.get()))
    if (isStale(folder, entry->d_name)) unlink((folder + "/" + entry->d_name).c_str());
}

mode_t newFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

void checkOutputPath(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode))
      throw Error(Error::Kind::Io, "refusing to write " + quoted(path) + ": not a regular file");
  } else if (errno != ENOENT) {
    throw Error(Error::Kind::Io, quoted(path) + ": " + std::strerror(errno));
  }
  const std::string folder = folderOf(path);
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw Error(Error::Kind::Io, quoted(path) + ": the folder " + quoted(folder) + " does not exist");
}

namespace {
// The folder resolved through its links, then the name; empty when the
// folder cannot be resolved.
std::string resolvedName(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::unique_ptr<char, void (*)(void*)> folder(realpath(folderOf(path).c_str(), nullptr), std::free);
  return folder ? std::string(folder.get()) + "/" + name : std::string();
}
}  // namespace

bool sameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa {
  }, sb{};
  const bool hasA = stat(a.c_str(), &sa) == 0, hasB = stat(b.c_str(), &sb) == 0;
  if (hasA && hasB) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  // A name that exists is not one that does not, even when a dangling link
  // points there: an output replaces the link, not what it names.
  if (hasA || hasB) return false;
  const std::string ra = resolvedName(a);
  return !ra.empty() && ra == resolvedName(b);
}

void checkOutput(const std::string& in, const std::string& out) {
  if (sameFile(in, out)) throw Error(Error::Kind::Invalid, "refusing to overwrite the input " + quoted(in));
  checkOutputPath(out);
}

AtomicFile::AtomicFile(const std::string& path, Durability durability)
    : path_(path), durability_(durability) {
  checkOutputPath(path);
  const std::string folder = folderOf(path);
  removeStaleTemporaries(folder);
  installHandlers();
  std::string pattern = folder + "/" + kPrefix + std::to_string(getpid()) + "-XXXXXX";
  slot_ = recordTemporary(pattern);
  char* name = slot_ >= 0 ? gTempPaths[slot_] : pattern.data();
  fd_ = mkostemp(name, O_CLOEXEC);
  const int error = errno;
  if (fd_ < 0) {
    forgetTemporary(slot_);
    throw Error(Error::Kind::Io, quoted(path) + ": cannot create a temporary file: " + std::strerror(error));
  }
  temp_ = name;
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) close(fd_);
  if (!committed_ && !temp_.empty()) unlink(temp_.c_str());
  forgetTemporary(slot_);
}

void AtomicFile::startWriteback() noexcept {
  // Only a hint: a file system without it flushes everything at commit.
  if (fd_ >= 0 && durability_ == Durability::Synced) (void)sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void AtomicFile::commit() {
  struct stat st {};
  const mode_t mode = stat(path_.c_str(), &st) == 0 ? (st.st_mode & 07777) : newFileMode();
  const bool ok = fchmod(fd_, mode) == 0 && (durability_ == Durability::Cached || fsync(fd_) == 0);
  const int closed = close(fd_);
  fd_ = -1;
  if (!ok || closed != 0 || rename(temp_.c_str(), path_.c_str()) != 0)
    throw Error(Error::Kind::Io, quoted(path_) + ": cannot complete the file: " + std::strerror(errno));
  committed_ = true;
}

void writeTextFileAtomically(const std::string& path, const std::string& text) {
  AtomicFile file(path);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(file.fd(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Error(Error::Kind::Io, quoted(path) + ": cannot write: " + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  file.commit();
}

}  // namespace tonebits::files
