// The disk thread of `tonebits play`: reads the files ahead of the play
// position, works out the automation's gain for every frame with the
// library's applying iterator, and publishes fixed-size chunks into a
// single-producer single-consumer ring for the real-time callback.
//
// Contract:
// - Every file's channels, in order, are the inputs; a file shorter than the
//   longest is silent past its end. Each is read through its RateSource, at
//   the rate played: frames and positions count frames of that rate, and a
//   seek or a loop seeks every source.
// - Chunks carry the generation of the seek they belong to; seek() starts a
//   new generation, and the consumer drops chunks of older ones. A chunk
//   with `end` set closes its generation (the files ended and no loop).
// - A generation plays forwards or in reverse. Reverse from frame p plays
//   p - 1, p - 2, ... down to frame 0 (then, with loop, from the end again):
//   the files are read in chunks backwards, each reversed in memory, and
//   the automation's gains come from the applying iterator run in reverse,
//   so a chunk holds what `process --reverse` reads at those frames.
// - The automation store is read only here, never in the callback: the
//   iterator takes the store's lock and records its acknowledgements on the
//   heap. An edit of the store is met at the start of the next chunk with
//   the library's glide, so it is heard one ring's depth after it is made.
// - A read error ends the generation; error() then says what happened.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/Ring.h"
#include "files/RateConversion.h"
#include "tonebits/levels/Aud__DynamicLevelApplyingIterator.h"

namespace tonebits::engine {

namespace files = tonebits::files;

struct PlayChunk {
  uint64_t generation = 0;
  // Where the chunk starts in the file: forwards the file frame of its
  // first frame; in reverse the frame after it (frame firstFrame - 1 comes
  // first), so that a position is always a count of frames from the start.
  uint64_t firstFrame = 0;
  unsigned frames = 0;
  bool end = false;
  bool reverse = false;
  std::vector<float> samples;  // planar: channel c at c x capacity
  std::vector<float> gains;    // the automation's gain per frame
};

class PlayFeeder {
 public:
  static constexpr unsigned kChunkFrames = 1024;
  static constexpr unsigned kChunks = 12;  // about a quarter of a second at 48 kHz

  // automation may be null; it must outlive the feeder.
  // readDelay is added to every chunk's reading, to stand for a slow disk
  // in tests.
  PlayFeeder(std::vector<std::unique_ptr<files::RateSource>> sources,
             const Aud::DynamicLevelControl::Store* automation, bool loop,
             std::chrono::milliseconds readDelay = std::chrono::milliseconds(0));
  ~PlayFeeder();
  PlayFeeder(const PlayFeeder&) = delete;
  PlayFeeder& operator=(const PlayFeeder&) = delete;

  unsigned channels() const { return channels_; }
  uint64_t frames() const { return frames_; }
  double sampleRate() const { return rate_; }

  // Starts the thread at firstFrame and returns once the ring is full or the
  // files have ended, so that play starts without an underrun.
  void start(uint64_t firstFrame, bool reverse = false);
  // Any thread, the callback's too (it neither locks nor waits): play from
  // frame on, forwards or in reverse. Of two seeks made at once by two
  // threads, one wins whole.
  void seek(uint64_t frame, bool reverse = false) noexcept;
  // The generation the consumer must play (real-time safe).
  uint64_t generation() const noexcept { return requested_.load(std::memory_order_acquire); }
  SpscRing<PlayChunk>& ring() { return ring_; }
  std::string error() const;
  // The read error itself, for a caller that words the file layer's errors
  // its own way; null while there is none.
  std::exception_ptr failure() const;

 private:
  void loop();
  void fill(PlayChunk& chunk, uint64_t generation);
  void readForwards(PlayChunk& chunk);
  void readReverse(PlayChunk& chunk);
  void restart(uint64_t frame, bool reverse);

  std::vector<std::unique_ptr<files::RateSource>> sources_;
  std::vector<std::unique_ptr<files::PlanarBlock>> blocks_;
  const Aud::DynamicLevelControl::Store* automation_;
  Aud::DynamicLevelControl::DynamicLevelApplyingIterator levels_;
  bool loop_;
  std::chrono::milliseconds readDelay_;
  unsigned channels_ = 0;
  uint64_t frames_ = 0;
  double rate_ = 0;
  SpscRing<PlayChunk> ring_;
  uint64_t position_ = 0;           // feeder thread only
  bool reverse_ = false;            // feeder thread only
  std::atomic<bool> ended_{false};  // the generation's last chunk is out
  std::atomic<uint64_t> requested_{0};
  std::atomic<uint64_t> seekTarget_{0};  // frame x 2, plus 1 for reverse
  std::atomic<bool> stop_{false};
  mutable std::mutex errorLock_;  // never taken by the callback
  std::string error_;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace tonebits::engine
