#include "engine/PlayEngine.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "tonebits/dsp/Aud__MixRender.h"
#include "tonebits/loudness/Aud__LoudnessLayout.h"

namespace tonebits::engine {

namespace {

std::vector<float*> planes(std::vector<float>& storage, unsigned count, unsigned stride) {
  std::vector<float*> p;
  for (unsigned c = 0; c < count; ++c) p.push_back(storage.data() + std::size_t(c) * stride);
  return p;
}

void atomicMax(std::atomic<float>& slot, float value) noexcept {
  float held = slot.load(std::memory_order_relaxed);
  while (value > held && !slot.compare_exchange_weak(held, value, std::memory_order_relaxed)) {
  }
}

// The calling thread's own CPU time: a callback preempted by the system, or
// by the host of a virtual machine, is not charged for the wait, which the
// server's xrun count reports instead.
double threadSeconds() noexcept {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void atomicMax(std::atomic<double>& slot, double value) noexcept {
  double held = slot.load(std::memory_order_relaxed);
  while (value > held && !slot.compare_exchange_weak(held, value, std::memory_order_relaxed)) {
  }
}

}  // namespace

PlayEngine::PlayEngine(PlayFeeder& feeder, ProcessChain& chain, double sampleRate)
    : feeder_(feeder),
      chain_(chain),
      rate_(sampleRate),
      inputs_(std::size_t(chain.inputs()) * chain.maxFrames(), 0.0f),
      gains_(chain.maxFrames(), 1.0f),
      outputs_(std::size_t(chain.outputs()) * chain.maxFrames(), 0.0f),
      inputPlanes_(planes(inputs_, chain.inputs(), chain.maxFrames())),
      outputPlanes_(planes(outputs_, chain.outputs(), chain.maxFrames())),
      peaks_(std::make_unique<std::atomic<float>[]>(chain.outputs())) {
  for (unsigned o = 0; o < chain.outputs(); ++o) peaks_[o].store(0.0f);
  if (chain.outputs() <= Aud::Loudness::kMaxChannels)
    loudness_.configure(static_cast<uint32_t>(sampleRate), Aud::Loudness::defaultWeights(chain.outputs()));
}

void PlayEngine::seek(uint64_t frame) {
  seeking_.store(true, std::memory_order_relaxed);
  feeder_.seek(frame);
}

double PlayEngine::meanLoad() const {
  const uint64_t n = periods();
  return n ? totalLoad_.load(std::memory_order_relaxed) / static_cast<double>(n) : 0.0;
}

unsigned PlayEngine::gather(unsigned frames) noexcept {
  const uint64_t generation = feeder_.generation();
  const unsigned inputs = chain_.inputs();
  unsigned done = 0;
  while (done < frames) {
    PlayChunk* chunk = feeder_.ring().front();
    if (!chunk) break;
    if (chunk->generation != generation) {  // left over from before a seek
      feeder_.ring().pop();
      offset_ = 0;
      continue;
    }
    seeking_.store(false, std::memory_order_relaxed);
    if (chunk->end) {
      finished_.store(true, std::memory_order_release);
      break;
    }
    const unsigned n = std::min(frames - done, chunk->frames - offset_);
    for (unsigned c = 0; c < inputs; ++c)
      std::memcpy(inputPlanes_[c] + done,
                  chunk->samples.data() + std::size_t(c) * PlayFeeder::kChunkFrames + offset_,
                  n * sizeof(float));
    std::memcpy(gains_.data() + done, chunk->gains.data() + offset_, n * sizeof(float));
    position_.store(chunk->reverse ? chunk->firstFrame - offset_ - n : chunk->firstFrame + offset_ + n,
                    std::memory_order_relaxed);
    done += n;
    offset_ += n;
    if (offset_ == chunk->frames) {
      feeder_.ring().pop();
      offset_ = 0;
    }
  }
  return done;
}

void PlayEngine::meter(unsigned frames) noexcept {
  const unsigned quads = (frames + 3) / 4;
  for (unsigned o = 0; o < chain_.outputs(); ++o) {
    float peak = 0.0f;
    Aud::MixRender::PeakScan(outputPlanes_[o], quads, &peak);
    atomicMax(peaks_[o], peak);
  }
  if (loudness_.configured()) loudness_.addFrames(outputPlanes_.data(), frames);
}

void PlayEngine::account(double seconds, unsigned frames) noexcept {
  const double load = seconds * rate_ / frames;
  lastLoad_.store(load, std::memory_order_relaxed);
  atomicMax(maxLoad_, load);
  totalLoad_.store(totalLoad_.load(std::memory_order_relaxed) + load, std::memory_order_relaxed);
  periods_.fetch_add(1, std::memory_order_relaxed);
}

void PlayEngine::process(float* const* outputs, unsigned frames) noexcept {
  const double began = threadSeconds();
  cycles_.fetch_add(1, std::memory_order_relaxed);
  const unsigned outs = chain_.outputs();
  frames = std::min(frames, chain_.maxFrames());
  if (!running_.load(std::memory_order_relaxed) || paused_.load(std::memory_order_relaxed) ||
      finished_.load(std::memory_order_relaxed)) {
    for (unsigned o = 0; o < outs; ++o) std::memset(outputs[o], 0, frames * sizeof(float));
    return;
  }
  const unsigned got = gather(frames);
  if (got < frames && !finished_.load(std::memory_order_relaxed) && !seeking_.load(std::memory_order_relaxed))
    underruns_.fetch_add(1, std::memory_order_relaxed);
  for (unsigned c = 0; c < chain_.inputs(); ++c)
    std::fill(inputPlanes_[c] + got, inputPlanes_[c] + frames, 0.0f);
  std::fill(gains_.begin() + got, gains_.begin() + frames, 0.0f);
  chain_.run(inputPlanes_.data(), gains_.data(), outputPlanes_.data(), frames);
  meter(frames);
  for (unsigned o = 0; o < outs; ++o) std::memcpy(outputs[o], outputPlanes_[o], frames * sizeof(float));
  account(threadSeconds() - began, frames);
}

}  // namespace tonebits::engine
