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
// - Speed. setSpeed(s) plays s file frames a period frame, negative in
//   reverse, |s| from 1/16 to 16. At exactly 1 the chain's frames go out as
//   they are; otherwise through a vari-speed resampler of the band |s| is
//   in: the mastering level up to 2x, the fast level beyond. Within a band
//   a new speed glides (the resampler's ratio ramps over 1,024 frames); a
//   new band is crossfaded over kCrossFrames from the old one, which the
//   new one meets warmed on the same frames; a new direction fades out
//   over kTurnFrames, has the disk thread read the other way from the
//   frame heard, and fades in. After a seek, a turn or a change of band
//   the resampler starts at the speed heard (as near as its band goes) and
//   glides on from there. At the end of the file the resampler gives up
//   what it holds: the last frames (the first, backwards) are heard at
//   every speed. The chain's input half (equaliser, gain,
//   automation) runs on the file's frames in the order played, before the
//   speed change; the mix runs on what is heard.
// - Scrub. scrub(frame, tau) makes the sound follow a target position: the
//   speed each period is the distance to it over tau (clamped to 16x), and
//   within 1/16x of a stop the sound fades out until the target moves.
// - position() is the file frame heard, a count of frames from the start.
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
#include "tonebits/resampling/Aud__Resampler.h"

namespace tonebits::engine {

class PlayEngine {
 public:
  PlayEngine(PlayFeeder& feeder, ProcessChain& chain, double sampleRate);

  // Real-time: fills outputs()[o][0..frames), frames at most the chain's
  // maxFrames.
  void process(float* const* outputs, unsigned frames) noexcept;

  // Control thread, once, after the feeder's start. At a speed other than
  // 1x the band's resampler is set to that speed, so that play starts at it
  // rather than gliding to it.
  void start();
  void setPaused(bool paused) { paused_.store(paused); }
  bool paused() const { return paused_.load(); }
  // Seeks the feeder, in the direction of play, and stops the callback
  // counting the gap as underruns.
  void seek(uint64_t frame);

  static constexpr double kMaxSpeed = 16.0;
  static constexpr unsigned kCrossFrames = 512;
  static constexpr unsigned kTurnFrames = 256;
  // A speed setSpeed takes: finite, not 0, |s| in [1 / kMaxSpeed, kMaxSpeed].
  static bool validSpeed(double speed) noexcept;
  // Control thread; false (and nothing changes) for a speed not valid. Ends
  // a scrub.
  bool setSpeed(double speed);
  // Control thread: makes the resamplers of the speeds other than 1 (a
  // tenth of a second or so, and some megabytes); setSpeed and scrub make
  // them when first needed, a player calls it before play to answer its
  // first key at once.
  void prepareBands();
  // The speed asked for last, and the one the callback plays (the last it
  // took, its glide aside; 0 while a scrub holds).
  double speed() const noexcept { return speed_.load(std::memory_order_relaxed); }
  double playingSpeed() const noexcept { return heard_.load(std::memory_order_relaxed); }
  // Control thread: plays |frames| frames at 1x from the frame heard,
  // backwards for a negative count, fading in and out over kTurnFrames (or
  // half the count, if shorter), and then pauses. Ends a scrub.
  void step(int64_t frames) noexcept;
  // Control thread, any time and as often as the target moves; a tau not
  // above 0 (or NaN) is taken as one period.
  void scrub(uint64_t targetFrame, double tauSeconds);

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
  // The frames played of the stage: a band (0: as they are, else its
  // resampler) and the stage frame it takes next.
  struct Path {
    int band = 0;
    uint64_t cursor = 0;
    bool flushed = false;  // the end was reached: the resampler is emptied
  };
  static constexpr unsigned kBands = 5;
  static constexpr uint64_t kStageFrames = 32768;
  static constexpr uint64_t kKeepFrames = 4096;  // behind a path, for the next band's warming

  // Pulls up to frames frames of the current generation from the ring onto
  // the stage, through the chain's input half; returns how many.
  unsigned pull(unsigned frames) noexcept;
  void newGeneration(const PlayChunk& chunk) noexcept;
  bool readyFor(uint64_t generation) noexcept;
  void clearStage() noexcept;
  const float* const* stageAt(uint64_t frame) noexcept;
  // Fills to[c][0..frames) from the path; returns the frames it had.
  unsigned render(Path& path, float* const* to, unsigned frames) noexcept;
  // The stage frame the path is heard at, and the speed (its glide's point).
  uint64_t heardFrame(const Path& path) const noexcept;
  double heardSpeed(const Path& path) const noexcept;
  uint64_t fileFrame(uint64_t stageFrame) const noexcept;
  // A path of band band starting at stage frame at, its resampler warmed
  // and stepping at speed (as near as the band goes).
  Path startPath(int band, uint64_t at, double speed) noexcept;
  void steer(double want) noexcept;
  // Has the disk thread read the other way from the frame heard.
  void turn(double want) noexcept;
  void startStep(int64_t frames) noexcept;
  double scrubSpeed() const noexcept;
  void meter(unsigned frames) noexcept;
  void account(double seconds, unsigned frames) noexcept;

  PlayFeeder& feeder_;
  ProcessChain& chain_;
  double rate_;
  std::vector<float> inputs_, gains_, outputs_, fade_;
  std::vector<float*> inputPlanes_, outputPlanes_, fadePlanes_, renderPlanes_;
  std::vector<float> stage_;  // inputs x (kStageFrames + 4), planar
  std::vector<const float*> stagePlanes_;
  uint64_t stageStart_ = 0, stageEnd_ = 0;  // stage frames held
  uint64_t generation_ = ~uint64_t(0);      // of the frames on the stage
  uint64_t genBase_ = 0, genFirst_ = 0;     // stage frame genBase_ is file position genFirst_
  bool genReverse_ = false, ended_ = false;
  Aud::Resampling::Resampler bands_[kBands];
  Path active_, old_;
  bool crossing_ = false;
  unsigned crossDone_ = 0;
  unsigned turnLeft_ = 0, fadeInLeft_ = 0;  // frames of a fade out or in still to play
  unsigned fadeInFrames_ = kTurnFrames;     // the fade in's length
  double playing_ = 1.0, turnTo_ = 1.0;     // callback only
  bool held_ = false;                       // a scrub holds: silence
  bool goingBack_ = false, begun_ = false;
  std::atomic<double> speed_{1.0}, heard_{1.0};
  std::atomic<bool> reverse_{false};  // the direction play goes, for seek()
  std::atomic<bool> scrubbing_{false}, bandsReady_{false};
  std::atomic<int64_t> stepAsked_{0};
  uint64_t stepLeft_ = 0;  // callback only: frames of a step still to play
  uint64_t stepSerial_ = 0;
  std::atomic<uint64_t> speedAsks_{0};  // setSpeed and scrub calls: one ends a step
  uint64_t waitingFor_ = ~uint64_t(0), waitFrom_ = 0;
  unsigned lastFrames_ = 0;
  std::atomic<uint64_t> scrubTarget_{0};
  std::atomic<double> scrubTau_{0.05};
  unsigned offset_ = 0;  // frames of the front chunk already played
  std::atomic<bool> running_{false}, paused_{false}, finished_{false}, seeking_{false};
  std::atomic<uint64_t> position_{0}, underruns_{0}, periods_{0}, cycles_{0};
  std::atomic<double> lastLoad_{0}, maxLoad_{0}, totalLoad_{0};
  std::unique_ptr<std::atomic<float>[]> peaks_;
  Aud::Loudness::Meter loudness_;  // unconfigured when the outputs cannot be measured
};

}  // namespace tonebits::engine
