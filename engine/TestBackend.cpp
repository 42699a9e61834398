/*
 * Drives the engine and the capture sink by hand. tick() runs periods under flushed denormals, and
 * each period captures inputs first, then processes the engine into fixed buffers. The first
 * frames of those buffers are appended to played_. Capture mixes fed samples with earlier output
 * for loopback, and captured_ counts the frames handed to the sink and indexes both sources.
 */
#include "engine/TestBackend.h"

#include <algorithm>

#include "engine/PlayEngine.h"
#include "engine/RtCheck.h"
#include "tonebits/dsp/Aud__ScopedNoDenormals.h"

namespace tonebits::engine {

void TestBackend::activate(PlayEngine& engine) {
  engine_ = &engine;
  // One buffer per output, sized to maxFrames(), so any period up to that length fits. pointers_
  // keeps their data() until the next activate() rebuilds both.
  buffers_.assign(engine.outputs(), std::vector<float>(engine.maxFrames()));
  played_.assign(engine.outputs(), {});
  pointers_.clear();
  for (auto& b : buffers_) pointers_.push_back(b.data());
}

void TestBackend::activateCapture(CaptureSink& sink, PlayEngine* engine) {
  sink_ = &sink;
  if (engine) activate(*engine);
  fed_.resize(sink.inputs());
  inputBuffers_.assign(sink.inputs(), {});
  inputPointers_.assign(sink.inputs(), nullptr);
  captured_ = 0;
}

void TestBackend::feed(unsigned input, const std::vector<float>& samples) {
  if (input >= fed_.size()) fed_.resize(input + 1);
  fed_[input].insert(fed_[input].end(), samples.begin(), samples.end());
}

void TestBackend::captureInputs(unsigned frames) {
  for (std::size_t c = 0; c < inputBuffers_.size(); ++c) {
    std::vector<float>& in = inputBuffers_[c];
    in.assign(frames, 0.0f);
    const std::vector<float>& fed = fed_[c];
    for (unsigned i = 0; i < frames; ++i) {
      const uint64_t at = captured_ + i;
      if (at < fed.size()) in[i] = fed[at];
      // With a delay of 256, frame 300 of input 0 adds frame 44 of what output 0 played. Frames
      // before the delay, or past what was played, get only the fed value.
      if (loopDelay_ && c < played_.size() && at >= loopDelay_ && at - loopDelay_ < played_[c].size())
        in[i] += played_[c][at - loopDelay_];
    }
    inputPointers_[c] = in.data();
  }
  rtcheck::enterCallback();
  sink_->capture(inputPointers_.data(), frames);
  rtcheck::leaveCallback();
  captured_ += frames;
}

void TestBackend::tick(unsigned periods, unsigned frames) {
  if ((!engine_ && !sink_) || gone_ || abandoned_) return;
  if (frames == 0) frames = period_;
  const Aud::ScopedNoDenormals noDenormals;
  for (unsigned p = 0; p < periods; ++p) {
    run(frames);
  }
}

// Only the engine's own work is bracketed for the real-time checks: what the
// test backend keeps of each period grows as it likes.
void TestBackend::run(unsigned frames) {
  {
    if (sink_) captureInputs(frames);
    if (!engine_) return;
    // A period longer than the engine's buffers plays silence rather than nothing, so played_
    // still grows by the frames ticked.
    if (frames > engine_->maxFrames()) {
      refused_ = true;
      for (auto& out : played_) out.insert(out.end(), frames, 0.0f);
      return;
    }
    rtcheck::enterCallback();
    engine_->process(pointers_.data(), frames);
    rtcheck::leaveCallback();
    for (std::size_t o = 0; o < buffers_.size(); ++o)
      played_[o].insert(played_[o].end(), buffers_[o].begin(), buffers_[o].begin() + frames);
  }
}

void TestBackend::clear() {
  for (auto& out : played_) out.clear();
}

}  // namespace tonebits::engine
