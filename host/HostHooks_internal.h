// The real-time observers as the allocator and the lock read them. Internal
// to the host library.
#pragma once

#include <atomic>
#include <cstddef>

#include "host/HostHooks.h"

namespace host::detail {

extern std::atomic<AllocationObserver> allocationObserver;
extern std::atomic<LockObserver> lockObserver;

// Relaxed: an observer installed while other threads run is seen by them
// soon, not at once; a tool installs its observers before it starts them.
inline void observeAllocation(std::size_t bytes) noexcept {
  if (AllocationObserver observer = allocationObserver.load(std::memory_order_relaxed)) observer(bytes);
}

inline void observeLock(const void* lock) noexcept {
  if (LockObserver observer = lockObserver.load(std::memory_order_relaxed)) observer(lock);
}

}  // namespace host::detail
