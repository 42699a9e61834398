// One monitoring point per output of `tonebits play`. The callback leaves
// each period's peak in the engine; the control thread writes it to the
// point (the manager locks, so never from the callback) and reads it back
// through a reader, as any meter of the library would, keeping a peak hold.
#pragma once

#include <vector>

#include "engine/PlayEngine.h"
#include "host/IdStamp.h"
#include "tonebits/metering/Aud__MonitoringPoint.h"

namespace tonebits::engine {

struct MeterView {
  std::vector<float> peaks, holds;  // linear, per output
  std::vector<bool> clipped;
  double position = 0, duration = 0;  // seconds
  bool paused = false;
  double speed = 1;  // file frames a frame heard, negative in reverse; 0 while a scrub holds
  unsigned long long underruns = 0, xruns = 0;
  double load = 0, maxLoad = 0;                         // shares of the period
  double momentary = 0, shortTerm = 0, integrated = 0;  // LUFS; minus infinity for silence
};

class PlayMeters {
 public:
  explicit PlayMeters(unsigned outputs);
  ~PlayMeters();
  PlayMeters(const PlayMeters&) = delete;
  PlayMeters& operator=(const PlayMeters&) = delete;

  // Control thread, once a frame: moves the engine's peaks into the points
  // and the points' readings into view.
  void update(PlayEngine& engine, double nowSeconds, MeterView& view);

 private:
  static constexpr double kHoldSeconds = 1.5;
  std::vector<IdStamp> writerIds_;
  std::vector<Aud::MonitoringPointWriter> writers_;
  std::vector<Aud::MonitoringPointReader> readers_;
  std::vector<float> holds_;
  std::vector<double> heldAt_;
};

}  // namespace tonebits::engine
