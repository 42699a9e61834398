/*
 * The constructor starts a thread that waits up to kSeconds for the destructor to set done_. On
 * timeout, the thread prints the message and leaves the process.
 */
#include "cli/SetupGuard.h"

#include <chrono>
#include <cstdio>

#include "cli/Cli.h"

namespace cli {

SetupGuard::SetupGuard(std::string message) : message_(std::move(message)) {
  thread_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(lock_);
    // The predicate also covers a spurious wake-up and a done_ set before the wait began.
    if (doneSignal_.wait_for(lock, std::chrono::duration<double>(kSeconds), [this] { return done_; })) return;
    std::fprintf(stderr, "%s\n", message_.c_str());
    leaveAbandoned(kServerGone);
  });
}

SetupGuard::~SetupGuard() {
  {
    const std::lock_guard<std::mutex> lock(lock_);
    done_ = true;
  }
  doneSignal_.notify_one();
  thread_.join();
}

}  // namespace cli
