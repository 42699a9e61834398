// What the real-time engine reports when it cannot do what was asked.
//
// The engine throws engine::Error from its set-up calls only (building a
// chain, opening a backend); the real-time calls never throw. The kind lets
// a caller tell a request it should correct from a server it should start.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace tonebits::engine {

class Error : public std::exception {
 public:
  enum class Kind {
    Invalid,     // a chain the engine cannot build: a band it cannot design, too many of them
    NoServer,    // no audio server answered; the message says how to start one
    Backend,     // the server refused a port, a connection or activation
    ServerGone,  // the server went away while the client was being set up
    Unavailable  // this build has no backend for the server asked for
  };

  Error(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
  std::string message_;
};

}  // namespace tonebits::engine
