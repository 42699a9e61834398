// A waveform overview: per-channel minimum and maximum (and, when asked,
// RMS) of a take over bins of samples at a ladder of sizes, built as blocks
// arrive, so that a timeline can draw a clip at any zoom without reading the
// samples again.
//
// What it holds:
// - Level 0 bins hold binSamples samples each (a power of two from 16 to
//   2^20, 256 unless configured); level l + 1 bins hold four level l bins
//   (x4 per level, so a view needs few levels and at most three bins per
//   level at each pixel edge). A level holds only its complete bins; the
//   base bin still filling (the tail) is kept apart and answered as well.
// - A bin's extent is the smallest and largest sample in it. NaN samples
//   are ignored for the extent (and counted per channel, nanCount); +inf
//   and -inf are values like any other. -0.0 and +0.0 compare equal and a
//   zero extent is always reported as +0.0, so the result cannot depend on
//   the order in which samples meet. A bin with no number in it (all NaN)
//   and a pixel past the end are empty: kEmpty, min = +inf and max = -inf
//   (min > max, the identity of combining extents).
// - With Options::rms, each bin also keeps its sum of squares in double:
//   each float squared is exact in double; the samples of a base bin are
//   added into 16 partial sums by their index in the bin modulo 16, in
//   order, and the partials are added as a tree ((p0 + p8) ..., halving);
//   a coarser bin sums its four children as (a + b) + (c + d). A NaN
//   sample adds 0.0.
//
// Views. query() answers pixels p = 0 .. pixels - 1 of a view (start,
// samplesPerPixel), samplesPerPixel a double in [1, 2^40], fractional
// allowed: pixel p covers samples [start + floor(p x spp), start +
// floor((p + 1) x spp)) (the product rounded to double), cut at the end of
// the take. The view's edge level E is the coarsest level whose bins hold
// at most spp / 16 samples (level 0 when even those are larger). A
// pixel's extent is EXACTLY that of a direct scan of its samples widened
// outward to whole bins of level E (by under 1/16 of a pixel each side,
// or to base bins when zoomed in), cut at the end: so a view whose start
// and samples per pixel are multiples of the level-E bin (any multiples
// of binSamples below 16 x binSamples per pixel) equals a direct scan of
// its own samples, bit for bit. The widened range is put together from
// the coarsest complete bins that tile it (at most six per level from E
// up, the end of the take from the finer levels and the tail), so a view
// costs time in proportion to its pixels times a few levels, never to the
// samples, and neighbouring pixels read neighbouring memory. Its RMS is
// sqrt(sum of squares / samples of the widened range), the sums added in
// the order the bins are taken; it agrees with a direct double sum to
// about 1e-15 relative, not to the bit. A pixel from the end of the take
// on is kEmpty with RMS 0.0.
//
// Building. append() takes any number of frames (0 too) of planar float
// or of any stored sample type (decoded by the library's to-float rules,
// Aud__SampleConversion.h, a few thousand samples at a time), so any
// split of a stream into blocks gives the same overview, bit for bit, on
// every instruction-set level (Aud__Simd.h). Memory: the levels are
// standard vectors on the host allocator that grow amortised with the
// take: 8 bytes per base bin per channel (16 with RMS) and a third more
// for the coarser levels, 7.2 MB per channel-hour at 48 kHz and 256
// (14.4 MB with RMS), 173 MB for three hours of eight channels.
//
// Cache arrays. arrays() exposes every level of every channel as
// contiguous spans, with the tails and NaN counts: what a cache file
// writes. View::adopt() validates such arrays (sizes against the length,
// the ladder, every coarser bin against its children, canonical extents)
// and then answers queries straight from them without copying: the view
// borrows the caller's memory, including the table of spans. A reader of
// large arrays that checks its bins piece by piece, as a query is about to
// read them (a cache file verifying blocks lazily), adopts with
// Checks::Shape (sizes and tails only) and checks each piece with
// canonicalExtents() and canonicalSums(). A view over values nobody
// checked is still safe, without undefined behaviour: its answers are only
// as good as the values.
//
// Errors: configure() returns sInvalidChannelNumber for 0 or more than
// kMaxChannels channels and sOutOfRange for a bin size that is not a power
// of two in [kMinBinSamples, kMaxBinSamples], leaving the overview as it
// was. append() returns sInvalid for an unknown sample type or a list
// whose buffers hold fewer bytes than its numSamples need,
// sChannelNumberOutOfRange for a list with another channel count, sOutOfMemory when a level cannot grow (the
// overview then unchanged). query() returns sInvalidChannelNumber for a
// channel out of range, sOutOfRange for samplesPerPixel outside [1, 2^40]
// or NaN, or more than kMaxPixels pixels, writing nothing. A null buffer
// where samples are due, and a call on an unconfigured overview or an
// empty view, are reported through the host's fatal report and return
// sInvalid having done nothing. adopt() returns sInvalid for arrays that
// fail validation, leaving the view as it was.
//
// Threads. No locks: an overview is one object for one thread at a time;
// a const View may be queried from any number of threads while nobody
// changes the memory it borrows. arrays() spans stay valid until the next
// non-const call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>

