#include "tonebits/loudness/Aud__LoudnessMeter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "host/Log.h"
#include "host/OS.h"
#include "tonebits/foundation/Aud__NonFinite.h"
#include "tonebits/loudness/Aud__KWeighting.h"
#include "tonebits/loudness/Aud__LoudnessHistogram_internal.h"
#include "tonebits/loudness/Aud__LoudnessKernels_internal.h"

namespace Aud::Loudness {

namespace {

using detail::GatedHistogram;
using detail::kTruePeakTaps;
using detail::loudnessOf;

template <class T>
using Vec = std::vector<T, StdAllocator<T>>;

constexpr unsigned kMomentaryQuarters = 4;
constexpr unsigned kShortTermQuarters = 30;
constexpr double kIntegratedGate = -10.0;  // LU
constexpr double kRangeGate = -20.0;       // LU
constexpr uint64_t kRangeHop = 10;         // quarters
constexpr uint32_t kNonFiniteBits = 0x7F800000;

// The interpolator: the points a quarter, a half and three quarters of the
// way from sample i - 12 to sample i - 11, each from 24 samples through a
// windowed sinc, sinc(k - 12 + f) x Kaiser(beta 7, half-width 12), each row
// scaled to a sum of 1 and rounded to float. The published 4x filter's
// phases fall an eighth of a sample off the samples, so a peak exactly
// between two samples (a sixth of the rate at 60 degrees, say) is never
// looked at and reads up to 0.3 dB low; these points, with the samples
// themselves, are evenly spaced on the sample grid and land on such peaks.
// At 24 taps the window keeps the response within 0.002 dB of flat to
// 0.35 of the rate and falls away above 0.4, and the sum of |tap| stays
// near 2, so the run skip below keeps its use. The 2x points are the
// middle row alone.
constexpr unsigned kPhases = 3;
constexpr float kTaps[kPhases][kTruePeakTaps] = {
    {-0.000178692106f, 0.000663372164f, -0.00165961671f, 0.00344838575f,  -0.00639157044f, 0.0109599428f,
     -0.0178077221f,   0.0279709715f,   -0.0434246324f,  0.0689043701f,   -0.120024122f,   0.296354681f,
     0.899130523f,     -0.173844174f,   0.0891922489f,   -0.0543879941f,  0.0348443352f,   -0.0223845579f,
     0.0140469f,       -0.00843743794f, 0.00474933954f,  -0.00243441411f, 0.00108171394f,  -0.00037183924f},
    {-0.000374183088f, 0.00120882876f, -0.00285661849f, 0.00574151939f,  -0.0104085617f, 0.017574368f,
     -0.0282617155f,   0.0441597216f,  -0.0686633363f,  0.110478997f,    -0.201719224f,  0.633120179f,
     0.633120179f,     -0.201719224f,  0.110478997f,    -0.0686633363f,  0.0441597216f,  -0.0282617155f,
     0.017574368f,     -0.0104085617f, 0.00574151939f,  -0.00285661849f, 0.00120882876f, -0.000374183088f},
    {-0.00037183924f, 0.00108171394f,  -0.00243441411f, 0.00474933954f,  -0.00843743794f, 0.0140469f,
     -0.0223845579f,  0.0348443352f,   -0.0543879941f,  0.0891922489f,   -0.173844174f,   0.899130523f,
     0.296354681f,    -0.120024122f,   0.0689043701f,   -0.0434246324f,  0.0279709715f,   -0.0178077221f,
     0.0109599428f,   -0.00639157044f, 0.00344838575f,  -0.00165961671f, 0.000663372164f, -0.000178692106f}};

// Each channel's interpolator buffer: history, then the run. The history
// ends on a 64-byte boundary so that the run starts on one.
constexpr std::size_t kHistory = 32;
static_assert(kHistory >= kTruePeakTaps - 1 && kHistory % 16 == 0);
constexpr std::size_t kTpStride = kHistory + kRunFrames;

detail::Biquad toBiquad(const BiquadCoefficients& c) { return {c.b0, c.b1, c.b2, c.a1, c.a2}; }

double toDb(double linear) { return linear > 0.0 ? 20.0 * std::log10(linear) : kMinusInfinity; }

// The published values, in the order of Reading's doubles.
enum Published { pM, pS, pI, pLra, pMMax, pSMax, pSample, pTrue, kPublished };

}  // namespace

struct Meter::Impl {
  // Configuration.
  unsigned channels = 0;
  uint32_t rate = 0;
  std::size_t quarterFrames = 0;
  std::array<double, kMaxChannels> weight{};
  detail::KFilter filter{};
  unsigned phases = 0;
  std::array<float, kPhases * kTruePeakTaps> taps{};
  double tapBound = 0.0;  // the largest sum of |tap| over a phase, with room for rounding

