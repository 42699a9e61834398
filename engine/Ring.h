// A single-producer single-consumer ring of preallocated slots, for handing
// blocks from a disk thread to a real-time callback.
//
// Contract:
// - One thread produces (acquire, fill, publish), one other thread consumes
//   (front, read, pop); each side may be a different thread over time only if
//   the hand-over between them is itself synchronised.
// - No call allocates, locks or waits: a full ring gives the producer null,
//   an empty ring gives the consumer null, and each side tries again later.
// - A slot is never seen by both sides at once: the producer owns it from
//   acquire to publish, the consumer from front to pop. What the producer
//   wrote before publish is visible to the consumer after front.
// - Slots keep their storage across laps, so a slot whose buffers were sized
//   at construction is reused without allocating.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tonebits::engine {

template <class Slot>
class SpscRing {
 public:
  // The ring holds slots.size() slots (at least one).
  explicit SpscRing(std::vector<Slot> slots) : slots_(std::move(slots)) {
    if (slots_.empty()) slots_.resize(1);
  }
  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;

  std::size_t capacity() const noexcept { return slots_.size(); }

  // Producer: the next free slot, or null when every slot is filled.
  Slot* acquire() noexcept {
    const uint64_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) == slots_.size()) return nullptr;
    return &slots_[head % slots_.size()];
  }
  // Producer: hands the acquired slot to the consumer.
  void publish() noexcept {
    head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }

  // Consumer: the oldest published slot, or null when there is none.
  Slot* front() noexcept {
    const uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (head_.load(std::memory_order_acquire) == tail) return nullptr;
    return &slots_[tail % slots_.size()];
  }
  // Consumer: gives the front slot back to the producer.
  void pop() noexcept { tail_.store(tail_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

  // Published slots not yet popped; exact on either side for its own view,
  // a snapshot from any other thread.
  std::size_t filled() const noexcept {
    // The tail first: the head read after it is never behind it.
    const uint64_t tail = tail_.load(std::memory_order_acquire);
    return static_cast<std::size_t>(head_.load(std::memory_order_acquire) - tail);
  }

 private:
  std::vector<Slot> slots_;
  // Counters only grow (64 bits do not wrap in practice); the slot of a
  // count is count modulo the capacity. Apart, so that the two sides do not
  // share a cache line.
  alignas(64) std::atomic<uint64_t> head_{0};  // written by the producer
  alignas(64) std::atomic<uint64_t> tail_{0};  // written by the consumer
};

}  // namespace tonebits::engine
