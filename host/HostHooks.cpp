#include "host/HostHooks_internal.h"

namespace host {

namespace detail {

std::atomic<AllocationObserver> allocationObserver{nullptr};
std::atomic<LockObserver> lockObserver{nullptr};

}  // namespace detail

void setAllocationObserver(AllocationObserver observer) noexcept {
  detail::allocationObserver.store(observer);
}

void setLockObserver(LockObserver observer) noexcept { detail::lockObserver.store(observer); }

void noteAllocation(std::size_t bytes) noexcept { detail::observeAllocation(bytes); }

}  // namespace host