#include "tonebits/export.h"
#include "tonebits/foundation/Aud__Status.h"
#include "tonebits/foundation/Aud__StreamBuffer.h"

namespace Aud::Overview {

inline constexpr uint32_t kDefaultBinSamples = 256;
inline constexpr uint32_t kMinBinSamples = 16;
inline constexpr uint32_t kMaxBinSamples = 1u << 20;
inline constexpr unsigned kLevelFactor = 4;     // bins of level l per bin of level l + 1
inline constexpr unsigned kMaxChannels = 1024;  // what a file holds
inline constexpr std::size_t kMaxPixels = std::size_t(1) << 24;
inline constexpr double kMaxSamplesPerPixel = 0x1p40;

struct Extent {
  float min;
  float max;
};
inline constexpr Extent kEmpty = {std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity()};
inline bool isEmpty(Extent e) noexcept { return e.min > e.max; }

struct Options {
  unsigned channels = 0;
  uint32_t binSamples = kDefaultBinSamples;
  bool rms = false;
};

// The base bin still filling, as a finished bin would read.
struct Tail {
  Extent extent = kEmpty;
  double sumSquares = 0.0;  // 0.0 without RMS
  uint32_t samples = 0;     // length % binSamples
};

// One level of one channel: bins(l) = (length / binSamples) >> (2 l) bins.
struct LevelArrays {
  std::span<const Extent> extents;
  std::span<const double> sumSquares;  // empty without RMS
};

// Everything a cache holds. levels has levelCount(length, binSamples) x
// channels entries, level-major: level l of channel c at l x channels + c.
struct Arrays {
  Options options;
  uint64_t length = 0;  // samples per channel
  std::span<const LevelArrays> levels;
  std::span<const Tail> tails;          // one per channel
  std::span<const uint64_t> nanCounts;  // one per channel
};

// Levels with at least one complete bin.
TONEBITS_API unsigned levelCount(uint64_t length, uint32_t binSamples) noexcept;
TONEBITS_API uint64_t binsAtLevel(uint64_t length, uint32_t binSamples, unsigned level) noexcept;

// Every extent as the overview writes one: no NaN, no -0.0, min <= max,
// or exactly kEmpty. Every sum of squares >= 0 (+inf included, NaN not).
TONEBITS_API bool canonicalExtents(std::span<const Extent> extents) noexcept;
TONEBITS_API bool canonicalSums(std::span<const double> sums) noexcept;

// Answers views from arrays it borrows.
class TONEBITS_API View {
 public:
  // What adopt() checks: everything, or the shape alone (the options, the
  // sizes of the arrays against the length, the tails), the bins' values
  // then being the caller's to check.
  enum class Checks { All, Shape };

  View() noexcept = default;
  // Validates arrays and, if they pass, answers from them from now on.
  eStatus adopt(const Arrays& arrays, Checks checks = Checks::All) noexcept;
  bool valid() const noexcept { return valid_; }
  const Arrays& arrays() const noexcept { return a_; }

  // out[p] (and rms[p] when rms is not null and the arrays have RMS) for
  // pixels p = 0 .. pixels - 1, as the contract above.
  eStatus query(unsigned channel, uint64_t start, double samplesPerPixel, std::size_t pixels, Extent* out,
                float* rms = nullptr) const noexcept;

 private:
  friend class WaveformOverview;  // queries its own arrays, valid by construction
  Arrays a_;
  bool valid_ = false;
};

class TONEBITS_API WaveformOverview {
 public:
  WaveformOverview();
  ~WaveformOverview();
  WaveformOverview(WaveformOverview&&) noexcept;
  WaveformOverview& operator=(WaveformOverview&&) noexcept;
  WaveformOverview(const WaveformOverview&) = delete;
  WaveformOverview& operator=(const WaveformOverview&) = delete;

  // Starts an empty overview; allocates its working memory.
  eStatus configure(const Options& options);
  bool configured() const noexcept;
  const Options& options() const noexcept;
  uint64_t length() const noexcept;  // samples per channel so far
  uint64_t nanCount(unsigned channel) const noexcept;

  // Room for frames more samples per channel at every level, so that
  // appending them allocates nothing: for a take whose length is known, one
  // allocation instead of a doubling each time a level fills. Only a hint:
  // sOutOfMemory when the room cannot be had, the overview unchanged.
  eStatus reserve(uint64_t frames) noexcept;
  // planes[c] holds frames float samples of channel c.
  eStatus append(const float* const* planes, std::size_t frames) noexcept;
  // planes[c] holds frames samples of channel c in the stored form sampleType.
  eStatus append(int sampleType, const unsigned char* const* planes, std::size_t frames) noexcept;
  // The list's numSamples samples of its sampleType, one buffer per channel.
  eStatus append(const StreamBufferList& list) noexcept;

  eStatus query(unsigned channel, uint64_t start, double samplesPerPixel, std::size_t pixels, Extent* out,
                float* rms = nullptr) noexcept;
  // The levels as spans, valid until the next non-const call.
  Arrays arrays() noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;  // never null
};

}  // namespace Aud::Overview