  // Measurement state.
  alignas(64) std::array<double, kMaxChannels> shelf1{}, shelf2{}, high1{}, high2{}, energy{};
  std::array<double, kShortTermQuarters> ring{};
  unsigned ringNext = 0;
  uint64_t quarters = 0;
  std::size_t quarterFill = 0;
  uint32_t peakBits = 0;
  float interpolatedPeak = 0.0f;
  std::array<float, kMaxChannels> historyMax{};
  double momentary = 0.0, shortTerm = 0.0, momentaryMax = 0.0, shortTermMax = 0.0;
  double integrated = 0.0, range = 0.0;
  uint64_t frames = 0, nonFinite = 0;
  GatedHistogram blocks, shortTerms;
  Vec<float> tp;     // channels x kTpStride
  Vec<float> clean;  // kRunFrames: a channel of a run with its non-finite samples as 0

  // Publication: a sequence count, odd while the writer is storing.
  std::atomic<uint64_t> sequence{0};
  std::array<std::atomic<double>, kPublished> published{};
  std::atomic<uint64_t> publishedFrames{0}, publishedNonFinite{0};
  std::atomic<bool> resetPending{false};

  void clear() noexcept;
  void run(const float* const* x, std::size_t n) noexcept;
  void runWithNonFinite(const float* const* x, std::size_t n,
                        std::array<uint32_t, kMaxChannels>& runBits) noexcept;
  void endRun(std::size_t n) noexcept;
  void interpolate(unsigned c, const float* x, std::size_t n, float runMax) noexcept;
  void closeQuarter() noexcept;
  void publish() noexcept;
  float* tpBuffer(unsigned c) noexcept { return tp.data() + c * kTpStride; }
};

void Meter::Impl::clear() noexcept {
  shelf1.fill(0.0);
  shelf2.fill(0.0);
  high1.fill(0.0);
  high2.fill(0.0);
  energy.fill(0.0);
  ring.fill(0.0);
  ringNext = 0;
  quarters = 0;
  quarterFill = 0;
  peakBits = 0;
  interpolatedPeak = 0.0f;
  historyMax.fill(0.0f);
  momentary = shortTerm = momentaryMax = shortTermMax = integrated = range = 0.0;
  frames = nonFinite = 0;
  blocks.clear();
  shortTerms.clear();
  std::fill(tp.begin(), tp.end(), 0.0f);
}

// One run: within one quarter and at most kRunFrames long.
void Meter::Impl::run(const float* const* x, std::size_t n) noexcept {
  const detail::Loops& loops = detail::activeLoops();
  std::array<uint32_t, kMaxChannels> runBits;
  uint32_t bits = peakBits;
  for (unsigned c = 0; c < channels; ++c) {
    runBits[c] = loops.peakBits(x[c], n, 0);
    bits = std::max(bits, runBits[c]);
  }
  if (bits >= kNonFiniteBits) {
    runWithNonFinite(x, n, runBits);
    return;
  }
  peakBits = bits;
  if (phases > 0)
    for (unsigned c = 0; c < channels; ++c) interpolate(c, x[c], n, std::bit_cast<float>(runBits[c]));
  const detail::KState state{shelf1.data(), shelf2.data(), high1.data(), high2.data()};
  loops.kWeight(filter, state, x, channels, n, energy.data());
  endRun(n);
}

// A run holding a NaN or an infinity: each channel on its own, a bad one
// through a copy with those samples as 0, so that the run measures what
// feeding that copy would. The channel-by-channel K-weighting is the scalar
// reference, whose bits every level's loops give.
void Meter::Impl::runWithNonFinite(const float* const* x, std::size_t n,
                                   std::array<uint32_t, kMaxChannels>& runBits) noexcept {
  const detail::Loops& loops = detail::activeLoops();
  uint32_t bits = peakBits;
  for (unsigned c = 0; c < channels; ++c) {
    const float* xc = x[c];
    if (runBits[c] >= kNonFiniteBits) {
      nonFinite += copySilencingNonFinite(xc, clean.data(), n);
      xc = clean.data();
      runBits[c] = loops.peakBits(xc, n, 0);
    }
    bits = std::max(bits, runBits[c]);
    if (phases > 0) interpolate(c, xc, n, std::bit_cast<float>(runBits[c]));
    detail::kWeightChannel(filter, shelf1[c], shelf2[c], high1[c], high2[c], xc, n, energy[c]);
  }
  peakBits = bits;
  endRun(n);
}

void Meter::Impl::endRun(std::size_t n) noexcept {
  frames += n;
  quarterFill += n;
  if (quarterFill == quarterFrames) closeQuarter();
}

// No output of the interpolator exceeds tapBound times the largest |x| in
// its window (the run and the history), so a run that cannot beat the peak
// held is only copied into the history. The skip depends on values alone,
// so every instruction-set level skips the same runs.
void Meter::Impl::interpolate(unsigned c, const float* x, std::size_t n, float runMax) noexcept {
  float* buffer = tpBuffer(c);
  std::memcpy(buffer + kHistory, x, n * sizeof(float));
  const float windowMax = std::max(runMax, historyMax[c]);
  if (static_cast<double>(windowMax) * tapBound >= interpolatedPeak) {
    const float peak =
        detail::activeLoops().truePeak(buffer + kHistory, n, taps.data(), phases, interpolatedPeak);
    // Samples near the largest float can interpolate past it in the float
    // sums (to an infinity, or a NaN where two such sums meet); the peak
    // then reads as that largest float.
    constexpr float kLargest = std::numeric_limits<float>::max();
    interpolatedPeak = peak <= kLargest ? peak : kLargest;
  }
  std::memmove(buffer + kHistory - (kTruePeakTaps - 1), buffer + kHistory + n - (kTruePeakTaps - 1),
               (kTruePeakTaps - 1) * sizeof(float));
  // At least the largest of the last kTruePeakTaps - 1 samples.
  historyMax[c] = n >= kTruePeakTaps - 1 ? runMax : windowMax;
}

void Meter::Impl::closeQuarter() noexcept {
  double sum = 0.0;
  for (unsigned c = 0; c < channels; ++c) sum += weight[c] * energy[c];
  energy.fill(0.0);
  quarterFill = 0;
  ring[ringNext] = sum;
  ringNext = (ringNext + 1) % kShortTermQuarters;
  ++quarters;
  // The last count quarters, oldest first.
  const auto window = [&](unsigned count) {
    double e = 0.0;
    for (unsigned k = count; k > 0; --k) e += ring[(ringNext + kShortTermQuarters - k) % kShortTermQuarters];
    return e / (static_cast<double>(count) * static_cast<double>(quarterFrames));
  };
  if (quarters >= kMomentaryQuarters) {
    momentary = window(kMomentaryQuarters);
    momentaryMax = std::max(momentaryMax, momentary);
    blocks.add(momentary);
    integrated = blocks.gatedMeanEnergy(kIntegratedGate);
  }
  if (quarters >= kShortTermQuarters) {
    shortTerm = window(kShortTermQuarters);
    shortTermMax = std::max(shortTermMax, shortTerm);
    if ((quarters - kShortTermQuarters) % kRangeHop == 0) shortTerms.add(shortTerm);
    range = shortTerms.percentileRange(kRangeGate, 0.10, 0.95);
  }
  publish();
}

void Meter::Impl::publish() noexcept {
  const double sample = std::bit_cast<float>(peakBits);
  const double values[kPublished] = {loudnessOf(momentary),
                                     loudnessOf(shortTerm),
                                     loudnessOf(integrated),
                                     range,
                                     loudnessOf(momentaryMax),
                                     loudnessOf(shortTermMax),
                                     toDb(sample),
                                     toDb(std::max<double>(sample, interpolatedPeak))};
  // Each value is a release store, so a reader that sees one of them also
  // sees the odd count stored before it, and retries.
  const uint64_t s = sequence.load(std::memory_order_relaxed);
  sequence.store(s + 1, std::memory_order_relaxed);
  for (int i = 0; i < kPublished; ++i) published[i].store(values[i], std::memory_order_release);
  publishedFrames.store(frames, std::memory_order_release);
  publishedNonFinite.store(nonFinite, std::memory_order_release);
  sequence.store(s + 2, std::memory_order_release);
}

Meter::Meter() : impl_(std::make_unique<Impl>()) { impl_->publish(); }

Meter::~Meter() = default;

eStatus Meter::configure(uint32_t sampleRate, const ChannelWeights& weights, MeterOptions options) {
  Impl& m = *impl_;
  m.channels = 0;
  if (weights.channels == 0 || weights.channels > kMaxChannels) return sChannelNumberOutOfRange;
  if (sampleRate < kMinSampleRate || sampleRate > kMaxSampleRate) return sInvalidSampleRate;
  for (unsigned c = 0; c < weights.channels; ++c)
    if (!std::isfinite(weights.weight[c]) || weights.weight[c] < 0.0) return sInvalid;

  m.rate = sampleRate;
  m.quarterFrames = (sampleRate + 5) / 10;
  m.weight = weights.weight;
  const KWeighting k = kWeightingFor(sampleRate);
  m.filter = {toBiquad(k.shelf), toBiquad(k.highPass)};
  m.phases = !options.truePeak ? 0 : sampleRate < 96000 ? kPhases : sampleRate < 192000 ? 1 : 0;
  m.tapBound = 0.0;
  for (unsigned p = 0; p < m.phases; ++p) {
    const float* row = kTaps[m.phases == 1 ? 1 : p];
    std::copy_n(row, kTruePeakTaps, m.taps.begin() + p * kTruePeakTaps);
    double sum = 0.0;
    for (unsigned t = 0; t < kTruePeakTaps; ++t) sum += std::fabs(row[t]);
    m.tapBound = std::max(m.tapBound, sum * 1.001);
  }
  m.tp.assign(std::size_t{weights.channels} * kTpStride, 0.0f);
  m.clean.assign(kRunFrames, 0.0f);
  m.channels = weights.channels;
  m.resetPending.store(false, std::memory_order_relaxed);
  m.clear();
  m.publish();
  return sSuccess;
}

bool Meter::configured() const noexcept { return impl_->channels > 0; }
unsigned Meter::channels() const noexcept { return impl_->channels; }

eAddResult Meter::addFrames(const float* const* planes, std::size_t frames) noexcept {
  Impl& m = *impl_;
  if (m.channels == 0) {
    vel_splat("Aud::Loudness::Meter: addFrames before configure");
    return eRefused;
  }
  if (frames > 0 &&
      (!planes || std::any_of(planes, planes + m.channels, [](const float* p) { return !p; }))) {
    vel_splat("Aud::Loudness::Meter: null sample buffer");
    return eRefused;
  }
  if (m.resetPending.load(std::memory_order_acquire)) {
    m.clear();
    m.publish();
    m.resetPending.store(false, std::memory_order_release);
  }
  const uint64_t nonFiniteBefore = m.nonFinite;
  std::array<const float*, kMaxChannels> at;
  std::copy_n(planes, frames > 0 ? m.channels : 0, at.begin());
  for (std::size_t done = 0; done < frames;) {
    const std::size_t n = std::min({frames - done, kRunFrames, m.quarterFrames - m.quarterFill});
    m.run(at.data(), n);
    for (unsigned c = 0; c < m.channels; ++c) at[c] += n;
    done += n;
  }
  m.publish();
  return m.nonFinite != nonFiniteBefore ? eNonFiniteAsSilence : eMeasured;
}

Reading Meter::reading() const noexcept {
  const Impl& m = *impl_;
  if (m.resetPending.load(std::memory_order_acquire)) return {};
  double v[kPublished];
  Reading r;
  for (;;) {
    const uint64_t before = m.sequence.load(std::memory_order_acquire);
    if (before & 1) continue;
    for (int i = 0; i < kPublished; ++i) v[i] = m.published[i].load(std::memory_order_acquire);
    r.frames = m.publishedFrames.load(std::memory_order_acquire);
    r.nonFiniteSamples = m.publishedNonFinite.load(std::memory_order_acquire);
    if (m.sequence.load(std::memory_order_relaxed) == before) break;
  }
  r.momentary = v[pM];
  r.shortTerm = v[pS];
  r.integrated = v[pI];
  r.loudnessRange = v[pLra];
  r.momentaryMax = v[pMMax];
  r.shortTermMax = v[pSMax];
  r.samplePeak = v[pSample];
  r.truePeak = v[pTrue];
  return r;
}

void Meter::reset() noexcept { impl_->resetPending.store(true, std::memory_order_release); }

}  // namespace Aud::Loudness
