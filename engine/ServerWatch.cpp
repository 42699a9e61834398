#include "engine/ServerWatch.h"

#include "engine/Backend.h"

namespace tonebits::engine {

bool ServerWatch::gone(uint64_t calls, double now) noexcept {
  if (silent_ || client_.serverGone()) return true;
  if (calls != calls_) {
    calls_ = calls;
    lastCall_ = now;
  } else if (now - lastCall_ > kSilentSeconds) {
    client_.abandon();
    silent_ = true;
  }
  return silent_;
}

}  // namespace tonebits::engine
