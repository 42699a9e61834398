// A streaming multichannel sample-rate converter: planar float frames in,
// planar float frames out, at an exact rational ratio (any two rates a
// SampleRate can name, with its speed-change factors) or, in vari-speed
// use, at a real ratio that may change while running.
//
// Ratios are output frames per input frame. Output frame n stands at input
// time t(n) = n x den / num (input frame k at time k), so the output starts
// where the input starts: there is no delay to compensate. Each output is
// sum over k of x[k] g(k - t(n)), g a Kaiser-windowed sinc of `taps` input
// frames; inputs before the first are zero.
//
// Quality levels (the lower Nyquist frequency is that of the lower rate):
//
//   level      passband flat to   stopband from   rejection   arithmetic
//   eFast      0.80 Nyquist       1.0 Nyquist      >= 96 dB    float
//   eMastering 0.91 Nyquist       1.0 Nyquist     >= 150 dB    double
//
// (the windows are designed for 100 and 185 dB; a float output's own
// rounding sits near 150 dB below full scale).
//
// Both are linear phase.
//
// Engines. The caller chooses how the filter is computed; both follow the
// rule above (with the two-stage engine's g the two stages' combined
// filter) and meet the figures of the table.
//
//   eDirect    one polyphase filter, each output a dot product over taps
//              input frames. Latency: output n needs input frames up to
//              floor(t(n)) + latency(), latency() = taps / 2.
//   eTwoStage  first the steep filter g1 of the table (the direct
//              engine's own, of taps input frames) applied by
//              fast convolution in blocks, raising the rate by a factor of
//              2 (1 when the output rate is at most half the input's);
//              then a short polyphase stage from that rate to the output,
//              whose filter only has to keep the first stage's images out,
//              of secondTaps frames of the first stage's output. Several
//              times cheaper per frame at eMastering. Latency: output n
//              needs input frames up to floor(t(n)) + latency(),
//              latency() = taps / 2 + block + ceil(secondTaps / (2 x
//              factor)), block the first stage's step in input frames: a
//              few thousand frames, for files rather than live audio.
//
// A stream's output trails its input by latency() until flush().
//
// Length. After process() has been given N input frames and flush() has
// run to the end, the output holds exactly the frames with t(n) < N:
// outputFrames(N, ratio) = ceil(N x num / den) of them at a fixed ratio.
// Vari-speed follows the same rule with t(n) the sum of the steps taken.
//
// Blocks. process() takes any number of input frames and room for any
// number of output frames, and reports how many of each it used; the
// caller offers the rest again. Output n depends only on n, the ratio's
// history in output frames and the input, so any split of the same stream
// gives the same bits as one call, on every instruction-set level (the
// level is chosen as in Aud__Simd.h; every level computes the same sums in
// the same order, without fused multiply-add). Only which NaN survives when
// two different NaNs meet is left to the CPU. A NaN or infinite input
// reaches the outputs under the filter around it; in the two-stage engine,
// every output of its first-stage block, in its channel and the one paired
// with it in the transform.
//
// Exact ratios up to 2^20 / taps distinct phases keep one filter row per
// phase; larger denominators and vari-speed interpolate linearly between
// rows of a finer table (1024 rows per input frame for eMastering, 128 for
// eFast, fewer in proportion when the output rate is the lower), which
// stays within about -128 dB of the exact filter on white noise at
// eMastering and about -94 dB at eFast (whose images stay over 96 dB down).
// The table and the interpolation are float at both levels (eMastering
// still sums in double): on a low tone, where interpolating is all but
// exact, that leaves eMastering within about -148 dB.
// The two-stage engine's polyphase stage does the same with taps read as
// secondTaps and frames as the first stage's output frames, 1024 or 128
// rows to each whatever the output rate, within the same figures.
//
// Vari-speed. With Config::variRange r > 1, setRatio accepts any ratio in
// [ratio / r, ratio x r]. The filter is designed once for the lowest of
// them, so nothing aliases anywhere in the range; a new ratio is reached
// by a linear glide of the step over 1024 output frames, so pitch moves
// smoothly and the waveform never jumps. Both engines take it: the
// two-stage engine's first stage does not depend on the ratio, so there
// only the short polyphase stage interpolates its rows, and a changing
// ratio costs little more than a fixed one (its steps count 2^-32 frames of
// the first stage's output, factor x the direct engine's step).
//
// Errors: configure() returns sInvalidChannelNumber for 0 or more than 1024
// channels, sInvalid for a ratio with a zero term or an unknown quality,
// sOutOfRange for a ratio outside [1/64, 64] or a vari-speed range that is
// NaN, below 1 or above 4, sInvalid for an unknown engine, and
// sOutOfRange for the two-stage engine at a fixed ratio whose reduced
// denominator times the factor passes 2^64; the resampler then stays
// unconfigured. setRatio returns sInvalid when vari-speed is off and
// sOutOfRange for a ratio that is NaN, not positive or outside the range,
// keeping the ratio it had.
// process() and flush() on an unconfigured resampler, or process() after
// flush(), report through the host's fatal report and use nothing.
//
// Threads. configure() and reset() allocate or rewrite the state: call
// them while no other call runs. process(), flush() and setRatio() never
// allocate, lock or wait; setRatio() may be called from any thread, also
// while process() runs on another; the new ratio is taken at the start of
// the next process() or flush().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tonebits/export.h"
#include "tonebits/foundation/Aud__SampleRate.h"
#include "tonebits/foundation/Aud__Status.h"

