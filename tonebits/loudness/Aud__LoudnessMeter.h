// A loudness meter for 1 to kMaxChannels (1024) channels of planar float audio at 8 kHz to
// 384 kHz: momentary (400 ms), short-term (3 s) and gated integrated
// loudness in LUFS, loudness range in LU, sample peak in dBFS and true peak
// in dBTP.
//
// What it computes:
// - Each channel goes through the K-weighting (Aud__KWeighting.h) in double
//   precision; its squared output is summed in double per 100 ms quarter
//   (round(rate / 10) frames, rounding halves up) and the quarter's energy is
//   the sum over channels of weight x sum, in channel order.
// - A block's energy is the mean square over its quarters: the last 4 for
//   momentary, the last 30 for short-term; loudness = -0.691 + 10 log10(E).
//   Both are refreshed at each quarter boundary and read minus infinity until
//   their first block is complete.
// - Integrated: 400 ms blocks every 100 ms, those above -70 LUFS kept, then
//   the mean energy of those within 10 LU of their mean.
// - Loudness range: a short-term block every second (3 s windows overlapping
//   by 2 s), those above -70 LUFS and within 20 LU of their mean; the 95th minus the 10th percentile (rank
//   round((n - 1) p)). 0.0 LU with no block.
// - Both keep block statistics in fixed-size histograms of 0.01 LU bins
//   from -70 to +30 LUFS with exact energy sums per bin, so memory does not
//   grow with duration and results stay within 0.01 LU of exact gating.
// - Sample peak: the largest |x| over all channels. True peak: the largest
//   of the sample peak and the outputs of a 24-tap windowed-sinc
//   interpolator at the points 1/4, 1/2 and 3/4 of the way between samples
//   below 96 kHz, 1/2 below 192 kHz, none above, so that the points looked
//   at are evenly spaced and include the samples. The interpolator sums in
//   float: an output past the largest float counts as the largest float
//   (+770.6 dB).
//
// Minus infinity: a silent programme, and any value with no data yet, reads
// minus infinity, kMinusInfinity (never a large negative number, never NaN); test with std::isinf.
//
// Broken input:
// - configure refuses 0 or more than kMaxChannels channels
//   (sChannelNumberOutOfRange), a rate outside 8000 to 384000 Hz
//   (sInvalidSampleRate) and a weight that is negative or not finite
//   (sInvalid), and leaves the meter unconfigured.
// - addFrames is cut into runs of at most kRunFrames frames that also end
//   on quarter boundaries, so any length works (0 too). A NaN or an
//   infinity is measured as 0, digital silence, by the rule of
//   Aud__NonFinite.h: its time counts, a zero goes through the filters and
//   the peaks, every other sample is measured as it is; the call returns
//   eNonFiniteAsSilence and Reading::nonFiniteSamples counts such samples.
// - addFrames on an unconfigured meter, or with a null pointer and frames >
//   0, is reported through the host's fatal report and returns eRefused
//   having measured nothing.
//
// Numbers: the sums are in double and added in time order, so an hour of
// programme measures as its minutes do; the kernels give the same bits at
// every instruction-set level (Aud__Simd.h). Recursive filters fed silence
// decay through denormals: run the adding thread under
// Aud::ScopedNoDenormals (which can change the last bits of the results).
//
// Concurrency. configure is not safe against any other call. addFrames is
// for one thread at a time (the audio thread): it neither allocates, nor
// locks, nor waits. reading and reset may be called from any thread at any
// time, also during addFrames. reading returns a consistent set of values as
// published at the last quarter boundary or the end of the last addFrames
// call, whichever is later; it does not lock, but retries while a
// publication is under way. reset makes reading return the empty meter at
// once; the measurement itself is cleared by the next addFrames before it
// measures anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include "tonebits/export.h"
#include "tonebits/foundation/Aud__Status.h"
#include "tonebits/loudness/Aud__LoudnessLayout.h"

namespace Aud::Loudness {

constexpr uint32_t kMinSampleRate = 8000;
constexpr uint32_t kMaxSampleRate = 384000;
constexpr std::size_t kRunFrames = 2048;
// What silence and "nothing yet" read.
constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

struct Reading {
  double momentary = kMinusInfinity;     // LUFS
  double shortTerm = kMinusInfinity;     // LUFS
  double integrated = kMinusInfinity;    // LUFS
  double loudnessRange = 0.0;            // LU
  double momentaryMax = kMinusInfinity;  // LUFS
  double shortTermMax = kMinusInfinity;  // LUFS
  double samplePeak = kMinusInfinity;    // dBFS
  double truePeak = kMinusInfinity;      // dBTP
  uint64_t frames = 0;                   // measured since configure or reset
  uint64_t nonFiniteSamples = 0;         // NaN or infinite samples, measured as 0
};

enum eAddResult : int32_t { eMeasured = 0, eNonFiniteAsSilence = 1, eRefused = 2 };

struct MeterOptions {
  bool truePeak = true;  // off: truePeak reads as the sample peak
};

class TONEBITS_API Meter {
 public:
  Meter();
  ~Meter();
  Meter(const Meter&) = delete;
  Meter& operator=(const Meter&) = delete;

  // Allocates everything the meter will use and starts a new measurement.
  eStatus configure(uint32_t sampleRate, const ChannelWeights& weights, MeterOptions options = {});
  bool configured() const noexcept;
  unsigned channels() const noexcept;

  // planes[c] points at frames samples of channel c.
  eAddResult addFrames(const float* const* planes, std::size_t frames) noexcept;
  Reading reading() const noexcept;
  void reset() noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;  // never null
};

}  // namespace Aud::Loudness
