#include "tonebits/overview/Aud__WaveformOverview.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "host/Log.h"
#include "tonebits/foundation/Aud__SampleConversion.h"
#include "tonebits/overview/Aud__OverviewKernels_internal.h"

namespace Aud::Overview {

namespace {

using detail::BinState;

// Samples decoded from a stored form at a time: 16 KiB of floats, which
// stay in the first-level cache between the conversion and the scan.
constexpr std::size_t kDecodeChunk = 4096;
// More levels than any length can fill: 4^32 base bins pass 2^64 samples.
constexpr unsigned kLevelLimit = 32;

template <class T>
using Vec = std::vector<T, StdAllocator<T>>;

Extent join(Extent a, Extent b) noexcept {
  return {b.min < a.min ? b.min : a.min, b.max > a.max ? b.max : a.max};
}
Extent join4(const Extent* e) noexcept { return join(join(e[0], e[1]), join(e[2], e[3])); }
double sum4(const double* s) noexcept { return (s[0] + s[1]) + (s[2] + s[3]); }

bool sameBits(Extent a, Extent b) noexcept { return std::memcmp(&a, &b, sizeof(Extent)) == 0; }
bool sameBits(double a, double b) noexcept { return std::memcmp(&a, &b, sizeof(double)) == 0; }

// Every coarser bin the join of its four children, bit for bit.
bool allJoined(const Extent* coarse, const Extent* finer, uint64_t n) noexcept {
  bool ok = true;
  for (uint64_t k = 0; k < n; ++k) {
    const Extent j = join4(finer + 4 * k);
    uint64_t want, have;
    std::memcpy(&want, &j, 8);
    std::memcpy(&have, coarse + k, 8);
    ok &= want == have;
  }
  return ok;
}

bool validBinSize(uint32_t b) noexcept {
  return b >= kMinBinSamples && b <= kMaxBinSamples && std::has_single_bit(b);
}

// Grows v to hold n, doubling, so that a take recorded block by block
// costs amortised constant time per bin.
template <class T>
void makeRoom(Vec<T>& v, std::size_t n) {
  if (n > v.capacity()) v.reserve(std::max(n, 2 * v.capacity()));
}

}  // namespace

unsigned levelCount(uint64_t length, uint32_t binSamples) noexcept {
  if (binSamples == 0) return 0;
  uint64_t bins = length / binSamples;
  unsigned levels = 0;
  for (; bins != 0; bins >>= 2) ++levels;
  return levels;
}

uint64_t binsAtLevel(uint64_t length, uint32_t binSamples, unsigned level) noexcept {
  if (binSamples == 0 || level >= kLevelLimit) return 0;
  return (length / binSamples) >> (2 * level);
}

bool canonicalExtents(std::span<const Extent> extents) noexcept {
  return detail::activeLoops().canonicalExtents(extents.data(), extents.size());
}

bool canonicalSums(std::span<const double> sums) noexcept {
  return detail::activeLoops().canonicalSums(sums.data(), sums.size());
}

// ---- View ----

eStatus View::adopt(const Arrays& a, Checks checks) noexcept {
  const Options& o = a.options;
  if (o.channels == 0 || o.channels > kMaxChannels || !validBinSize(o.binSamples)) return sInvalid;
  const unsigned levels = levelCount(a.length, o.binSamples);
  if (a.levels.size() != std::size_t(levels) * o.channels || a.tails.size() != o.channels ||
      a.nanCounts.size() != o.channels)
    return sInvalid;
  for (unsigned l = 0; l < levels; ++l) {
    const uint64_t bins = binsAtLevel(a.length, o.binSamples, l);
    for (unsigned c = 0; c < o.channels; ++c) {
      const LevelArrays& level = a.levels[std::size_t(l) * o.channels + c];
      if (level.extents.size() != bins || level.sumSquares.size() != (o.rms ? bins : 0)) return sInvalid;
      if (bins != 0 && !level.extents.data()) return sInvalid;
      if (o.rms && bins != 0 && !level.sumSquares.data()) return sInvalid;
      if (checks == Checks::Shape) continue;
      // Only the finest level needs its extents looked at one by one: a
      // coarser bin equal to the join of canonical children is canonical.
      // The checks run to the end of a level without branching so that a
      // cached three-hour file is adopted in well under a millisecond.
      bool ok = true;
      if (l == 0) {
        ok = canonicalExtents(level.extents) && canonicalSums(level.sumSquares);
      } else {
        const LevelArrays& finer = a.levels[std::size_t(l - 1) * o.channels + c];
        ok = allJoined(level.extents.data(), finer.extents.data(), bins);
        if (o.rms)
          for (uint64_t k = 0; k < bins; ++k)
            ok &= sameBits(level.sumSquares[k], sum4(&finer.sumSquares[4 * k]));
      }
      if (!ok) return sInvalid;
    }
  }
  const uint32_t tailSamples = static_cast<uint32_t>(a.length % o.binSamples);
  for (const Tail& t : a.tails) {
    if (t.samples != tailSamples || !detail::isCanonical(t.extent)) return sInvalid;
    if (!(t.sumSquares >= 0.0) || (!o.rms && t.sumSquares != 0.0)) return sInvalid;
    if (tailSamples == 0 && (!sameBits(t.extent, kEmpty) || t.sumSquares != 0.0)) return sInvalid;
  }
  a_ = a;
  valid_ = true;
  return sSuccess;
}

eStatus View::query(unsigned channel, uint64_t start, double samplesPerPixel, std::size_t pixels, Extent* out,
                    float* rms) const noexcept {
  if (!valid_) {
    vel_splat("Aud::Overview::View: query on a view without arrays");
    return sInvalid;
  }
  const Options& o = a_.options;
  if (channel >= o.channels) return sInvalidChannelNumber;
  if (!(samplesPerPixel >= 1.0 && samplesPerPixel <= kMaxSamplesPerPixel) || pixels > kMaxPixels)
    return sOutOfRange;
  if (pixels != 0 && !out) {
    vel_splat("Aud::Overview::View: null output buffer");
    return sInvalid;
  }
  const bool withRms = rms && o.rms;
  const uint64_t N = a_.length;
  const unsigned levels = levelCount(N, o.binSamples);
  const auto at = [&](unsigned l) -> const LevelArrays& {
    return a_.levels[std::size_t(l) * o.channels + channel];
  };
  // The edge level: the coarsest whose bins are at most 1/16 of a pixel.
  unsigned edge = 0;
  while (edge + 1 < levels && double(uint64_t(o.binSamples) << (2 * (edge + 1))) * 16.0 <= samplesPerPixel)
    ++edge;
  const uint64_t B = uint64_t(o.binSamples) << (2 * edge);
  const uint64_t complete = N / B;  // complete bins of the edge level
  // What lies after them: the complete finer bins, then the tail.
  Extent endExtent = a_.tails[channel].extent;
  double endSum = a_.tails[channel].sumSquares;
  for (unsigned l = edge; l-- > 0;) {
    const uint64_t from = binsAtLevel(N, o.binSamples, l + 1) * 4, to = binsAtLevel(N, o.binSamples, l);
    for (uint64_t k = from; k < to; ++k) {
      endExtent = join(endExtent, at(l).extents[k]);
      if (withRms) endSum += at(l).sumSquares[k];
    }
  }
  const uint64_t left = start < N ? N - start : 0;  // samples from start to the end
  const double leftAsDouble = double(left);

  for (std::size_t p = 0; p < pixels; ++p) {
    const double e0 = double(p) * samplesPerPixel;
    if (left == 0 || e0 >= leftAsDouble) {
      out[p] = kEmpty;
      if (withRms) rms[p] = 0.0f;
      continue;
    }
    const double e1 = double(p + 1) * samplesPerPixel;
    const uint64_t a = start + static_cast<uint64_t>(e0);
    uint64_t b = e1 >= leftAsDouble ? N : start + static_cast<uint64_t>(e1);
    if (b <= a) b = a + 1;  // products so large that they round together

    // The edge-level bins [i, j) that hold [a, b), the end among them.
    uint64_t i = a / B, j = (b - 1) / B + 1;
    const double samples = double(std::min(j * B, N) - i * B);
    Extent e = kEmpty;
    double sum = 0.0;
    if (j > complete) {
      e = endExtent;
      sum = endSum;
      j = complete;
    }
    // Bins not on a multiple of four at either edge are taken at this
    // level; the whole fours between go up one.
    for (unsigned l = edge; i < j; ++l) {
      const LevelArrays& level = at(l);
      const uint64_t up = (i + 3) & ~uint64_t(3), down = j & ~uint64_t(3);
      const bool climb = l + 1 < levels && up < down;
      const uint64_t leftEnd = climb ? up : j, rightStart = climb ? down : j;
      for (uint64_t k = i; k < leftEnd; ++k) {
        e = join(e, level.extents[k]);
        if (withRms) sum += level.sumSquares[k];
      }
      for (uint64_t k = rightStart; k < j; ++k) {
        e = join(e, level.extents[k]);
        if (withRms) sum += level.sumSquares[k];
      }
      if (!climb) break;
      i = up / 4;
      j = down / 4;
    }
    out[p] = e;
    if (withRms) rms[p] = static_cast<float>(std::sqrt(sum / samples));
  }
  return sSuccess;
}

// ---- WaveformOverview ----

struct WaveformOverview::Impl {
  struct Level {
    Vec<Extent> extents;
    Vec<double> sums;
  };
  struct Channel {
    BinState open;
    uint64_t nans = 0;
    Vec<Level> levels;
  };

