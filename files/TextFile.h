// Side files read whole: automation, mixer states, preferences, any text a
// command reads beside its audio.
//
// readTextFile gives the bytes of a regular file of at most maxBytes.
// Anything else is refused (Error::Kind::Io) before it is read, naming the
// file: a folder, a device (/dev/zero would never end), a pipe or socket
// (opened without waiting for a writer, so nothing hangs), a file larger
// than the limit, or one that grows past it while being read. The caller
// says what the file is for ("automation file") so the message can too.
#pragma once

#include <cstddef>
#include <string>

namespace tonebits::files {

inline constexpr std::size_t kMaxTextFileBytes = std::size_t{64} << 20;

std::string readTextFile(const std::string& path, const std::string& what,
                         std::size_t maxBytes = kMaxTextFileBytes);

}  // namespace tonebits::files
