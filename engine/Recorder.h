// The capture side of `tonebits record`: the callback hands each period to
// a ring, a writer thread of the recorder's own drains it into a take.
//
// Contract:
// - capture() is the callback's whole work: it copies the period into ring
//   slots and nothing else. It neither allocates, locks, waits nor touches a
//   file, and does not meter: the point manager locks (see below). Before
//   start() and after stop() it drops the period uncounted.
// - A period the ring has no room for is an overrun: counted, and its
//   frames carried as a gap by the next block the ring takes. The writer
//   writes that many frames of silence in their place, so the take keeps
//   its timing, and tells the sink where (TakeSink::noteGap); gaps() lists
//   them. Nothing is dropped silently.
// - The writer thread, per block: drops what is left of the first
//   skipFrames frames (an overdub's loop latency), converts to the take's
//   sample type, feeds the input monitor's points with the converted block
//   (Aud::Monitor::updateMonitoringPoints, which takes the point manager's
//   lock, so it runs on this thread and never in the callback), feeds the
//   take's loudness meter, and writes interleaved frames to the sink. It
//   stops at limitFrames (finished()) or at the sink's first exception
//   (error()); the callback then drops its periods uncounted.
// - start() begins the take at the next period; an engine given to it
//   starts in that same period, so that frame n of what it plays and frame
//   n of the capture share a period.
// - stop() drains what the ring holds and joins the writer. Called after the
//   backend stopped calling capture(), the take holds every captured frame.
// - Meters: readers built from getInputMonitoringPointId(i) see input i; the
//   points are registered at construction and unregistered at destruction.
//   The counts and the loudness may be read from any thread at any time;
//   gaps() and error() after stop().
// - An overview given in the options is fed, on the writer thread, each
//   block the sink took (silence of gaps included), so that it describes
//   the take frame for frame; it is the caller's again after stop().
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "engine/Backend.h"
#include "engine/Ring.h"
#include "tonebits/foundation/Aud__SampleConversion.h"
#include "tonebits/loudness/Aud__LoudnessMeter.h"
#include "tonebits/metering/Aud__Monitor.h"
#include "tonebits/overview/Aud__WaveformOverview.h"

namespace tonebits::engine {

class PlayEngine;

// Where the writer puts the take.
class TakeSink {
 public:
  virtual ~TakeSink() = default;
  // count interleaved frames of little-endian samples: 2 or 3 bytes, or 4
  // with the 24 significant bits in the upper three.
  virtual void write(const unsigned char* frames, std::size_t count) = 0;
  // frames of silence were written from frame at in place of lost input.
  virtual void noteGap(uint64_t at, uint64_t frames) = 0;
};

struct RecorderOptions {
  unsigned channels = 2;
  uint32_t sampleRate = 48000;
  int sampleType = Aud::kSampleTypeInt24;  // 16 bit, 24 bit or 24 bit in 4 bytes
  unsigned blockFrames = 256;              // a ring slot: the server's period
  double ringSeconds = 0;                  // 0: from the channels and rate
  uint64_t skipFrames = 0;
  uint64_t limitFrames = 0;                             // 0: until stop()
  Aud::Overview::WaveformOverview* overview = nullptr;  // configured for the channels; may be null
};

struct Gap {
  uint64_t at, frames;  // in frames of the take
};

class Recorder final : public CaptureSink, public Aud::Monitor {
 public:
  // Throws engine::Error (Invalid) for no channels or another sample type.
  Recorder(const RecorderOptions& options, TakeSink& sink);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  unsigned inputs() const noexcept override { return options_.channels; }
  void capture(const float* const* inputs, unsigned frames) noexcept override;

  void start(PlayEngine* together = nullptr) noexcept;
  // Before start(): the frames to drop first, once the ports' latencies are
  // known.
  void setSkipFrames(uint64_t frames) noexcept { skip_ = frames; }
  void stop();

  // Bytes of one sample in the take.
  static unsigned takeBytes(int sampleType) noexcept;
  const RecorderOptions& options() const { return options_; }
  bool started() const { return running_.load(std::memory_order_acquire); }
  bool finished() const { return finished_.load(std::memory_order_acquire); }
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  uint64_t captured() const { return captured_.load(std::memory_order_relaxed); }
  uint64_t written() const { return written_.load(std::memory_order_relaxed); }
  uint64_t overruns() const { return overruns_.load(std::memory_order_relaxed); }
  uint64_t lostFrames() const { return lost_.load(std::memory_order_relaxed); }
  // Calls of capture(), dropped ones included.
  uint64_t cycles() const { return cycles_.load(std::memory_order_relaxed); }
  std::size_t ringCapacity() const { return ring_.capacity(); }
  Aud::Loudness::Reading loudness() const { return loudness_.reading(); }
  const std::vector<Gap>& gaps() const { return gaps_; }
  std::exception_ptr error() const { return error_; }

 private:
  struct Block {
    std::vector<float> samples;  // channel c at c x blockFrames
    unsigned frames = 0;
    uint64_t gapBefore = 0;
  };
  static std::vector<Block> makeSlots(const RecorderOptions& options);
  void run();
  void consume(const Block& block);
  void writeSilence(uint64_t frames);
  void writeTyped(unsigned frames);
  uint64_t room() const;

  RecorderOptions options_;
  TakeSink& sink_;
  SpscRing<Block> ring_;
  uint64_t pendingGap_ = 0;  // callback only
  // Writer only.
  uint64_t skip_;
  Aud::StreamBufferList typed_;  // the block in the take's type, one buffer per channel
  std::vector<unsigned char> interleaved_;
  std::vector<const float*> planes_;
  std::vector<Gap> gaps_;
  std::exception_ptr error_;
  Aud::Loudness::Meter loudness_;  // unconfigured past its channel limit

  std::atomic<bool> armed_{false}, running_{false}, stopping_{false}, finished_{false}, failed_{false};
  std::atomic<PlayEngine*> pendingTogether_{nullptr};
  std::atomic<uint64_t> captured_{0}, written_{0}, overruns_{0}, lost_{0}, cycles_{0};
  std::thread writer_;  // last: started once everything it uses exists
};

}  // namespace tonebits::engine
