// A server frozen while a client is set up (opened, its ports made,
// activated, connected) blocks that call for good, before any watch of its
// periods (engine::ServerWatch) runs.
//
// Contract:
// - A guard armed for kSeconds: destroyed before then, it does nothing. Past
//   them, on its own thread, it prints message on the standard error and
//   leaves the process with exit code 7 (the server went away) through
//   leaveAbandoned(), the blocked call never returning. What the run wants
//   kept must be on the disk before the guard is made.
// - Only the server's calls belong in its scope: work of the run's own that
//   may take long (reading files) goes outside it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace cli {

class SetupGuard {
 public:
  // Longer than a busy server takes to answer, short enough to be told.
  static constexpr double kSeconds = 5.0;

  explicit SetupGuard(std::string message);
  ~SetupGuard();
  SetupGuard(const SetupGuard&) = delete;
  SetupGuard& operator=(const SetupGuard&) = delete;

 private:
  std::string message_;
  std::mutex lock_;
  std::condition_variable doneSignal_;
  bool done_ = false;
  std::thread thread_;  // last: started once the rest exists
};

}  // namespace cli