  Options options;
  bool configured = false;
  uint64_t length = 0;
  Vec<Channel> channels;
  Vec<float> decoded;
  // What arrays() hands out, sized at configure.
  Vec<LevelArrays> table;
  Vec<Tail> tails;
  Vec<uint64_t> nanTable;

  // Room for every bin that frames more samples complete, at every level.
  eStatus reserveFor(std::size_t frames) noexcept {
    try {
      const uint64_t bins = (length + frames) / options.binSamples;
      const unsigned levels = levelCount(length + frames, options.binSamples);
      for (Channel& ch : channels) {
        if (ch.levels.size() < levels) ch.levels.resize(levels);
        for (unsigned l = 0; l < levels; ++l) {
          const std::size_t n = static_cast<std::size_t>(bins >> (2 * l));
          makeRoom(ch.levels[l].extents, n);
          if (options.rms) makeRoom(ch.levels[l].sums, n);
        }
      }
    } catch (const std::exception&) {  // bad_alloc, or length_error for a room past max_size
      return sOutOfMemory;
    }
    return sSuccess;
  }

  // The n samples at x into channel c; the room is there.
  void scan(Channel& ch, const float* x, std::size_t n, const detail::Loops& loops) noexcept {
    if (n == 0) return;
    const std::size_t closing = (ch.open.filled + n) / options.binSamples;
    // The sums pointer also turns the squares on, so it is never null with
    // RMS, even where no bin closes.
    Extent noBin;
    double noSum;
    Extent* bins = &noBin;
    double* sums = options.rms ? &noSum : nullptr;
    if (closing != 0) {
      Level& base = ch.levels[0];
      const std::size_t before = base.extents.size();
      base.extents.resize(before + closing);
      bins = base.extents.data() + before;
      if (options.rms) {
        base.sums.resize(before + closing);
        sums = base.sums.data() + before;
      }
    }
    const std::size_t done = loops.scan(x, n, options.binSamples, ch.open, bins, sums, ch.nans);
    if (done != closing) vel_splat("Aud::Overview: scan closed an unexpected number of bins");
  }

