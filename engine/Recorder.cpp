/*
 * Records a take: the audio callback copies each period into preallocated ring slots, and a writer
 * thread started by the constructor drains them into the sink. Periods that find the ring full
 * become gaps carried by the next slot, which the writer fills with silence. The writer applies
 * the frames to skip, converts to the take's sample type, feeds the monitoring points, loudness
 * meter and overview, and interleaves for the sink. stop() raises a flag the writer checks only on
 * an empty ring, so it drains before the join.
 */
#include "engine/Recorder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "engine/Error.h"
#include "engine/PlayEngine.h"
#include "host/Ptr.h"
#include "tonebits/dsp/Aud__ScopedNoDenormals.h"
#include "tonebits/loudness/Aud__LoudnessLayout.h"
#include "tonebits/metering/Aud__MonitoringPointManager.h"

namespace tonebits::engine {

namespace {

// The ring holds a few seconds where memory allows: enough to ride out a
// disk that stalls, without taking hundreds of megabytes for many channels
// at a high rate.
constexpr double kRingBytes = 64.0 * 1024 * 1024;
constexpr double kMinRingSeconds = 1.0, kMaxRingSeconds = 4.0;

}  // namespace

unsigned Recorder::takeBytes(int sampleType) noexcept {
  switch (sampleType) {
    case Aud::kSampleTypeInt16: return 2;
    case Aud::kSampleTypeInt24: return 3;
    case Aud::kSampleTypeInt24In32: return 4;
    default: return 0;
  }
}

// Runs in the initialiser list, so invalid options throw before any buffer, point or thread
// exists.
std::vector<Recorder::Block> Recorder::makeSlots(const RecorderOptions& o) {
  if (o.channels == 0) throw Error(Error::Kind::Invalid, "a take needs at least one channel");
  if (takeBytes(o.sampleType) == 0)
    throw Error(Error::Kind::Invalid, "a take is written as 16 bit, 24 bit or 24 bit in 4 bytes");
  if (o.blockFrames == 0 || o.sampleRate == 0)
    throw Error(Error::Kind::Invalid, "a take needs a rate and a period");
  double seconds = o.ringSeconds;
  // With no ring time given, it comes from a 64 MiB budget: 2 channels at 48000 give about 175 s,
  // clamped to 4; 64 channels at 96000 give about 2.7 s.
  if (seconds <= 0)
    seconds = std::clamp(kRingBytes / (4.0 * o.channels * o.sampleRate), kMinRingSeconds, kMaxRingSeconds);
  // 4 s at 48000 with 256-frame slots gives 750 slots; never fewer than 4.
  const std::size_t slots =
      std::max<std::size_t>(4, static_cast<std::size_t>(std::ceil(seconds * o.sampleRate / o.blockFrames)));
  std::vector<Block> ring(slots);
  for (Block& b : ring) b.samples.assign(std::size_t(o.channels) * o.blockFrames, 0.0f);
  return ring;
}

Recorder::Recorder(const RecorderOptions& options, TakeSink& sink)
    : options_(options), sink_(sink), ring_(makeSlots(options)), skip_(options.skipFrames) {
  const unsigned bytes = takeBytes(options.sampleType);
  typed_.numSamples = 0;
  typed_.sampleType = options.sampleType;
  for (unsigned c = 0; c < options.channels; ++c) {
    Aud::StreamBuffer buffer(0, options.blockFrames, options.sampleType);
    // Each channel's typed buffer holds one full slot in the take's type.
    buffer.buffer = Kv::Ptr<iMemHolder>(new ByteBufferImpl(std::size_t(options.blockFrames) * bytes));
    buffer.valid = true;
    typed_.buffers.push_back(buffer);
  }
  // One slot of all channels interleaved: 256 frames, 2 channels, 3 bytes make 1536 bytes.
  interleaved_.assign(std::size_t(options.blockFrames) * options.channels * bytes, 0);
  planes_.assign(options.channels, nullptr);
  // Past the library's channel limit the meter stays unconfigured, and consume() skips it.
  if (options.channels <= Aud::Loudness::kMaxChannels)
    loudness_.configure(options.sampleRate, Aud::Loudness::defaultWeights(options.channels));
  registerMonitoringPoints(options.channels);
  // Started last, once every buffer the writer reads exists.
  writer_ = std::thread([this] { run(); });
}

Recorder::~Recorder() {
  // The writer, which feeds the points, has ended before they are unregistered.
  stop();
  for (const IdStamp& writer : inputWriterIds) Aud::MonitoringPointManager::unregisterMP(writer);
}

void Recorder::start(PlayEngine* together) noexcept {
  // Stored before armed_ is released, so the callback's acquire of armed_ sees it.
  pendingTogether_.store(together, std::memory_order_relaxed);
  armed_.store(true, std::memory_order_release);
}

void Recorder::capture(const float* const* inputs, unsigned frames) noexcept {
  cycles_.fetch_add(1, std::memory_order_relaxed);
  // The first period after start() flips running_ and starts the paired engine in that same
  // period.
  if (!running_.load(std::memory_order_relaxed)) {
    if (!armed_.load(std::memory_order_acquire)) return;
    running_.store(true, std::memory_order_release);
    if (PlayEngine* engine = pendingTogether_.load(std::memory_order_relaxed)) engine->start();
  }
  // After stop, failure or the limit the period is dropped before captured_ counts it.
  if (stopping_.load(std::memory_order_relaxed) || failed_.load(std::memory_order_relaxed) ||
      finished_.load(std::memory_order_relaxed))
    return;
  const unsigned slot = options_.blockFrames;
  unsigned done = 0;
  while (done < frames) {
    Block* block = ring_.acquire();
    // No free slot: the rest of the period is counted lost and carried as the gap of the next slot
    // published.
    if (!block) {
      overruns_.fetch_add(1, std::memory_order_relaxed);
      lost_.fetch_add(frames - done, std::memory_order_relaxed);
      pendingGap_ += frames - done;
      break;
    }
    // A period longer than a slot spans several: 512 frames fill two 256-frame slots.
    const unsigned n = std::min(frames - done, slot);
    for (unsigned c = 0; c < options_.channels; ++c)
      std::memcpy(block->samples.data() + std::size_t(c) * slot, inputs[c] + done, n * sizeof(float));
    block->frames = n;
    block->gapBefore = pendingGap_;
    pendingGap_ = 0;
    ring_.publish();
    done += n;
  }
  // Counts the whole period, lost frames included.
  captured_.fetch_add(frames, std::memory_order_relaxed);
}

void Recorder::stop() {
  stopping_.store(true, std::memory_order_release);
  if (writer_.joinable()) writer_.join();
}

void Recorder::run() {
  // The loudness meter's weighting filters are recursive.
  const Aud::ScopedNoDenormals noDenormals;
  for (;;) {
    const Block* block = ring_.front();
    if (!block) {
      // Returns only when stopping and the ring is still empty on a second look, so slots
      // published before stop() are written; otherwise it polls every 2 ms.
      if (stopping_.load(std::memory_order_acquire) && !ring_.front()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    try {
      consume(*block);
    } catch (...) {
      error_ = std::current_exception();
      failed_.store(true, std::memory_order_release);
      ring_.pop();
      return;
    }
    ring_.pop();
    if (finished_.load(std::memory_order_relaxed)) return;
  }
}

uint64_t Recorder::room() const {
  // A limit of 0 means no limit.
  if (options_.limitFrames == 0) return UINT64_MAX;
  const uint64_t done = written_.load(std::memory_order_relaxed);
  return done < options_.limitFrames ? options_.limitFrames - done : 0;
}

void Recorder::writeSilence(uint64_t frames) {
  // Typed zeros are silence in every take type.
  for (auto& b : typed_.buffers) std::memset(b.getBuffer(), 0, b.getBufferSize());
  std::memset(interleaved_.data(), 0, interleaved_.size());
  // Silence goes out at most a slot at a time and never past the limit.
  while (frames > 0 && room() > 0) {
    const std::size_t n = std::min<uint64_t>({frames, options_.blockFrames, room()});
    sink_.write(interleaved_.data(), n);
    typed_.numSamples = static_cast<uint32_t>(n);
    if (options_.overview) options_.overview->append(typed_);
    written_.fetch_add(n, std::memory_order_relaxed);
    frames -= n;
  }
}

void Recorder::consume(const Block& block) {
  uint64_t gap = block.gapBefore;
  // The skip eats the gap first: skip 1000 and gap 300 leave skip 700 and no gap.
  const uint64_t skipped = std::min(skip_, gap);
  skip_ -= skipped;
  gap -= skipped;
  // What is left of the gap becomes silence, listed at the frame where it starts.
  if (gap > 0 && room() > 0) {
    const uint64_t at = written_.load(std::memory_order_relaxed);
    const uint64_t frames = std::min(gap, room());
    writeSilence(frames);
    gaps_.push_back({at, frames});
    sink_.noteGap(at, frames);
  }
  const unsigned slot = options_.blockFrames;
  // Then the block's own frames: skip 700 over a 256-frame block gives offset 256, skip 444 and
  // nothing to write.
  const unsigned offset = static_cast<unsigned>(std::min<uint64_t>(skip_, block.frames));
  skip_ -= offset;
  // Capped by room(), so the take ends exactly at limitFrames.
  const unsigned frames = static_cast<unsigned>(std::min<uint64_t>(block.frames - offset, room()));
  for (unsigned c = 0; c < options_.channels; ++c)
    planes_[c] = block.samples.data() + std::size_t(c) * slot + offset;
  // Also called with zero frames; the points are fed only when there are frames.
  writeTyped(frames);
  if (frames > 0) {
    if (loudness_.configured()) loudness_.addFrames(planes_.data(), frames);
    sink_.write(interleaved_.data(), frames);
    if (options_.overview) options_.overview->append(typed_);
    written_.fetch_add(frames, std::memory_order_relaxed);
  }
  // Ends the writer after this block once the limit is reached.
  if (options_.limitFrames && room() == 0) finished_.store(true, std::memory_order_release);
}

// The block in the take's type, metered as a device's block would be, and
// interleaved as the file stores it.
void Recorder::writeTyped(unsigned frames) {
  const unsigned channels = options_.channels;
  const int type = options_.sampleType;
  const unsigned bytes = takeBytes(type);
  typed_.numSamples = frames;
  for (unsigned c = 0; c < channels; ++c)
    Aud::convertFromFloat(type, planes_[c], typed_.buffers[c].getBuffer(), frames);
  if (frames > 0) updateMonitoringPoints(typed_);
  unsigned char* out = interleaved_.data();
  const std::size_t stride = std::size_t(channels) * bytes;
  for (unsigned c = 0; c < channels; ++c) {
    const unsigned char* in = typed_.buffers[c].getBuffer();
    // Channel c starts c × bytes into each frame, frames stride channels × bytes apart: two 24-bit
    // channels put channel 1 at bytes 3, 9, 15.
    unsigned char* at = out + std::size_t(c) * bytes;
    switch (type) {
      case Aud::kSampleTypeInt16:
        for (unsigned i = 0; i < frames; ++i, at += stride, in += 2) std::memcpy(at, in, 2);
        break;
      case Aud::kSampleTypeInt24:
        for (unsigned i = 0; i < frames; ++i, at += stride, in += 3) std::memcpy(at, in, 3);
        break;
      default:  // the library's low three bytes of four, the file's upper three
        for (unsigned i = 0; i < frames; ++i, at += stride, in += 4) {
          at[0] = 0;
          std::memcpy(at + 1, in, 3);
        }
        break;
    }
  }
}

}  // namespace tonebits::engine
