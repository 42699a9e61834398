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
// - close() leaves the server at the end of a run, on a thread of its own:
//   a server that froze since the last poll would hold the caller in the
//   client's deactivation for good. One that has not let the client go
//   within the given seconds is treated as silent, as above: the client is
//   abandoned, that thread stays blocked, and the caller leaves the process
//   once its report is out. Returns whether the client left.
// - Not thread-safe: one control thread polls and closes.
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
  bool close(double seconds = kSilentSeconds);
  bool silent() const noexcept { return silent_; }
  // silent(), found as the client left rather than while it ran.
  bool silentAtClose() const noexcept { return silentAtClose_; }

 private:
  Backend& client_;
  uint64_t calls_;
  double lastCall_;
  bool silent_ = false;
  bool silentAtClose_ = false;
};

}  // namespace tonebits::engine
