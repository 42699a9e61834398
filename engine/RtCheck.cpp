#include "engine/RtCheck.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "host/HostHooks.h"
#include "tonebits/dsp/Aud__ScopedNoDenormals.h"

namespace tonebits::engine::rtcheck {

namespace {

std::atomic<uint64_t> allocationCount{0}, lockCount{0}, denormalCount{0};
// Per thread: inside the callback, and how many of its runs have ended.
thread_local bool inCallback = false;
thread_local uint64_t runsEnded = 0;

// The first period may set things up; everything after it is counted.
bool counting() noexcept { return inCallback && runsEnded > 0; }

void onAllocation(std::size_t) noexcept {
  if (counting()) allocationCount.fetch_add(1, std::memory_order_relaxed);
}

void onLock(const void*) noexcept {
  if (counting()) lockCount.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void install() {
  host::setAllocationObserver(onAllocation);
  host::setLockObserver(onLock);
}

void enterCallback() noexcept { inCallback = true; }

void leaveCallback() noexcept {
  if (counting() && !Aud::ScopedNoDenormals::isActiveOnThisThread())
    denormalCount.fetch_add(1, std::memory_order_relaxed);
  inCallback = false;
  ++runsEnded;
}

uint64_t allocations() { return allocationCount.load(); }
uint64_t locks() { return lockCount.load(); }
uint64_t denormalPeriods() { return denormalCount.load(); }

}  // namespace tonebits::engine::rtcheck

// The tool's own heap goes through these, so that the observer sees it as it
// sees the host allocator. Cheap while no observer is installed.
void* operator new(std::size_t bytes) {
  host::noteAllocation(bytes ? bytes : 1);
  if (void* block = std::malloc(bytes ? bytes : 1)) return block;
  throw std::bad_alloc();
}

void* operator new[](std::size_t bytes) { return ::operator new(bytes); }

void operator delete(void* block) noexcept {
  if (block) host::noteAllocation(0);
  std::free(block);
}

void operator delete[](void* block) noexcept { ::operator delete(block); }
void operator delete(void* block, std::size_t) noexcept { ::operator delete(block); }
void operator delete[](void* block, std::size_t) noexcept { ::operator delete(block); }
