// The ring between the disk thread and the callback: order, the full and
// empty edges and slots that keep their storage over several laps, and a
// producer and a consumer on two threads (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "apps/PlayRing.h"

namespace {

using cli::SpscRing;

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
  struct Case {
    std::size_t capacity;
    int take;  // popped between fills
  };
  const Case cases[] = {{1, 1}, {3, 1}, {3, 2}, {4, 4}, {7, 3}};
  for (const Case& c : cases) {
    SpscRing<Slot> ring(slots(c.capacity, 1));
    std::vector<const uint64_t*> storage;  // each slot's buffer, kept over the laps
    uint64_t next = 0, expected = 0;
    EXPECT_EQ(ring.front(), nullptr) << "capacity " << c.capacity << ": empty at first";
    EXPECT_EQ(fill(ring, next), static_cast<int>(c.capacity)) << "capacity " << c.capacity;
    for (int lap = 0; lap < 10; ++lap) {
      EXPECT_EQ(ring.filled(), c.capacity) << "capacity " << c.capacity << " lap " << lap;
      for (int k = 0; k < c.take; ++k) {
        ASSERT_NE(ring.front(), nullptr);
        if (storage.size() < c.capacity) storage.push_back(ring.front()->payload.data());
        EXPECT_EQ(ring.front()->payload.data(), storage[expected % c.capacity]) << "capacity " << c.capacity;
        EXPECT_EQ(ring.front()->sequence, expected++) << "capacity " << c.capacity << " lap " << lap;
        ring.pop();
      }
      EXPECT_EQ(fill(ring, next), c.take) << "capacity " << c.capacity << " lap " << lap;
    }
    while (ring.front()) {
      EXPECT_EQ(ring.front()->sequence, expected++) << "capacity " << c.capacity << ": draining";
      ring.pop();
    }
    EXPECT_EQ(expected, next) << "capacity " << c.capacity << ": every slot came out once";
    EXPECT_EQ(ring.filled(), 0u);
  }
}

TEST(SpscRing, HandsEverySlotAcrossThreadsIntactAndInOrder) {
  constexpr uint64_t kCount = 200000;
  constexpr std::size_t kWords = 16;
  SpscRing<Slot> ring(slots(5, kWords));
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
