// The ring between the disk thread and the callback: order, the full and
// empty edges and slots that keep their storage over several laps, and a
// producer and a consumer on two threads (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "engine/Ring.h"

namespace {

using tonebits::engine::SpscRing;

struct Slot {
  uint64_t sequence = 0;
  std::vector<uint64_t> payload;
};

std::vector<Slot> slots(std::size_t n, std::size_t payload) {
  return std::vector<Slot>(n, Slot{0, std::vector<uint64_t>(payload)});
}

// Pushes until the ring refuses; returns how many went in.
int fill(SpscRing<Slot>& ring, uint64_t& next) {
  int pushed = 0;
  for (; Slot* s = ring.acquire(); ++pushed) s->sequence = next++, ring.publish();
  return pushed;
}

TEST(SpscRing, KeepsOrderAndItsEdgesOverManyLaps) {
  // The capacity, and how many are popped between fills.
  const std::pair<std::size_t, int> cases[] = {{1, 1}, {3, 1}, {3, 2}, {4, 4}, {7, 3}};
  for (const auto& [capacity, take] : cases) {
    SCOPED_TRACE(testing::Message() << "capacity " << capacity);
    SpscRing<Slot> ring(slots(capacity, 1));
    std::vector<const uint64_t*> storage;  // each slot's buffer, kept over the laps
    uint64_t next = 0, expected = 0;
    EXPECT_EQ(ring.front(), nullptr) << "empty at first";
    EXPECT_EQ(fill(ring, next), static_cast<int>(capacity));
    for (int lap = 0; lap < 10; ++lap) {
      EXPECT_EQ(ring.filled(), capacity) << "lap " << lap;
      for (int k = 0; k < take; ++k, ring.pop()) {
        ASSERT_NE(ring.front(), nullptr);
        if (storage.size() < capacity) storage.push_back(ring.front()->payload.data());
        EXPECT_EQ(ring.front()->payload.data(), storage[expected % capacity]) << "lap " << lap;
        EXPECT_EQ(ring.front()->sequence, expected++) << "lap " << lap;
      }
      EXPECT_EQ(fill(ring, next), take) << "lap " << lap;
    }
    for (; ring.front(); ring.pop()) EXPECT_EQ(ring.front()->sequence, expected++) << "draining";
    EXPECT_EQ(expected, next) << "every slot came out once";
    EXPECT_EQ(ring.filled(), 0u);
  }
}

TEST(SpscRing, HandsEverySlotAcrossThreadsIntactAndInOrder) {
  constexpr uint64_t kCount = 200000;
  SpscRing<Slot> ring(slots(5, 16));  // five slots of 16 payload words
  std::thread producer([&] {
    for (uint64_t n = 0; n < kCount; ++n) {
      Slot* s;
      while (!(s = ring.acquire())) std::this_thread::yield();
      s->sequence = n;
      for (uint64_t& w : s->payload) w = n * 31 + 7;  // written before publish
      ring.publish();
    }
  });
  uint64_t torn = 0;
  for (uint64_t expected = 0; expected < kCount; ++expected) {
    Slot* s;
    while (!(s = ring.front())) std::this_thread::yield();
    ASSERT_EQ(s->sequence, expected);
    for (uint64_t w : s->payload) torn += w != expected * 31 + 7;
    ring.pop();
  }
  producer.join();
  EXPECT_EQ(torn, 0u) << "payload words read before they were published";
  EXPECT_EQ(ring.front(), nullptr);
}

}  // namespace
