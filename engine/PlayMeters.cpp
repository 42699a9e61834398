/*
 * Moves each output's per-period peak from the play engine into a monitoring point of its own and
 * reads it back for display, keeping a peak hold. Points are registered at construction, filled
 * and read once per frame by update(), and unregistered at destruction.
 */
#include "engine/PlayMeters.h"

#include "tonebits/metering/Aud__MonitoringPointManager.h"

namespace tonebits::engine {

namespace {

// What a clip is to the library's own input meters.
constexpr float kClipLevel = 0.99f;

}  // namespace

// Each output gets its own point, writer id, writer, reader, hold and hold time, all at index o.
PlayMeters::PlayMeters(unsigned outputs) : holds_(outputs, 0.0f), heldAt_(outputs, 0.0) {
  for (unsigned o = 0; o < outputs; ++o) {
    Aud::MonitoringPointInfo info;
    info.text1 = info.text2 = info.text3 = String(("[tonebits][play][" + std::to_string(o) + "]").c_str());
    info.flag = true;
    IdStamp pointId, writerId;
    Aud::MonitoringPointManager::registerMP(info, pointId, writerId);
    writerIds_.push_back(writerId);
    writers_.emplace_back(writerId);
    readers_.emplace_back(pointId);
  }
}

PlayMeters::~PlayMeters() {
  // The readers are released first, while their points are still registered.
  readers_.clear();
  for (const IdStamp& w : writerIds_) Aud::MonitoringPointManager::unregisterMP(w);
}

void PlayMeters::update(PlayEngine& engine, double now, MeterView& view) {
  const std::size_t n = writers_.size();
  view.peaks.resize(n);
  view.holds.resize(n);
  view.clipped.resize(n);
  for (std::size_t o = 0; o < n; ++o) {
    const float peak = engine.takePeak(static_cast<unsigned>(o));
    writers_[o].updatePeakSampleValue(peak);
    if (peak > kClipLevel) writers_[o].updateHasClipped();
    view.peaks[o] = readers_[o].peakValue(true);
    view.clipped[o] = readers_[o].hasClipped(false);
    // The hold follows any peak at or above it, or drops to the current peak once older than
    // kHoldSeconds: held 0.8 at 10 s, a peak of 0.5 at 11 s keeps 0.8, and at 11.6 s the hold
    // becomes 0.5.
    if (view.peaks[o] >= holds_[o] || now - heldAt_[o] > kHoldSeconds) {
      holds_[o] = view.peaks[o];
      heldAt_[o] = now;
    }
    view.holds[o] = holds_[o];
  }
}

}  // namespace tonebits::engine
