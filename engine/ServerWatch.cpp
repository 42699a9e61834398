/*
 * Polls and closes the audio client from the control thread. gone() abandons the client once the
 * call count has stood still past kSilentSeconds. close() runs the client's close on a detached
 * thread and gives up after the given wait. Either way silent_ stays set, so every later poll
 * answers true at once.
 */
#include "engine/ServerWatch.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/Backend.h"

namespace tonebits::engine {

bool ServerWatch::gone(uint64_t calls, double now) noexcept {
  if (silent_ || client_.serverGone()) return true;
  // Any change of the count restarts the silence from now. A count held at 5 from 10 s to 13.5 s
  // trips the check, since 3.5 > 3.
  if (calls != calls_) {
    calls_ = calls;
    lastCall_ = now;
  } else if (now - lastCall_ > kSilentSeconds) {
    client_.abandon();
    silent_ = true;
  }
  return silent_;
}

bool ServerWatch::close(double seconds) {
  struct Leaving {
    std::mutex lock;
    std::condition_variable doneSignal;
    bool done = false;
  };
  // Shared with the thread, which may outlive this call (and the watch) when
  // the server never answers.
  auto leaving = std::make_shared<Leaving>();
  Backend* client = &client_;
  std::thread([leaving, client] {
    client->close();
    {
      const std::lock_guard<std::mutex> lock(leaving->lock);
      leaving->done = true;
    }
    leaving->doneSignal.notify_one();
  }).detach();
  std::unique_lock<std::mutex> lock(leaving->lock);
  if (leaving->doneSignal.wait_for(lock, std::chrono::duration<double>(seconds),
                                   [&] { return leaving->done; }))
    return true;
  client_.abandon();
  silent_ = silentAtClose_ = true;
  return false;
}

}  // namespace tonebits::engine
