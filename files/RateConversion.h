// Sample-rate conversion on the way in and out of files: what a conversion
// is asked to do, a source that reads a file at another rate, and a writer that takes
// blocks at one rate and writes them at another. Without any of the options
// both pass the samples through untouched.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/AudioIO.h"
#include "files/Error.h"
#include "tonebits/resampling/Aud__Resampler.h"

namespace tonebits::files {

// --rate HZ, --quality fast|mastering, --factor NAME[+NAME...],
// --pull down|up, --frame-rates FROM TO, --speed FACTOR.
struct RateOptions {
  uint32_t rate = 0;  // 0: the input's
  Aud::Resampling::eQuality quality = Aud::Resampling::eMastering;
  Aud::Resampling::Ratio change;  // output frames per input frame at one rate: factor, frame rates, speed
  // The ratio from a file at inRate, and the rate written.
  Aud::Resampling::Ratio ratioFrom(uint32_t inRate) const;
  uint32_t outputRate(uint32_t inRate) const { return rate ? rate : inRate; }
  // The frames written for frames read at inRate, once flushed.
  uint64_t outputFrames(uint32_t inRate, uint64_t frames) const;
};

// A time stamp of samples at inRate as samples at outRate: the same instant
// to the nearest sample, halves up; past 2^64 - 1 it reads 2^64 - 1.
uint64_t rescaleSamples(uint64_t samples, uint32_t inRate, uint32_t outRate);
// The chunks of a file at inRate carried into one written at outRate: the
// bext time reference, iXML's BWF_TIME_REFERENCE_LOW/HIGH and
// TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI/LO (counted at its
// TIMESTAMP_SAMPLE_RATE, or inRate without one) are rescaled to outRate,
// and iXML's TIMESTAMP_SAMPLE_RATE and FILE_SAMPLE_RATE become outRate.
// A field that does not hold a whole number is left as it is; every other
// byte is kept.
CarriedChunks retimedChunks(CarriedChunks chunks, uint32_t inRate, uint32_t outRate);

// A file read at another rate, block by block from its start or from where
// seek() puts it.
//
// It converts with the direct engine, whose short latency keeps a seek
// cheap and exact (play and record read through it).
//
// Seeking. Output frame p stands at input time p x den / num (den / num the
// ratio's inverse). seek(p) restarts the resampler at an input frame at
// least its latency before that time, so that the filter has its history,
// and drops the outputs that stand before p. When den is small the restart
// frame is rounded down to a multiple of den; the outputs after the seek
// are then those of a read from the start, bit for bit. Otherwise the first
// output kept stands up to one output frame later in the file than p.
class RateSource {
 public:
  // stream: the audio stream to read (InputFile::open), -1 for the first.
  RateSource(const std::string& path, bool allowTruncated, int stream = -1);
  // Converts from the file's rate to what options ask for.
  void convert(const RateOptions& options);
  const PlanarReader& reader() const { return reader_; }
  unsigned channels() const { return reader_.channels(); }
  uint32_t sampleRate() const { return rate_; }
  uint64_t frames() const;
  bool converting() const { return resampler_ != nullptr; }
  // Reads count frames from frame first, which must follow the last read.
  std::size_t readAt(uint64_t first, PlanarBlock& block, std::size_t count);
  // The next read starts at frame (of the rate converted to).
  void seek(uint64_t frame);

 private:
  std::size_t convertInto(PlanarBlock& block, std::size_t count);

  PlanarReader reader_;
  uint32_t rate_;
  Aud::Resampling::Ratio ratio_;
  std::unique_ptr<Aud::Resampling::Resampler> resampler_;  // null: no conversion
  PlanarBlock in_;
  std::size_t pending_ = 0, pendingAt_ = 0;
  bool inputDone_ = false, exhausted_ = false;
  uint64_t position_ = 0;
  uint64_t drop_ = 0;  // outputs before the frame sought
};

// Blocks at inRate converted to the rate options ask for and handed to a
// sink as they are made, at eMastering by the two-stage engine (a whole
// file goes through, so its latency costs nothing); without a conversion
// each block is handed on itself. The same blocks pushed give the same blocks out, bit for bit, so a
// measuring pass sees exactly what a writing pass writes.
class RateStage {
 public:
  // Takes a block and the frames of it that hold samples; may change them.
  using Sink = std::function<void(PlanarBlock& block, std::size_t frames)>;
  RateStage(unsigned channels, uint32_t inRate, const RateOptions& options);
  // False when the options leave the rate as it is.
  bool converting() const { return resampler_ != nullptr; }
  uint32_t outputRate() const { return outRate_; }
  void push(PlanarBlock& block, std::size_t frames, const Sink& sink);
  // Hands on the end the resampler holds back.
  void flush(const Sink& sink);

 private:
  uint32_t outRate_;
  std::unique_ptr<Aud::Resampling::Resampler> resampler_;  // null: no conversion
  PlanarBlock out_;
};

// Blocks at inRate written to a file at the rate options ask for, with the
// carried chunks retimed to it (retimedChunks).
class RateWriter {
 public:
  RateWriter(const std::string& path, unsigned channels, uint32_t inRate, int sampleType,
             const RateOptions& options, const OutputOptions& output = {});
  bool converting() const { return stage_.converting(); }
  PlanarWriter& writer() { return writer_; }
  // A gain applied after the conversion, to every sample written (x gain,
  // rounded to float).
  void setGain(float gain) { gain_ = gain; }
  // May change the block's samples.
  void write(PlanarBlock& block, std::size_t frames);
  // Writes the end the resampler holds back, then commits.
  void commit();

 private:
  void take(PlanarBlock& block, std::size_t frames);
  PlanarWriter writer_;
  RateStage stage_;
  float gain_ = 1.0f;
};

}  // namespace tonebits::files
