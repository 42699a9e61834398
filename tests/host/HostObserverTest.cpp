// The real-time observers: every host allocation, release and lock
// acquisition reaches them on the thread that makes it, and nothing does once
// they are unset.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "host/HostHooks.h"
#include "host/Lock.h"
#include "host/OS.h"

namespace {

// Counted per thread, so that a test sees only its own thread's calls.
thread_local int allocations = 0, releases = 0, locks = 0;
thread_local const void* lastLock = nullptr;

void onAllocation(std::size_t bytes) noexcept { ++(bytes ? allocations : releases); }
void onLock(const void* lock) noexcept {
  ++locks;
  lastLock = lock;
}

struct Observed : ::testing::Test {
  void SetUp() override {
    allocations = releases = locks = 0;
    host::setAllocationObserver(onAllocation);
    host::setLockObserver(onLock);
  }
  void TearDown() override {
    host::setAllocationObserver(nullptr);
    host::setLockObserver(nullptr);
  }
};

struct Holder : host::HostAllocated {
  int value = 0;
};

TEST_F(Observed, EveryWayIntoTheHostHeapIsSeenUntilUnset) {
  struct Case {
    const char* name;
    void (*run)();
    int allocations, releases, locks;
  };
  const Case cases[] = {
      {"allocator", [] { OS()->allocator()->release(OS()->allocator()->alloc(16)); }, 1, 1, 0},
      {"release of null", [] { OS()->allocator()->release(nullptr); }, 0, 0, 0},
      {"HostAllocated", [] { delete new Holder; }, 1, 1, 0},
      {"StdAllocator", [] { std::vector<int, StdAllocator<int>> v(100); }, 1, 1, 0},
      {"noteAllocation", [] { host::noteAllocation(8); }, 1, 0, 0},
      {"a lock", [] { CriticalSectionLock{criticalSection()}; }, 1, 1, 1},
  };
  for (bool observed : {true, false}) {
    if (!observed) TearDown();
    for (const Case& c : cases) {
      allocations = releases = locks = 0;
      c.run();
      EXPECT_EQ(allocations, observed ? c.allocations : 0) << c.name;
      EXPECT_EQ(releases, observed ? c.releases : 0) << c.name;
      EXPECT_EQ(locks, observed ? c.locks : 0) << c.name;
    }
  }
}

TEST_F(Observed, LocksAreSeenByIdentityOnTheLockingThread) {
  criticalSection cs;
  const criticalSection copy(cs);
  cs.enter();
  const void* identity = lastLock;
  copy.enter();  // re-entry is an acquisition too
  copy.leave();
  cs.leave();
  EXPECT_EQ(locks, 2);
  EXPECT_EQ(lastLock, identity) << "copies share the lock's identity";
  EXPECT_TRUE(cs.tryEnter());
  cs.leave();
  EXPECT_EQ(locks, 3) << "a try is an acquisition";

  int otherThread = 0;
  std::thread([&] {
    cs.enter();
    cs.leave();
    otherThread = locks;
  }).join();
  EXPECT_EQ(otherThread, 1);
  EXPECT_EQ(locks, 3) << "another thread's acquisition is not this thread's";
}

}  // namespace
