// The real-time side of `tonebits play`, apart from the audio server: pulls
// the period's frames from the feeder's ring, runs the chain, and leaves
// peaks, counts and the position in atomics for the control thread, and
// feeds a loudness meter of the outputs.
//
// Contract:
// - process() is the callback's whole work: it neither allocates, locks,
//   waits nor touches a file. It plays silence, and does not move, before
//   start() and while paused. Its caller runs it under
//   Aud::ScopedNoDenormals: the chain's equaliser and the loudness meter's
//   weighting filters are recursive.
// - A period that finds the ring short of the current generation's frames
//   plays silence for what is missing and counts one underrun; the frames
//   missing right after a seek, before the new generation's first chunk, are
//   silence but no underrun.
// - After the last chunk of a generation without loop, finished() is true.
// - The control thread reads peaks with takePeak (the largest magnitude since
//   its last take), the counts and the loudness at any time. The loudness
//   covers what was played since start, across seeks; with more outputs than
//   the meter takes (24) there is none.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/PlayFeeder.h"
#include "engine/ProcessChain.h"
#include "tonebits/loudness/Aud__LoudnessMeter.h"

namespace tonebits::engine {

class PlayEngine {
 public:
  PlayEngine(PlayFeeder& feeder, ProcessChain& chain, double sampleRate);

  // Real-time: fills outputs()[o][0..frames), frames at most the chain's
  // maxFrames.
  void process(float* const* outputs, unsigned frames) noexcept;

  void start() { running_.store(true); }
  void setPaused(bool paused) { paused_.store(paused); }
  bool paused() const { return paused_.load(); }
  // Seeks the feeder and stops the callback counting the gap as underruns.
  void seek(uint64_t frame);

  unsigned outputs() const { return chain_.outputs(); }
  unsigned maxFrames() const { return chain_.maxFrames(); }
  float takePeak(unsigned output) { return peaks_[output].exchange(0.0f, std::memory_order_relaxed); }
  bool finished() const { return finished_.load(std::memory_order_acquire); }
  uint64_t position() const { return position_.load(std::memory_order_relaxed); }
  uint64_t underruns() const { return underruns_.load(std::memory_order_relaxed); }
  uint64_t periods() const { return periods_.load(std::memory_order_relaxed); }
  // Calls of process(), silent ones included.
  uint64_t cycles() const { return cycles_.load(std::memory_order_relaxed); }
  // The callback's CPU time as a share of the period: the last one and the
  // largest since start.
  double lastLoad() const { return lastLoad_.load(std::memory_order_relaxed); }
  double maxLoad() const { return maxLoad_.load(std::memory_order_relaxed); }
  double meanLoad() const;
  // Minus infinity throughout when the outputs cannot be measured.
  Aud::Loudness::Reading loudness() const { return loudness_.reading(); }

 private:
  // Copies up to frames frames of the current generation into the inputs;
  // returns how many it found.
  unsigned gather(unsigned frames) noexcept;
  void meter(unsigned frames) noexcept;
  void account(double seconds, unsigned frames) noexcept;

  PlayFeeder& feeder_;
  ProcessChain& chain_;
  double rate_;
  std::vector<float> inputs_, gains_, outputs_;
  std::vector<float*> inputPlanes_, outputPlanes_;
  unsigned offset_ = 0;  // frames of the front chunk already played
  std::atomic<bool> running_{false}, paused_{false}, finished_{false}, seeking_{false};
  std::atomic<uint64_t> position_{0}, underruns_{0}, periods_{0}, cycles_{0};
  std::atomic<double> lastLoad_{0}, maxLoad_{0}, totalLoad_{0};
  std::unique_ptr<std::atomic<float>[]> peaks_;
  Aud::Loudness::Meter loudness_;  // unconfigured when the outputs cannot be measured
};

}  // namespace tonebits::engine
