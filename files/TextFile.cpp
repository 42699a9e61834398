#include "files/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/Error.h"
#include "files/SoundFile.h"

namespace tonebits::files {

std::string readTextFile(const std::string& path, const std::string& what, std::size_t maxBytes) {
  const std::string who = quoted(path) + " (" + what + "): ";
  // O_NONBLOCK: opening a pipe waits for no writer; a regular file ignores it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) throw Error(Error::Kind::Io, who + "cannot read: " + std::strerror(errno));
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) throw Error(Error::Kind::Io, who + "cannot read: " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw Error(Error::Kind::Io, who + "is a folder, not a file");
  if (!S_ISREG(st.st_mode))
    throw Error(Error::Kind::Io, who + "not a regular file (a device, a pipe or a socket)");
  const std::string limit = std::to_string(maxBytes >> 20) + " MiB";
  if (static_cast<uint64_t>(st.st_size) > maxBytes)
    throw Error(Error::Kind::Io, who + "larger than the " + limit + " a side file may take");
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  // One byte past the size, to see a file that grew.
  for (;;) {
    if (done == text.size()) text.resize(std::min(maxBytes + 1, text.size() + 4096 + text.size() / 2));
    const ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error(Error::Kind::Io, who + "cannot read: " + std::strerror(errno));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    if (done > maxBytes)
      throw Error(Error::Kind::Io, who + "grew past the " + limit + " a side file may take");
  }
  text.resize(done);
  return text;
}

}  // namespace tonebits::files
