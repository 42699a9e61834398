// The per-period signal chain of `tonebits play`, the arithmetic of
// `process` followed by that of `mix`: per input channel the equaliser, the
// gain and the automation's gains, then, with a mixer, the mix of the inputs
// to the physical outputs.
//
// Contract:
// - run() is for the real-time callback: it neither allocates nor locks nor
//   waits. Everything it needs is sized at construction for up to maxFrames
//   frames a period.
// - The results equal those of the offline commands sample for sample: the
//   equaliser is stateful across periods, the gain and the automation are
//   per-sample products, the mixer works in quads of the period.
// - A new mixer is handed over with offerMixer() from one control thread;
//   run() takes it at the start of a period and crossfades from the old mix
//   to the new one over kFadeFrames frames, so a changed state never steps.
//   The old mixer comes back to the control thread through collectRetired().
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "engine/Equaliser.h"
#include "engine/MixEngine.h"

namespace tonebits::engine {

class ProcessChain {
 public:
  // As long as the library's automation glide at 48 kHz.
  static constexpr unsigned kFadeFrames = 480;

  // mixer may be null: then the outputs are the inputs. bands and gain as
  // `process` takes them; automation: run() multiplies by its gains.
  ProcessChain(unsigned inputs, unsigned maxFrames, const std::vector<BandSpec>& bands, float sampleRate,
               float gain, bool automation, std::unique_ptr<MixEngine> mixer);
  ~ProcessChain();
  ProcessChain(const ProcessChain&) = delete;
  ProcessChain& operator=(const ProcessChain&) = delete;

  unsigned inputs() const { return inputs_; }
  unsigned outputs() const { return outputs_; }
  unsigned maxFrames() const { return maxFrames_; }

  // Real-time. in: inputs() planes of at least frames rounded up to a quad,
  // changed in place; gains: one per frame (read only with automation);
  // out: outputs() planes of as many floats. Without a mixer, out may be in.
  void run(float* const* in, const float* gains, float* const* out, unsigned frames) noexcept;
  // run() in two halves, for a caller that changes the speed between them:
  // shape() is the per-input work (equaliser, gain, automation), in place,
  // on any count of frames in file order; route() the mix to the outputs,
  // a period at a time. run() is shape() and then route().
  void shape(float* const* in, const float* gains, unsigned frames) noexcept;
  void route(float* const* in, float* const* out, unsigned frames) noexcept;

  // Control thread. Hands a mixer over (prepared for maxFrames); false, and
  // the mixer is dropped, when the previous one is still being taken over.
  bool offerMixer(std::unique_ptr<MixEngine> mixer);
  // Control thread: frees mixers that the chain no longer uses.
  void collectRetired();

  // Runs a mixer once over silence so that its buses are sized before the
  // callback first uses it.
  static void prepare(MixEngine& mixer, unsigned maxFrames);

 private:
  void mix(float* const* in, float* const* out, unsigned quads) noexcept;
  void takeOffered() noexcept;

  unsigned inputs_, outputs_, maxFrames_;
  float gain_;
  bool automation_;
  Equaliser eq_;
  std::unique_ptr<MixEngine> mixer_;  // owned by run() while playing
  MixEngine* fadingTo_ = nullptr;     // the new mixer during a crossfade
  unsigned fadeDone_ = 0;             // frames of the crossfade played
  std::vector<float> fadeBuffer_;     // the new mix, outputs x maxFrames
  std::vector<float*> fadePlanes_;
  std::atomic<MixEngine*> offered_{nullptr};  // control -> run()
  std::atomic<MixEngine*> retired_{nullptr};  // run() -> control
};

}  // namespace tonebits::engine
