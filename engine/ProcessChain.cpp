#include "engine/ProcessChain.h"

#include <algorithm>
#include <cstring>

#include "tonebits/dsp/Aud__MixRender.h"

namespace tonebits::engine {

namespace {

unsigned quadsOf(unsigned frames) { return (frames + 3) / 4; }

}  // namespace

ProcessChain::ProcessChain(unsigned inputs, unsigned maxFrames, const std::vector<BandSpec>& bands,
                           float sampleRate, float gain, bool automation, std::unique_ptr<MixEngine> mixer)
    : inputs_(inputs),
      outputs_(mixer ? static_cast<unsigned>(mixer->outputs()) : inputs),
      maxFrames_(quadsOf(maxFrames) * 4),
      gain_(gain),
      automation_(automation),
      eq_(bands, sampleRate, inputs),
      mixer_(std::move(mixer)) {
  if (mixer_) {
    prepare(*mixer_, maxFrames_);
    fadeBuffer_.assign(std::size_t(outputs_) * maxFrames_, 0.0f);
    for (unsigned o = 0; o < outputs_; ++o)
      fadePlanes_.push_back(fadeBuffer_.data() + std::size_t(o) * maxFrames_);
  }
}

ProcessChain::~ProcessChain() {
  collectRetired();
  delete offered_.exchange(nullptr);
  if (fadingTo_) delete fadingTo_;
}

void ProcessChain::prepare(MixEngine& mixer, unsigned maxFrames) {
  const unsigned quads = quadsOf(maxFrames);
  std::vector<float> silence(std::size_t(quads) * 4, 0.0f), sink(silence.size());
  // The engine reads one plane per input and writes one per output.
  std::vector<float*> in(256, silence.data()), out(static_cast<std::size_t>(mixer.outputs()), sink.data());
  mixer.process(in.data(), out.data(), quads);
}

bool ProcessChain::offerMixer(std::unique_ptr<MixEngine> mixer) {
  collectRetired();
  MixEngine* expected = nullptr;
  if (!offered_.compare_exchange_strong(expected, mixer.get(), std::memory_order_release)) return false;
  mixer.release();
  return true;
}

void ProcessChain::collectRetired() { delete retired_.exchange(nullptr, std::memory_order_acquire); }

// A crossfade starts only when the slot for the mixer it will retire is
// free, so run() never has two mixers to give back.
void ProcessChain::takeOffered() noexcept {
  if (fadingTo_ || retired_.load(std::memory_order_acquire)) return;
  fadingTo_ = offered_.exchange(nullptr, std::memory_order_acquire);
  fadeDone_ = 0;
}

void ProcessChain::mix(float* const* in, float* const* out, unsigned quads) noexcept {
  takeOffered();
  mixer_->process(in, out, quads);
  if (!fadingTo_) return;
  fadingTo_->process(in, fadePlanes_.data(), quads);
  // out = (1 - f) x old + f x new, f rising by 1 / kFadeFrames a sample,
  // through the library's ramp kernels.
  const float step = 1.0f / kFadeFrames;
  const float start = static_cast<float>(fadeDone_) * step;
  const unsigned fadeQuads = std::min(quads, (kFadeFrames - fadeDone_ + 3) / 4);
  for (unsigned o = 0; o < outputs_; ++o) {
    Aud::MixRender::MultiplyWithDelta(out[o], out[o], fadeQuads, 1.0f - start, -step);
    Aud::MixRender::MultiplyWithDeltaAndAdd(fadePlanes_[o], out[o], fadeQuads, start, step);
    // Past the end of the fade the new mix alone.
    std::memcpy(out[o] + fadeQuads * 4, fadePlanes_[o] + fadeQuads * 4,
                std::size_t(quads - fadeQuads) * 4 * sizeof(float));
  }
  fadeDone_ += fadeQuads * 4;
  if (fadeDone_ < kFadeFrames) return;
  retired_.store(mixer_.release(), std::memory_order_release);
  mixer_.reset(fadingTo_);
  fadingTo_ = nullptr;
}

void ProcessChain::run(float* const* in, const float* gains, float* const* out, unsigned frames) noexcept {
  shape(in, gains, frames);
  route(in, out, frames);
}

void ProcessChain::shape(float* const* in, const float* gains, unsigned frames) noexcept {
  const unsigned quads = quadsOf(frames);
  // The kernels work in quads: the tail of the last one is silence, as in
  // the offline commands.
  for (unsigned c = 0; c < inputs_; ++c) std::fill(in[c] + frames, in[c] + quads * 4, 0.0f);
  eq_.process(in, frames);
  if (gain_ != 1.0f)
    for (unsigned c = 0; c < inputs_; ++c) Aud::MixRender::MultiplyConstant(in[c], in[c], quads, gain_);
  // Each gain is the level the library's applying iterator gave that sample,
  // so the product is the one the iterator makes in place.
  if (automation_)
    for (unsigned c = 0; c < inputs_; ++c)
      for (unsigned i = 0; i < frames; ++i) in[c][i] *= gains[i];
}

void ProcessChain::route(float* const* in, float* const* out, unsigned frames) noexcept {
  const unsigned quads = quadsOf(frames);
  if (mixer_) {
    for (unsigned c = 0; c < inputs_; ++c) std::fill(in[c] + frames, in[c] + quads * 4, 0.0f);
    mix(in, out, quads);
  } else {
    for (unsigned c = 0; c < inputs_; ++c)
      if (out[c] != in[c]) std::memcpy(out[c], in[c], std::size_t(frames) * sizeof(float));
  }
}

}  // namespace tonebits::engine