namespace Aud::Resampling {

enum eQuality : int32_t { eFast = 0, eMastering = 1 };
enum eEngine : int32_t { eDirect = 0, eTwoStage = 1 };

// Output frames per input frame, num / den.
struct Ratio {
  uint64_t num = 1;
  uint64_t den = 1;
};

struct Config {
  unsigned channels = 0;
  Ratio ratio;
  eQuality quality = eMastering;
  double variRange = 1.0;  // 1: fixed ratio; above 1: vari-speed, see above
  eEngine engine = eDirect;
};

// The filter chosen by configure(). For the two-stage engine, taps, cutoff
// and beta are those of g1 and the rest of the polyphase stage's.
struct Design {
  unsigned taps = 0;          // input frames under the filter, a multiple of 8
  double cutoff = 0.0;        // of g, in cycles per input frame
  double beta = 0.0;          // of the Kaiser window over taps / 2 each side
  unsigned phases = 0;        // rows of the table
  bool interpolated = false;  // rows are interpolated (see above)
  eEngine engine = eDirect;
  // Two-stage only:
  unsigned factor = 1;      // of the first stage's rate to the input's
  unsigned secondTaps = 0;  // of the polyphase stage, a multiple of 8
  std::size_t block = 0;    // the first stage's step, input frames
};

struct Result {
  std::size_t consumed = 0;  // input frames taken
  std::size_t produced = 0;  // output frames written
};

// The ratio between two rates, exact, reduced: sInvalidSampleRate when
// either rate is 0 Hz (srProject reads the project rate, which may throw
// as SampleRate documents).
TONEBITS_API eStatus ratioOf(SampleRate from, SampleRate to, Ratio& out);
TONEBITS_API eStatus ratioOf(uint32_t fromHz, uint32_t toHz, Ratio& out);
// The ratio that applies a speed-change factor: output frames per input
// frame = calcFactor(factor), exactly (fx1001 is 1001/1000).
TONEBITS_API Ratio ratioOf(eFactor factor) noexcept;
// a x b, reduced (terms must stay below 2^63).
TONEBITS_API Ratio combine(Ratio a, Ratio b) noexcept;
// r as a ratio over 2^24, reduced; sOutOfRange for NaN, r <= 0 or r
// outside [1/64, 64].
TONEBITS_API eStatus ratioFromReal(double r, Ratio& out) noexcept;
// ceil(inFrames x num / den).
TONEBITS_API uint64_t outputFrames(uint64_t inFrames, Ratio ratio) noexcept;

class TONEBITS_API Resampler {
 public:
  Resampler();
  ~Resampler();
  Resampler(Resampler&&) noexcept;
  Resampler& operator=(Resampler&&) noexcept;
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  eStatus configure(const Config& config);
  bool configured() const noexcept;
  // Back to the start of a stream with the configured ratio.
  void reset() noexcept;

  // in[c] holds inFrames frames of channel c, out[c] room for outCapacity.
  Result process(const float* const* in, std::size_t inFrames, float* const* out,
                 std::size_t outCapacity) noexcept;
  // Ends the input and writes what is left; call until it produces less
  // than outCapacity. consumed is always 0.
  Result flush(float* const* out, std::size_t outCapacity) noexcept;

  eStatus setRatio(double outPerIn) noexcept;
  // Vari-speed: back to the start of a stream as reset() does, but stepping
  // at outPerIn from the first output on, without a glide, so that a
  // stream started again where another left off goes on at the speed that
  // one had. sInvalid when vari-speed is off and sOutOfRange for a ratio
  // setRatio refuses; then nothing changes.
  eStatus reset(double outPerIn) noexcept;
  // The ratio the stream steps at now: within a glide, the glide's point
  // reached (a setRatio not yet taken does not count); the configured ratio
  // when it is fixed; 0 unconfigured. For the thread that calls process().
  double ratio() const noexcept;

  unsigned channels() const noexcept;
  std::size_t latency() const noexcept;
  Design design() const noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;  // null until configured
};

}  // namespace Aud::Resampling
