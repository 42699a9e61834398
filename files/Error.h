// What the file layer reports when it cannot do what was asked.
//
// Every failure of the file layer is thrown as files::Error: the kind says
// what went wrong, the message says of what (it names the file and, where
// libsndfile has one, its reason). The layer knows nothing of its callers:
// a command-line tool maps the kinds to exit codes, an editor to its own
// dialogs.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace tonebits::files {

class Error : public std::exception {
 public:
  enum class Kind {
    Io,           // missing, unreadable or unwritable, a folder, a pipe, a full disk
    NotAudio,     // not a container the layer reads, or malformed
    Unsupported,  // a container it reads holding a coding, layout or size it cannot handle
    Truncated,    // the data ends before the header says
    Invalid,      // the request itself: an unknown name, an output that is an input
  };

  // What reading on regardless would give (a reader told to allow
  // truncation), for a Truncated error, so that a caller can offer it in its
  // own words.
  enum class Salvage {
    None,
    WhatIsThere,        // the frames present
    SilenceForDamaged,  // what decodes, silence in place of the damaged packets
  };

  Error(Kind kind, std::string message, Salvage salvage = Salvage::None)
      : kind_(kind), salvage_(salvage), message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  Kind kind() const noexcept { return kind_; }
  Salvage salvage() const noexcept { return salvage_; }

 private:
  Kind kind_;
  Salvage salvage_;
  std::string message_;
};

// A path as messages show it.
inline std::string quoted(const std::string& path) { return "'" + path + "'"; }

}  // namespace tonebits::files
