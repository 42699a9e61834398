// Tells when the audio server has gone without a word. A server calls every
// period; one that has not called for kSilentSeconds is frozen or dying
// with its shutdown notice lost, and a run that waited on it would wait for
// good (at the client's deactivation too).
//
// Contract:
// - Built when the callback runs, with its count of calls so far; then
//   gone(calls, now) from the control thread, with the count as it stands
//   and a time in seconds on a clock of the caller's (one clock throughout).
// - gone() is true once the server said it went (Backend::serverGone()) or
//   once the count has not moved for more than kSilentSeconds of polls. The
//   poll that finds it silent abandons the client (Backend::abandon()): its
//   callback does nothing from then on and close() leaves without asking
//   the server.
// - silent(): the server went without a word. Its thread may still wake and
//   enter the client, so what the callback reaches must outlive the run:
//   the caller leaves the process (std::_Exit) once its report is out,
//   rather than take it down.
// - Not thread-safe: one control thread polls.
#pragma once

#include <cstdint>

namespace tonebits::engine {

class Backend;

class ServerWatch {
 public:
  static constexpr double kSilentSeconds = 3.0;

  ServerWatch(Backend& client, uint64_t calls, double now) noexcept
      : client_(client), calls_(calls), lastCall_(now) {}

  bool gone(uint64_t calls, double now) noexcept;
  bool silent() const noexcept { return silent_; }

 private:
  Backend& client_;
  uint64_t calls_;
  double lastCall_;
  bool silent_ = false;
};

}  // namespace tonebits::engine
