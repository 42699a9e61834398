#include "tonebits/dsp/Aud__PreciseBiquadChain.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "host/Exception.h"
#include "host/Log.h"
#include "tonebits/dsp/Aud__BiquadDesign_internal.h"
#include "tonebits/dsp/Aud__PreciseBiquadChainLoops_internal.h"
#include "tonebits/foundation/Aud__Simd.h"

namespace Aud::Filter {

namespace Private {

namespace {

// The scalar reference: one channel, one sample at a time, band 0 first, each
// operation rounded to double as written.
void runScalar(double* frames, std::size_t n, const PreciseCoefficients* bands, unsigned nBands,
               double* history) noexcept {
  for (std::size_t t = 0; t < n; ++t) {
    double x = frames[t];
    for (unsigned k = 0; k < nBands; ++k) {
      const PreciseCoefficients& c = bands[k];
      double* h = history + 4 * k;  // x1, x2, y1, y2
      const double past = (c.b1 * h[0] + c.b2 * h[1]) - c.a2 * h[3];
      const double y = (c.b0 * x + past) - c.a1 * h[2];
      h[1] = h[0];
      h[0] = x;
      h[3] = h[2];
      h[2] = y;
      x = y;
    }
    frames[t] = x;
  }
}

constexpr PreciseLoops kScalar = {1, runScalar, nullptr};

}  // namespace

const PreciseLoops& preciseScalarLoops() noexcept { return kScalar; }

}  // namespace Private

namespace {

using Private::kPreciseMaxLanes;
using Private::PreciseCoefficients;
using Private::PreciseLoops;

constexpr const char* kSource = "Aud__PreciseBiquadChain";
constexpr double kPi = 3.14159265358979323846;
constexpr std::size_t kHistoryPerChannel = 4 * PreciseBiquadChain::kMaxBands;
// Frames converted to double at once: 8 KiB of stack at eight lanes.
constexpr std::size_t kBlockFrames = 128;

static_assert(sizeof(PreciseCoefficients) == 5 * sizeof(double));

const PreciseLoops& loops() noexcept {
  return *Simd::choose(&Private::preciseScalarLoops(), Private::preciseSse2Loops, Private::preciseAvx2Loops,
                       Private::preciseAvx512Loops);
}

// Rounds to float. Which NaN an operation keeps depends on the order of its
// operands, which the vector paths are free to swap, so every NaN leaves as
// one value.
float toOutput(double y) noexcept { return y == y ? float(y) : std::bit_cast<float>(0x7FC00000u); }

// |H| of one design at w radians per sample.
double magnitude(const double* d, double w) noexcept {
  const double a0 = d[0], a1 = d[1], a2 = d[2], b0 = d[3], b1 = d[4], b2 = d[5];
  const double c1 = std::cos(w), s1 = std::sin(w);
  const double c2 = std::cos(2.0 * w), s2 = std::sin(2.0 * w);
  const double numRe = (b0 + b1 * c1) + b2 * c2;
  const double numIm = b1 * s1 + b2 * s2;
  const double denRe = (a0 + a1 * c1) + a2 * c2;
  const double denIm = a1 * s1 + a2 * s2;
  return std::sqrt(numRe * numRe + numIm * numIm) / std::sqrt(denRe * denRe + denIm * denIm);
}

}  // namespace

// Channel c's sample n is read from in(c)[n * stride] and written to
// out(c)[n * stride].
struct PreciseBiquadChain::Io {
  const float* const* inPlanes;  // planar, or null for interleaved
  float* const* outPlanes;
  const float* inFrames;
  float* outFrames;
  std::size_t stride;
  const float* in(unsigned c) const noexcept { return inPlanes ? inPlanes[c] : inFrames + c; }
  float* out(unsigned c) const noexcept { return outPlanes ? outPlanes[c] : outFrames + c; }
};

PreciseBiquadChain::PreciseBiquadChain(unsigned numChannels)
    : channels(numChannels), history(std::size_t(numChannels) * kHistoryPerChannel, 0.0) {}

void PreciseBiquadChain::configure(const Band* bands, unsigned count, float samplingRate) {
  if (count > kMaxBands) throw Kv::Exception::RuntimeError("BandNumber out of range!", kSource, __LINE__);
  if (count != 0 && !bands) return vel_splat("Aud::Filter::PreciseBiquadChain::configure: null band list");
  Private::BiquadDesign made[kMaxBands];
  for (unsigned k = 0; k < count; ++k)  // may throw: nothing has changed yet
    made[k] =
        Private::designBiquad(bands[k].type, bands[k].frequency, samplingRate, bands[k].shape, bands[k].gain);
  for (unsigned c = 0; c < channels; ++c)
    for (unsigned k = bandCount; k < count; ++k)
      std::memset(&history[c * kHistoryPerChannel + 4 * k], 0, 4 * sizeof(double));
  for (unsigned k = 0; k < count; ++k) {
    const Private::BiquadDesign& d = made[k];
    const double raw[6] = {d.a0, d.a1, d.a2, d.b0, d.b1, d.b2};
    const double over[5] = {d.b0 / d.a0, d.b1 / d.a0, d.b2 / d.a0, d.a1 / d.a0, d.a2 / d.a0};
    std::memcpy(designs[k], raw, sizeof(raw));
    std::memcpy(coefficients[k], over, sizeof(over));
  }
  bandCount = count;
}

void PreciseBiquadChain::reset() noexcept { std::fill(history.begin(), history.end(), 0.0); }

void PreciseBiquadChain::processPlanar(const float* const* in, float* const* out, unsigned frames) noexcept {
  if (channels == 0 || frames == 0) return;
  if (!in || !out) return vel_splat("Aud::Filter::PreciseBiquadChain: null buffer list");
  for (unsigned c = 0; c < channels; ++c)
    if (!in[c] || !out[c]) return vel_splat("Aud::Filter::PreciseBiquadChain: null channel buffer");
  run(Io{in, out, nullptr, nullptr, 1}, frames);
}

void PreciseBiquadChain::processInterleaved(const float* in, float* out, unsigned frames) noexcept {
  if (channels == 0 || frames == 0) return;
  if (!in || !out) return vel_splat("Aud::Filter::PreciseBiquadChain: null buffer");
  run(Io{nullptr, nullptr, in, out, channels}, frames);
}

void PreciseBiquadChain::run(const Io& io, unsigned frames) noexcept {
  const std::size_t s = io.stride;
  if (bandCount == 0) {
    for (unsigned c = 0; c < channels; ++c)
      for (std::size_t t = 0; t < frames; ++t) io.out(c)[t * s] = io.in(c)[t * s];
    return;
  }
  const PreciseLoops& set = loops();
  PreciseCoefficients bands[kMaxBands];
  std::memcpy(bands, coefficients, sizeof(bands));
  const std::size_t perLane = 4 * bandCount;
  for (unsigned first = 0; first < channels;) {
    // Groups as wide as the level allows; the last one or two channels go as
    // a pair rather than fill a wider vector with silence.
    const unsigned left = channels - first;
    const bool pair = set.pair && left <= 2;
    const unsigned lanes = pair ? 2 : set.wideLanes;
    const unsigned used = left < lanes ? left : lanes;
    const Private::PreciseRunFn fn = pair ? set.pair : set.wide;
    // Lanes beyond the channels hold zeros, which stay zeros.
    alignas(64) double laneHistory[kHistoryPerChannel * kPreciseMaxLanes] = {};
    alignas(64) double block[kBlockFrames * kPreciseMaxLanes] = {};
    for (unsigned l = 0; l < used; ++l)
      for (std::size_t j = 0; j < perLane; ++j)
        laneHistory[j * lanes + l] = history[(first + l) * kHistoryPerChannel + j];
    for (std::size_t base = 0; base < frames; base += kBlockFrames) {
      const std::size_t m = frames - base < kBlockFrames ? frames - base : kBlockFrames;
      for (unsigned l = 0; l < used; ++l) {
        const float* src = io.in(first + l) + base * s;
        for (std::size_t t = 0; t < m; ++t) block[t * lanes + l] = src[t * s];
      }
      fn(block, m, bands, bandCount, laneHistory);
      for (unsigned l = 0; l < used; ++l) {
        float* dst = io.out(first + l) + base * s;
        for (std::size_t t = 0; t < m; ++t) dst[t * s] = toOutput(block[t * lanes + l]);
      }
    }
    for (unsigned l = 0; l < used; ++l)
      for (std::size_t j = 0; j < perLane; ++j)
        history[(first + l) * kHistoryPerChannel + j] = laneHistory[j * lanes + l];
    first += used;
  }
}

double PreciseBiquadChain::getResponseMagnitudeAtFrequency(double f) const noexcept {
  double m = 1.0;
  for (unsigned k = 0; k < bandCount; ++k) m *= magnitude(designs[k], kPi * f);
  return m;
}

}  // namespace Aud::Filter
