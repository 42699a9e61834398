#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "host/host.h"
#include "support/HostReports.h"

namespace {

void onThreads(int n, const std::function<void(int)>& f) {
  std::vector<std::jthread> threads;  // joined as they go
  for (int i = 0; i < n; ++i) threads.emplace_back(f, i);
}
bool tryFromAnotherThread(const criticalSection& cs) {
  return std::async(std::launch::async, [&] { return cs.tryEnter() && (cs.leave(), true); }).get();
}

TEST(IdStamp, FreshStampsAreUniqueAcrossThreads) {
  std::vector<IdStamp> stamps[2];
  onThreads(2, [&](int t) { stamps[t].resize(5000); });  // each default-constructed, so fresh
  std::set<IdStamp> all(stamps[0].begin(), stamps[0].end());
  all.insert(stamps[1].begin(), stamps[1].end());
  EXPECT_EQ(all.size(), 10000u);
  EXPECT_TRUE(std::all_of(all.begin(), all.end(), [](const IdStamp& s) { return s.valid(); }));
  IdStamp s1, s2;
  EXPECT_EQ(s1.compare(s2), -s2.compare(s1));
  s1.invalidate();
  EXPECT_EQ(s1, IdStamp::invalidStamp());
}

TEST(Ptr, CountsUnderTwoThreadsAndFreesWithTheLastReference) {
  static std::atomic<int> alive{0};
  struct Tracked : ByteBufferImpl {
    Tracked() : ByteBufferImpl(1) { ++alive; }
    ~Tracked() override { --alive; }
  };
  {
    Kv::Ptr<iMemHolder> root(new Tracked);
    onThreads(2, [root](int) {
      for (int i = 0; i < 20000; ++i) {
        Kv::Ptr<iMemHolder> copy(root), moved(std::move(copy));
        copy = moved;
      }
    });
    EXPECT_EQ(root.useCount(), 1);
    EXPECT_EQ(alive.load(), 1);
  }
  EXPECT_EQ(alive.load(), 0);

  Kv::Ptr<iMemHolder> holder(new ByteBufferImpl(64));
  EXPECT_TRUE(std::all_of(holder->getBuffer(), holder->getBuffer() + 64, [](auto b) { return b == 0; }));
  holder->setUsed(10);
  EXPECT_EQ(holder->getUsed(), 10u);
  holder->setUsed(1000);  // never more than the block holds
  EXPECT_EQ(holder->getUsed(), 64u);
}

TEST(Strings, TextsResourcesAndTheAllocator) {
  EXPECT_STREQ((String("Mix") += " Bus") + String(" 1") + "!", "Mix Bus 1!");
  EXPECT_TRUE(String("Version").compareCaseInsensitive("VERSION"));
  EXPECT_FALSE(String("Version").compareCaseInsensitive("Versions"));
  EXPECT_FALSE(String("a").compareCaseInsensitive(nullptr));
  EXPECT_STREQ(String(L"wide\u00e9"), "wide?");
  for (auto [n, s] : {std::pair{0, L"0"}, {-42, L"-42"}, {INT_MIN, L"-2147483648"}, {INT_MAX, L"2147483647"}})
    EXPECT_EQ(Kv::WStringFromInteger(n), WString(s));

  EXPECT_EQ(resourceStrW(999999, 0), WString(L"#999999"));
  host::setResourceText(999998, L"Custom");
  EXPECT_EQ(paddedResourceStrW(999998, L"< ", L" >"), WString(L"< Custom >"));
  EXPECT_EQ(resourceStrW(999998, ResStrFmt_Upper), WString(L"CUSTOM"));

  EXPECT_THROW((void)StdAllocator<double>().allocate(std::size_t(-1) / 4), std::bad_alloc);
}

TEST(Hooks, FatalReportsLogLinesAndPreferences) {
  {
    tbtest::HostReports reports(tbtest::HostReports::kFatalAndLog);
    vel_splat("broken invariant");
    LogBoth("value %d", 7);
    EXPECT_EQ(reports.take(), (std::vector<std::string>{"broken invariant", "value 7\n"}));
    host::setFatalReportHandler({});
    vel_splat("to the sink");  // the default writes the report to the log sink
    ASSERT_EQ(reports.lines.size(), 1u);
    EXPECT_NE(reports.lines[0].find("to the sink"), std::string::npos);
  }

  host::resetPreferences();
  prefs().setPreference("Key", 9);
  EXPECT_EQ(prefs().getPreference("Key", 3), 9);
  EXPECT_EQ(prefs().getPreference("Key", 1.5), 1.5);  // stored as int: a double read gets the default
  host::resetPreferences();
  EXPECT_EQ(prefs().getPreference("Key", 3), 3);
}

struct Counter : iObject {
  static inline std::atomic<int> made{0};
  Counter() { ++made; }
};

TEST(Hooks, NamedObjectsAreOnePerNameAcrossThreads) {
  auto& ns = Kv::NamedObjectsNamespace::getGlobalNamespaceInstance();
  Counter* seen[4] = {};
  onThreads(4, [&](int i) { seen[i] = ns.findOrCreate<Counter>("host-test"); });
  EXPECT_EQ(Counter::made.load(), 1);
  for (Counter* c : seen) EXPECT_EQ(c, seen[0]);
  EXPECT_NE(ns.findOrCreate<Counter>("another"), seen[0]);
  host::setNamedObjectsAvailable(false);
  EXPECT_EQ(ns.findOrCreate<Counter>("host-test"), nullptr);
  host::setNamedObjectsAvailable(true);
  EXPECT_EQ(ns.findOrCreate<Counter>("host-test"), seen[0]);
}

// The real-time observers: every host allocation, release and lock
// acquisition reaches them on the thread that makes it, and nothing does once
// they are unset.

// Counted per thread, so that a test sees only its own thread's calls.
thread_local int allocations = 0, releases = 0, locks = 0;
thread_local const void* lastLock = nullptr;

void onAllocation(std::size_t bytes) noexcept { ++(bytes ? allocations : releases); }
void onLock(const void* lock) noexcept { ++locks, lastLock = lock; }

struct Observed : testing::Test {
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

struct Holder : host::HostAllocated {};

TEST_F(Observed, EveryWayIntoTheHostHeapIsSeenUntilUnset) {
  const std::tuple<const char*, void (*)(), int, int, int> cases[] = {
      {"allocator", [] { OS()->allocator()->release(OS()->allocator()->alloc(16)); }, 1, 1, 0},
      {"release of null", [] { OS()->allocator()->release(nullptr); }, 0, 0, 0},
      {"HostAllocated", [] { delete new Holder; }, 1, 1, 0},
      {"StdAllocator", [] { std::vector<int, StdAllocator<int>> v(100); }, 1, 1, 0},
      {"noteAllocation", [] { host::noteAllocation(8); }, 1, 0, 0},
      {"a lock", [] { CriticalSectionLock{criticalSection()}; }, 1, 1, 1},
  };
  for (bool observed : {true, false}) {
    if (!observed) TearDown();
    for (const auto& [name, run, allocated, released, locked] : cases) {
      allocations = releases = locks = 0;
      run();
      EXPECT_EQ(allocations, observed ? allocated : 0) << name;
      EXPECT_EQ(releases, observed ? released : 0) << name;
      EXPECT_EQ(locks, observed ? locked : 0) << name;
    }
  }
}

TEST_F(Observed, LocksAreReentrantSharedByCopiesAndSeenByIdentityOnTheLockingThread) {
  criticalSection cs;
  const criticalSection copy(cs);
  cs.enter();
  const void* identity = lastLock;
  copy.enter();  // the same thread may enter again, and re-entry is an acquisition too
  EXPECT_FALSE(tryFromAnotherThread(copy));
  copy.leave();
  cs.leave();
  EXPECT_EQ(locks, 2) << "another thread's acquisition is not this thread's";
  EXPECT_EQ(lastLock, identity) << "copies share the lock's identity";
  EXPECT_TRUE(tryFromAnotherThread(copy));
  EXPECT_TRUE(cs.tryEnter());
  cs.leave();
  EXPECT_EQ(locks, 3) << "a try is an acquisition";

  criticalSection assigned;
  EXPECT_FALSE(assigned.sharesLockWith(cs));
  assigned = cs;
  criticalSection& self = assigned;
  assigned = self;  // self-assignment keeps the lock
  EXPECT_TRUE(assigned.sharesLockWith(cs));
  long counter = 0;
  int seen[2] = {};
  onThreads(2, [&, lock = assigned](int t) {
    for (int i = 0; i < 20000; ++i) {
      CriticalSectionLock hold(lock);
      ++counter;
    }
    seen[t] = locks;
  });
  EXPECT_EQ(counter, 40000);
  EXPECT_EQ(seen[0] + seen[1], 40000) << "each thread sees its own acquisitions";
}

}  // namespace