  // Every coarser bin whose four children are now complete.
  void climb(Channel& ch) noexcept {
    for (std::size_t l = 1; l < ch.levels.size(); ++l) {
      const Level& finer = ch.levels[l - 1];
      Level& level = ch.levels[l];
      const std::size_t target = finer.extents.size() / 4;
      for (std::size_t k = level.extents.size(); k < target; ++k) {
        level.extents.push_back(join4(&finer.extents[4 * k]));
        if (options.rms) level.sums.push_back(sum4(&finer.sums[4 * k]));
      }
    }
  }
};

WaveformOverview::WaveformOverview() : impl_(std::make_unique<Impl>()) {}
WaveformOverview::~WaveformOverview() = default;
WaveformOverview::WaveformOverview(WaveformOverview&& other) noexcept : impl_(std::make_unique<Impl>()) {
  std::swap(impl_, other.impl_);
}
WaveformOverview& WaveformOverview::operator=(WaveformOverview&& other) noexcept {
  std::swap(impl_, other.impl_);
  return *this;
}

eStatus WaveformOverview::configure(const Options& options) {
  if (options.channels == 0 || options.channels > kMaxChannels) return sInvalidChannelNumber;
  if (!validBinSize(options.binSamples)) return sOutOfRange;
  auto fresh = std::make_unique<Impl>();
  fresh->options = options;
  fresh->channels.resize(options.channels);
  for (Impl::Channel& ch : fresh->channels) ch.levels.reserve(kLevelLimit);
  fresh->decoded.resize(kDecodeChunk);
  fresh->table.reserve(std::size_t(kLevelLimit) * options.channels);
  fresh->tails.resize(options.channels);
  fresh->nanTable.resize(options.channels);
  fresh->configured = true;
  impl_ = std::move(fresh);
  return sSuccess;
}

bool WaveformOverview::configured() const noexcept { return impl_->configured; }
const Options& WaveformOverview::options() const noexcept { return impl_->options; }
uint64_t WaveformOverview::length() const noexcept { return impl_->length; }
uint64_t WaveformOverview::nanCount(unsigned channel) const noexcept {
  return channel < impl_->channels.size() ? impl_->channels[channel].nans : 0;
}

namespace {

// Every channel's buffer present; a null one is reported and nothing is read.
template <class T>
bool planesUsable(const T* const* planes, unsigned channels) noexcept {
  bool usable = planes != nullptr;
  for (unsigned c = 0; usable && c < channels; ++c) usable = planes[c] != nullptr;
  if (!usable) vel_splat("Aud::Overview: null sample buffer");
  return usable;
}

}  // namespace

eStatus WaveformOverview::reserve(uint64_t frames) noexcept {
  Impl& m = *impl_;
  if (!m.configured) {
    vel_splat("Aud::Overview: reserve on an unconfigured overview");
    return sInvalid;
  }
  if (frames > std::numeric_limits<std::size_t>::max() - m.length) return sOutOfMemory;
  return m.reserveFor(static_cast<std::size_t>(frames));
}

eStatus WaveformOverview::append(const float* const* planes, std::size_t frames) noexcept {
  Impl& m = *impl_;
  if (!m.configured) {
    vel_splat("Aud::Overview: append to an unconfigured overview");
    return sInvalid;
  }
  if (frames == 0) return sSuccess;
  if (!planesUsable(planes, m.options.channels)) return sInvalid;
  if (const eStatus room = m.reserveFor(frames); room != sSuccess) return room;
  const detail::Loops& loops = detail::activeLoops();
  for (unsigned c = 0; c < m.options.channels; ++c) {
    m.scan(m.channels[c], planes[c], frames, loops);
    m.climb(m.channels[c]);
  }
  m.length += frames;
  return sSuccess;
}

eStatus WaveformOverview::append(int sampleType, const unsigned char* const* planes,
                                 std::size_t frames) noexcept {
  Impl& m = *impl_;
  if (!m.configured) {
    vel_splat("Aud::Overview: append to an unconfigured overview");
    return sInvalid;
  }
  const unsigned bytes = bytesPerSampleOfType(sampleType);
  if (bytes == 0) return sInvalid;
  if (frames == 0) return sSuccess;
  if (!planesUsable(planes, m.options.channels)) return sInvalid;
  if (const eStatus room = m.reserveFor(frames); room != sSuccess) return room;
  const detail::Loops& loops = detail::activeLoops();
  for (unsigned c = 0; c < m.options.channels; ++c) {
    for (std::size_t at = 0; at < frames; at += kDecodeChunk) {
      const std::size_t n = std::min(kDecodeChunk, frames - at);
      convertToFloat(sampleType, planes[c] + at * bytes, m.decoded.data(), n);
      m.scan(m.channels[c], m.decoded.data(), n, loops);
    }
    m.climb(m.channels[c]);
  }
  m.length += frames;
  return sSuccess;
}

eStatus WaveformOverview::append(const StreamBufferList& list) noexcept {
  Impl& m = *impl_;
  if (!m.configured) {
    vel_splat("Aud::Overview: append to an unconfigured overview");
    return sInvalid;
  }
  if (list.buffers.size() != m.options.channels) return sChannelNumberOutOfRange;
  const unsigned bytes = bytesPerSampleOfType(list.sampleType);
  if (bytes == 0) return sInvalid;
  std::array<const unsigned char*, kMaxChannels> planes{};
  for (unsigned c = 0; c < m.options.channels; ++c) {
    const StreamBuffer& b = list.buffers[c];
    planes[c] = b.getBuffer();
    if (list.numSamples != 0 && b.getBufferSize() / bytes < list.numSamples) return sInvalid;
  }
  return append(list.sampleType, planes.data(), list.numSamples);
}

Arrays WaveformOverview::arrays() noexcept {
  Impl& m = *impl_;
  Arrays a;
  if (!m.configured) return a;
  a.options = m.options;
  a.length = m.length;
  const unsigned levels = levelCount(m.length, m.options.binSamples);
  m.table.resize(std::size_t(levels) * m.options.channels);  // within the capacity reserved
  for (unsigned l = 0; l < levels; ++l)
    for (unsigned c = 0; c < m.options.channels; ++c) {
      const Impl::Level& level = m.channels[c].levels[l];
      m.table[std::size_t(l) * m.options.channels + c] = {std::span<const Extent>(level.extents),
                                                          std::span<const double>(level.sums)};
    }
  for (unsigned c = 0; c < m.options.channels; ++c) {
    const BinState& open = m.channels[c].open;
    m.tails[c] = {detail::extentOf(open), m.options.rms ? detail::sumOfPartials(open.squares) : 0.0,
                  open.filled};
    m.nanTable[c] = m.channels[c].nans;
  }
  a.levels = m.table;
  a.tails = m.tails;
  a.nanCounts = m.nanTable;
  return a;
}

eStatus WaveformOverview::query(unsigned channel, uint64_t start, double samplesPerPixel, std::size_t pixels,
                                Extent* out, float* rms) noexcept {
  if (!impl_->configured) {
    vel_splat("Aud::Overview: query on an unconfigured overview");
    return sInvalid;
  }
  View view;
  view.a_ = arrays();
  view.valid_ = true;
  return view.query(channel, start, samplesPerPixel, pixels, out, rms);
}

}  // namespace Aud::Overview
