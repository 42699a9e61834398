#include "engine/TestBackend.h"

#include <algorithm>

#include "engine/PlayEngine.h"
#include "tonebits/dsp/Aud__ScopedNoDenormals.h"

namespace tonebits::engine {

void TestBackend::activate(PlayEngine& engine) {
  engine_ = &engine;
  buffers_.assign(engine.outputs(), std::vector<float>(engine.maxFrames()));
  played_.assign(engine.outputs(), {});
  pointers_.clear();
  for (auto& b : buffers_) pointers_.push_back(b.data());
}

void TestBackend::tick(unsigned periods, unsigned frames) {
  if (!engine_ || gone_) return;
  if (frames == 0) frames = period_;
  const Aud::ScopedNoDenormals noDenormals;
  for (unsigned p = 0; p < periods; ++p) {
    if (frames > engine_->maxFrames()) {
      refused_ = true;
      for (auto& out : played_) out.insert(out.end(), frames, 0.0f);
      continue;
    }
    engine_->process(pointers_.data(), frames);
    for (std::size_t o = 0; o < buffers_.size(); ++o)
      played_[o].insert(played_[o].end(), buffers_[o].begin(), buffers_[o].begin() + frames);
  }
}

void TestBackend::clear() {
  for (auto& out : played_) out.clear();
}

}  // namespace tonebits::engine
