#include "tonebits/resampling/Aud__Resampler.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "host/Log.h"
#include "host/OS.h"
#include "tonebits/dsp/Aud__Fft.h"
#include "tonebits/resampling/Aud__ResamplerDesign_internal.h"
#include "tonebits/resampling/Aud__ResamplerKernels_internal.h"

namespace Aud::Resampling {

namespace {

__extension__ using Wide = unsigned __int128;

template <class T>
using Vec = std::vector<T, StdAllocator<T>>;

constexpr uint64_t kMaxRatio = 64;
constexpr double kMaxVariRange = 4.0;
constexpr unsigned kMaxChannels = 1024;  // what a file holds
// Coefficients an exact table may hold; beyond, rows are interpolated.
constexpr std::size_t kExactBudget = std::size_t(1) << 20;
// Input frames the history holds beyond the filter.
constexpr std::size_t kInChunk = 4096;
// Output frames handed to the loops at once; sorted by row (see below), a
// longer run reads each row for more outputs.
constexpr std::size_t kRun = 1024;
constexpr std::size_t kSortedRun = 8192;
// An interpolated table larger than this is out of the second-level cache;
// a run then goes through the loops in row order, so that the table is read
// from start to end, as the cache's prefetching can follow, rather than a
// row from a random place for each output. A smaller table gains nothing
// and loses the order in which the history is read.
constexpr std::size_t kSortAbove = std::size_t(1) << 19;
// The table and the history start on a cache line, and rows and channels
// hold a multiple of eight values, so that the loops' loads of eight can
// stay within a line.
constexpr std::size_t kLine = 64;
// Vari-speed time counts 2^-32 input frames.
constexpr uint64_t kFixedOne = uint64_t(1) << 32;
constexpr int64_t kGlideFrames = 1024;

// Linear interpolation between many rows, although at eMastering the table
// (about 2.3 MB of float rows) is out of the second-level cache, rather
// than a higher order between few rows in a table that fits: measured
// (with double rows), the same loops over a table of 64 rows per frame (in
// the cache, too coarse to keep the accuracy) were a fifth faster at 2
// channels, a sixth at 16, and no faster at one. A cubic costs three more
// operations for every eight taps of every output, as many as a stereo
// output's dot products take at a fixed ratio, so it would lose at a few
// channels what the cache gains. The floor is the interpolation's multiply
// and add (in float, half the width) and the widening to double, beside the
// fixed ratio's window cut, multiply and add for each channel.
unsigned interpolatedRowsPerFrame(eQuality q) noexcept { return q == eFast ? 128u : 1024u; }

// The two-stage engine's transform size: eight times g1 or more, so that
// the overlap each block repeats costs an eighth of the work at most, but
// not past what stays in the second-level cache unless g1 needs it.
std::size_t firstStageSize(std::size_t taps) noexcept {
  constexpr std::size_t kCached = std::size_t(1) << 14;
  const std::size_t least = std::bit_ceil(2 * taps), wanted = std::bit_ceil(8 * taps);
  return std::max(least, std::min(wanted, kCached));
}

Ratio reduced(Wide num, Wide den) noexcept {
  Wide a = num, b = den;
  while (b != 0) {
    const Wide t = a % b;
    a = b;
    b = t;
  }
  if (a == 0) return {0, 0};
  return {static_cast<uint64_t>(num / a), static_cast<uint64_t>(den / a)};
}

// a + b modulo m, for a and b below m, without overflowing for any m;
// true when it wrapped.
inline bool addWrapping(uint64_t& a, uint64_t b, uint64_t m) noexcept {
  if (a >= m - b) {
    a -= m - b;
    return true;
  }
  a += b;
  return false;
}

// A vari-speed ratio's step, in 2^-32 frames of the polyphase stage's input.
uint64_t stepOf(double outPerIn, uint64_t stepScale) noexcept {
  return static_cast<uint64_t>(std::llround(double(kFixedOne) / outPerIn)) * stepScale;
}

bool ratioInRange(Ratio r) noexcept {
  return Wide(r.num) * kMaxRatio >= r.den && Wide(r.den) * kMaxRatio >= r.num;
}

// The exact frequency of a rate: hertz x num / den.
Ratio exactRate(SampleRate rate) {
  const Ratio f = ratioOf(rate.factor());
  return reduced(Wide(SampleRate::calcBaseSampleRate(rate.baseSampleRate())) * f.num, f.den);
}

// A table of rows of coefficients C and the frames that read it.
template <class C>
struct Rows {
  // Rows from `rows` on; interpolated, each eight coefficients followed by
  // their differences to the next row's (see the loops), so that one
  // output reads one stretch of memory.
  Vec<C> table;
  C* rows = nullptr;
  Vec<detail::Frame<C>> frames, sorted;  // kRun; sorted only when sortRows
};

template <class T>
struct Store {
  // Exact rows hold the sums' type, interpolated rows float (see the loops);
  // only the one the stream uses is filled.
  Rows<T> exact;
  Rows<float> interpolated;
  // From `history` on, on a cache line: capacity frames per channel, and a
  // line more to read past the last.
  Vec<T> hist;
  T* history = nullptr;
  Vec<T> scratchStore;  // the loops' scratch, on a line from scratch
  T* scratch = nullptr;
};

// The first element of v on a cache line; v holds a line to spare.
template <class T>
T* onLine(Vec<T>& v) noexcept {
  const auto misalign = reinterpret_cast<std::uintptr_t>(v.data()) % kLine;
  return v.data() + (kLine - misalign) % kLine / sizeof(T);
}

template <class T>
const detail::Runs<T>& runsOf(const detail::Loops& k) noexcept {
  if constexpr (std::is_same_v<T, double>)
    return k.d;
  else
    return k.f;
}

bool pointersUsable(const float* const* p, unsigned channels, std::size_t frames) noexcept {
  if (frames == 0) return true;
  bool ok = p != nullptr;
  for (unsigned c = 0; ok && c < channels; ++c) ok = p[c] != nullptr;
  if (!ok) vel_splat("Aud::Resampling: null sample buffer");
  return ok;
}

}  // namespace

// The two-stage engine's first stage: g1 at factor phases, each applied to
// blocks of size input frames by fast convolution (overlap-save): a block
// gives the outputs of hop = size - taps of its frames, and the next block
// starts hop frames on. Channels go through the transform in pairs, one as
// the real part and one as the imaginary part, which g1's real weights keep
// apart.
struct FirstStage {
  unsigned factor = 1;
  detail::FilterDesign design;  // g1
  std::size_t size = 0, hop = 0;
  // Zeros before input frame 0 at a restart: g1's reach, and its outputs
  // from as far before time 0 as the polyphase stage reads.
  std::size_t lead = 0;
  Fft::Plan plan;
  // Phase p's filter from p x size on: its spectrum in the transform's
  // order, over size, so that the inverse needs no scaling.
  Vec<double> filterRe, filterIm;
  Vec<float> input;  // size frames per channel
  std::size_t inputFilled = 0;
  Vec<double> zr, zi, yr, yi;  // size each
};

struct Fed {
  std::size_t taken = 0;    // input frames
  bool progressed = false;  // something was taken or made
};

struct Resampler::State {
  Config config;
  // The polyphase filter: the direct engine's, or the two-stage engine's
  // second stage, in frames of the first stage's output.
  detail::FilterDesign design;
  std::unique_ptr<FirstStage> first;  // null for the direct engine
  // The ratio the polyphase filter steps at: the configured one, over the
  // first stage's factor.
  Ratio steps;
  bool interpolated = false;
  std::size_t phases = 0;
  std::size_t capacity = 0;
  Store<double> d;
  Store<float> f;
  bool sortRows = false;
  Vec<uint32_t> rowStarts;  // sortRows: phases + 1 counters

  // The time of the next output: index + frac / unit input frames.
  uint64_t unit = 1, stepWhole = 1, stepRem = 0;
  int64_t index = 0;
  uint64_t frac = 0;

  // Vari-speed: the step in 2^-32 frames and its glide.
  bool vari = false;
  double minRatio = 0.0, maxRatio = 0.0;
  uint64_t step = 0, nominalStep = 0, glideFrom = 0, glideTo = 0;
  // The polyphase stage's frames per input frame: a step in its frames is
  // this many times the step in input frames.
  uint64_t stepScale = 1;
  int64_t glideAt = kGlideFrames;
  std::atomic<uint64_t> pending{0};  // 0: no new ratio

  // History position p holds input frame start + p.
  int64_t start = 0;
  std::size_t filled = 0;
  uint64_t taken = 0;
  bool ending = false;

  template <class T>
  Store<T>& store() noexcept {
    if constexpr (std::is_same_v<T, double>)
      return d;
    else
      return f;
  }
  int64_t half() const noexcept { return design.taps / 2; }
  // From one row of the table to the next: an interpolated row is followed
  // by its differences.
  std::size_t rowStride() const noexcept { return (interpolated ? 2 : 1) * std::size_t(design.taps); }

  void setStep(uint64_t s) noexcept {
    step = s;
    stepWhole = s >> 32;
    stepRem = s & (kFixedOne - 1);
  }

  void pickUpRatio() noexcept {
    const uint64_t target = pending.exchange(0, std::memory_order_acquire);
    if (target == 0) return;
    glideFrom = step;
    glideTo = target;
    glideAt = 0;
  }

  // The frames of the next outputs, at most max of them and only those
  // whose time stays before end, from out position at on; the time moves
  // past them. Each mode keeps the time in locals: this runs once per
  // output, and through the members every step would go to memory.
  template <class T>
  std::size_t nextFrames(const T* rows, detail::Frame<T>* to, std::size_t max, int64_t end,
                         std::size_t at) noexcept {
    if (vari) return nextVariFrames(rows, to, max, end, at);
    const std::size_t stride = rowStride();
    const int64_t firstOf0 = half() - 1 + start;  // index - this: the history position under tap 0
    int64_t i = index;
    uint64_t fr = frac;
    std::size_t k = 0;
    if (!interpolated) {
      for (; k < max && i < end; ++k) {
        to[k] = {rows + fr * stride, T(0), static_cast<std::size_t>(i - firstOf0), at + k};
        i += static_cast<int64_t>(stepWhole);
        if (addWrapping(fr, stepRem, unit)) ++i;
      }
    } else {
      // Row p and the fraction within it, p x unit + within = frac x phases,
      // kept by adding the step's share rather than dividing each time.
      const Wide scaled = Wide(fr) * phases;
      auto p = static_cast<std::size_t>(scaled / unit);
      auto within = static_cast<uint64_t>(scaled % unit);
      const Wide stepScaled = Wide(stepRem) * phases;
      const auto stepRows = static_cast<std::size_t>(stepScaled / unit);
      const auto stepWithin = static_cast<uint64_t>(stepScaled % unit);
      const double dUnit = double(unit);
      for (; k < max && i < end; ++k) {
        to[k] = {rows + p * stride, static_cast<T>(double(within) / dUnit),
                 static_cast<std::size_t>(i - firstOf0), at + k};
        i += static_cast<int64_t>(stepWhole);
        p += stepRows;
        if (addWrapping(within, stepWithin, unit)) ++p;
        if (addWrapping(fr, stepRem, unit)) {
          ++i;
          p -= phases;
        }
      }
    }
    index = i;
    frac = fr;
    return k;
  }

  // Vari-speed: time in units of 2^-32 frames, so a row is a shift away;
  // the step glides towards its target in whole units, so that every split
  // of a stream takes the same steps.
  template <class T>
  std::size_t nextVariFrames(const T* rows, detail::Frame<T>* to, std::size_t max, int64_t end,
                             std::size_t at) noexcept {
    const std::size_t stride = rowStride();
    const int64_t firstOf0 = half() - 1 + start;
    const int64_t span = static_cast<int64_t>(glideTo) - static_cast<int64_t>(glideFrom);
    int64_t i = index;
    uint64_t fr = frac, s = step;
    std::size_t k = 0;
    for (; k < max && i < end; ++k) {
      const uint64_t scaled = fr * phases;
      to[k] = {rows + (scaled >> 32) * stride, static_cast<T>(double(scaled & (kFixedOne - 1)) / 0x1p32),
               static_cast<std::size_t>(i - firstOf0), at + k};
      if (glideAt < kGlideFrames) {
        ++glideAt;
        s = static_cast<uint64_t>(static_cast<int64_t>(glideFrom) + span * glideAt / kGlideFrames);
      }
      fr += s;
      i += static_cast<int64_t>(fr >> 32);
      fr &= kFixedOne - 1;
    }
    setStep(s);
    index = i;
    frac = fr;
    return k;
  }

  // The first count frames in row order: a counting sort, stable, without
  // comparisons or allocation.
  template <class C>
  const detail::Frame<C>* inRowOrder(Rows<C>& s, std::size_t count) noexcept {
    const std::size_t stride = rowStride();
    auto rowOf = [&](const detail::Frame<C>& frame) {
      return static_cast<std::size_t>(frame.row - s.rows) / stride;
    };
    std::fill(rowStarts.begin(), rowStarts.end(), 0u);
    for (std::size_t i = 0; i < count; ++i) ++rowStarts[rowOf(s.frames[i]) + 1];
    std::partial_sum(rowStarts.begin(), rowStarts.end(), rowStarts.begin());
    for (std::size_t i = 0; i < count; ++i) s.sorted[rowStarts[rowOf(s.frames[i])]++] = s.frames[i];
    return s.sorted.data();
  }

  // Writes the outputs the history allows, up to room; returns how many.
  template <class T>
  std::size_t produce(float* const* out, std::size_t offset, std::size_t room) noexcept {
    const detail::Runs<T>& runs = runsOf<T>(detail::activeLoops());
    Store<T>& s = store<T>();
    return interpolated ? produceFrom(s.interpolated, runs.runInterpolated, out, offset, room)
                        : produceFrom(s.exact, runs.run, out, offset, room);
  }

  template <class C, class T>
  std::size_t produceFrom(Rows<C>& rows, detail::Run<C, T> run, float* const* out, std::size_t offset,
                          std::size_t room) noexcept {
    Store<T>& s = store<T>();
    // An output needs the history up to half a filter past its time, and
    // once the input has ended, no output stands at or after its end.
    int64_t end = start + static_cast<int64_t>(filled) - half();
    if (ending) end = std::min(end, static_cast<int64_t>(taken));
    std::size_t done = 0;
    while (done < room) {
      const std::size_t k = nextFrames<C>(rows.rows, rows.frames.data(),
                                          std::min(rows.frames.size(), room - done), end, offset + done);
      if (k == 0) break;
      const detail::Frame<C>* order = sortRows ? inRowOrder(rows, k) : rows.frames.data();
      run(order, k, s.history, capacity, config.channels, design.taps, out, s.scratch);
      done += k;
    }
    return done;
  }

  // Drops the history no output needs any more.
  template <class T>
  void compact() noexcept {
    const auto keepFrom = static_cast<std::size_t>(
        std::clamp<int64_t>(index - half() + 1 - start, 0, static_cast<int64_t>(filled)));
    if (keepFrom == 0) return;
    Store<T>& s = store<T>();
    for (unsigned c = 0; c < config.channels; ++c) {
      T* h = s.history + c * capacity;
      std::memmove(h, h + keepFrom, (filled - keepFrom) * sizeof(T));
    }
    start += static_cast<int64_t>(keepFrom);
    filled -= keepFrom;
  }

  // Appends up to count frames of in (zeros when in is null) from offset;
  // returns how many.
  template <class T>
  std::size_t append(const float* const* in, std::size_t offset, std::size_t count) noexcept {
    if (filled == capacity) compact<T>();
    const std::size_t n = std::min(count, capacity - filled);
    Store<T>& s = store<T>();
    for (unsigned c = 0; c < config.channels; ++c) {
      T* dst = s.history + c * capacity + filled;
      if (in) {
        const float* src = in[c] + offset;
        for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<T>(src[i]);
      } else {
        std::fill(dst, dst + n, T(0));
      }
    }
    filled += n;
    return n;
  }

  // Runs the first stage over its full input block, when the history has
  // room for what it gives: the outputs of hop frames, phase p of input
  // frame i at history position factor x i + p - start.
  template <class T>
  bool runFirst() noexcept {
    FirstStage& fs = *first;
    const std::size_t n = fs.size, hop = fs.hop, taps = fs.design.taps, factor = fs.factor;
    if (capacity - filled < factor * hop) compact<T>();
    if (capacity - filled < factor * hop) return false;
    Store<T>& s = store<T>();
    double *zr = fs.zr.data(), *zi = fs.zi.data(), *yr = fs.yr.data(), *yi = fs.yi.data();
    for (unsigned c = 0; c < config.channels; c += 2) {
      const bool both = c + 1 < config.channels;
      const float* a = fs.input.data() + c * n;
      const float* b = a + n;
      std::copy(a, a + n, zr);
      if (both)
        std::copy(b, b + n, zi);
      else
        std::fill(zi, zi + n, 0.0);
      fs.plan.forward(zr, zi);
      for (std::size_t p = 0; p < factor; ++p) {
        Fft::multiply(zr, zi, fs.filterRe.data() + p * n, fs.filterIm.data() + p * n, yr, yi, n);
        fs.plan.inverse(yr, yi);
        // The circular convolution is the linear one from taps - 1 on.
        T* to = s.history + c * capacity + filled + p;
        for (std::size_t r = 0; r < hop; ++r) to[r * factor] = static_cast<T>(yr[taps - 1 + r]);
        if (both) {
          to += capacity;
          for (std::size_t r = 0; r < hop; ++r) to[r * factor] = static_cast<T>(yi[taps - 1 + r]);
        }
      }
    }
    filled += factor * hop;
    for (unsigned c = 0; c < config.channels; ++c) {
      float* in = fs.input.data() + c * n;
      std::memmove(in, in + hop, (n - hop) * sizeof(float));
    }
    fs.inputFilled = n - hop;
    return true;
  }

  // Takes up to count frames of in (zeros without taking any when in is
  // null) into the first stage, then runs it if its block is full.
  template <class T>
  Fed feedFirst(const float* const* in, std::size_t offset, std::size_t count) noexcept {
    FirstStage& fs = *first;
    Fed fed;
    if (fs.inputFilled < fs.size) {
      const std::size_t n = std::min(in ? count : fs.size, fs.size - fs.inputFilled);
      for (unsigned c = 0; c < config.channels; ++c) {
        float* dst = fs.input.data() + c * fs.size + fs.inputFilled;
        if (in)
          std::copy(in[c] + offset, in[c] + offset + n, dst);
        else
          std::fill(dst, dst + n, 0.0f);
      }
      fs.inputFilled += n;
      fed.taken = in ? n : 0;
      fed.progressed = n > 0;
    }
    if (fs.inputFilled == fs.size && runFirst<T>()) fed.progressed = true;
    return fed;
  }

  template <class T>
  Fed feed(const float* const* in, std::size_t offset, std::size_t count) noexcept {
    if (first) return feedFirst<T>(in, offset, count);
    const std::size_t n = append<T>(in, offset, in ? count : capacity);
    return {in ? n : 0, n > 0};
  }

  template <class T>
  Result pump(const float* const* in, std::size_t frames, float* const* out, std::size_t room) noexcept {
    const uint64_t factor = first ? first->factor : 1;
    Result r;
    for (;;) {
      r.produced += produce<T>(out, r.produced, room - r.produced);
      if (r.produced == room) break;
      if (!in && index >= static_cast<int64_t>(taken)) break;
      const Fed fed = feed<T>(in, r.consumed, frames - r.consumed);
      r.consumed += fed.taken;
      taken += fed.taken * factor;
      if (!fed.progressed) break;
    }
    return r;
  }

  Result pumpAny(const float* const* in, std::size_t frames, float* const* out, std::size_t room) noexcept {
    pickUpRatio();
    return config.quality == eFast ? pump<float>(in, frames, out, room) : pump<double>(in, frames, out, room);
  }

  template <class C>
  void fillRows(Rows<C>& r) {
    const std::size_t taps = design.taps, stride = rowStride();
    Vec<double> row(taps), next(taps);
    r.table.assign(phases * stride + kLine / sizeof(C), C(0));
    r.rows = onLine(r.table);
    for (std::size_t p = 0; p < phases; ++p) {
      // Designing a row is most of configure's time, and an interpolated
      // row's successor is the next row: it is designed once.
      if (interpolated && p > 0)
        row.swap(next);
      else
        detail::fillRow(row.data(), design, double(p) / double(interpolated ? phases : unit));
      C* at = r.rows + p * stride;
      if (!interpolated) {
        std::transform(row.begin(), row.end(), at, [](double v) { return C(v); });
        continue;
      }
      detail::fillRow(next.data(), design, double(p + 1) / double(phases));
      for (std::size_t j = 0; j < taps; ++j) {
        at[detail::interpolatedAt(j)] = C(row[j]);
        at[detail::interpolatedAt(j) + 8] = C(next[j] - row[j]);
      }
    }
  }

  template <class T>
  void fillTable() {
    if (interpolated)
      fillRows(store<T>().interpolated);
    else
      fillRows(store<T>().exact);
    const std::size_t taps = design.taps;
    Store<T>& s = store<T>();
    s.hist.assign(config.channels * capacity + 2 * kLine / sizeof(T), T(0));
    s.history = onLine(s.hist);
    const bool shared = interpolated && config.channels > 4;
    s.scratchStore.assign(shared ? detail::kScratchRows * taps + kLine / sizeof(T) : 0, T(0));
    s.scratch = shared ? onLine(s.scratchStore) : nullptr;
    // The second stage's short rows read the history only a few frames
    // apart: in row order they would scatter over it, and its table of
    // 1024 rows per frame stays about the size of the second-level cache.
    // In row order each frame reads every channel's history from a place
    // of its own, which pays at one channel only: measured with float rows,
    // time order is a tenth faster at 2 channels from 44.1 to 48 kHz and as
    // fast in play's 1x to 2x band, where row order is a tenth faster at
    // one channel; past four, rows are interpolated once for all channels
    // (see the loops) and row order lost a fifth at 16.
    sortRows = interpolated && !first && s.interpolated.table.size() * sizeof(float) > kSortAbove &&
               config.channels == 1;
    const std::size_t run = sortRows ? kSortedRun : kRun;
    auto frames = [&](auto& rows, bool used) {
      rows.frames.assign(used ? run : 0, {});
      rows.sorted.assign(used && sortRows ? run : 0, {});
    };
    frames(s.exact, !interpolated);
    frames(s.interpolated, interpolated);
    rowStarts.assign(sortRows ? phases + 1 : 0, 0u);
  }

  void fillFirst() {
    FirstStage& fs = *first;
    const std::size_t n = fs.size, taps = fs.design.taps;
    fs.filterRe.assign(fs.factor * n, 0.0);
    fs.filterIm.assign(fs.factor * n, 0.0);
    Vec<double> row(taps);
    for (std::size_t p = 0; p < fs.factor; ++p) {
      // Phase p's outputs stand p / factor frames past an input frame; as a
      // convolution its row runs backwards.
      detail::fillRow(row.data(), fs.design, double(p) / double(fs.factor));
      double* hr = fs.filterRe.data() + p * n;
      for (std::size_t j = 0; j < taps; ++j) hr[j] = row[taps - 1 - j] / double(n);
      fs.plan.forward(hr, fs.filterIm.data() + p * n);
    }
    fs.input.assign(config.channels * n, 0.0f);
    for (Vec<double>* v : {&fs.zr, &fs.zi, &fs.yr, &fs.yi}) v->assign(n, 0.0);
  }

  void restart() noexcept {
    std::fill(d.hist.begin(), d.hist.end(), 0.0);
    std::fill(f.hist.begin(), f.hist.end(), 0.0f);
    if (first) {
      // The first stage's outputs before time 0 are made, from zeros, as
      // far back as the polyphase stage reaches.
      std::fill(first->input.begin(), first->input.end(), 0.0f);
      first->inputFilled = first->lead + first->design.taps / 2 - 1;
      start = -static_cast<int64_t>(first->lead * first->factor);
      filled = 0;
    } else {
      // The frames before the first are zeros: taps / 2 - 1 of them stand
      // before frame 0 so that output 0 finds a full row.
      start = 1 - half();
      filled = static_cast<std::size_t>(half() - 1);
    }
    index = 0;
    frac = 0;
    taken = 0;
    ending = false;
    pending.store(0, std::memory_order_relaxed);
    glideAt = kGlideFrames;
    if (vari) {
      setStep(nominalStep);
    } else {
      stepWhole = steps.den / steps.num;
      stepRem = steps.den % steps.num;
    }
  }
};

eStatus ratioOf(uint32_t fromHz, uint32_t toHz, Ratio& out) {
  if (fromHz == 0 || toHz == 0) return sInvalidSampleRate;
  out = reduced(toHz, fromHz);
  return sSuccess;
}

eStatus ratioOf(SampleRate from, SampleRate to, Ratio& out) {
  const Ratio f = exactRate(from), t = exactRate(to);
  if (f.num == 0 || t.num == 0) return sInvalidSampleRate;
  out = reduced(Wide(t.num) * f.den, Wide(t.den) * f.num);
  return sSuccess;
}

Ratio ratioOf(eFactor factor) noexcept {
  // Pairs as calcFactor takes them: a pair counts only with one member set.
  struct Pair {
    eFactor up, down;
    Ratio upRatio, downRatio;
  };
  constexpr Pair kPairs[] = {{fx25_24, fx24_25, {25, 24}, {24, 25}},
                             {fx1001, fx1_1001, {1001, 1000}, {1000, 1001}},
                             {fx30_24, fx24_30, {5, 4}, {4, 5}},
                             {fx2, fx1_2, {2, 1}, {1, 2}}};
  Ratio r;
  for (const Pair& p : kPairs) {
    const bool up = (factor & p.up) != 0, down = (factor & p.down) != 0;
    if (up != down) r = combine(r, up ? p.upRatio : p.downRatio);
  }
  return r;
}

Ratio combine(Ratio a, Ratio b) noexcept { return reduced(Wide(a.num) * b.num, Wide(a.den) * b.den); }

eStatus ratioFromReal(double r, Ratio& out) noexcept {
  if (!(r >= 1.0 / kMaxRatio && r <= double(kMaxRatio))) return sOutOfRange;
  constexpr double kScale = double(1 << 24);
  out = reduced(static_cast<uint64_t>(std::llround(r * kScale)), uint64_t(1) << 24);
  return sSuccess;
}

uint64_t outputFrames(uint64_t inFrames, Ratio ratio) noexcept {
  if (ratio.den == 0) return 0;
  return static_cast<uint64_t>((Wide(inFrames) * ratio.num + ratio.den - 1) / ratio.den);
}

Resampler::Resampler() = default;
Resampler::~Resampler() = default;
Resampler::Resampler(Resampler&&) noexcept = default;
Resampler& Resampler::operator=(Resampler&&) noexcept = default;

namespace {

eStatus validate(const Config& c) noexcept {
  if (c.channels == 0 || c.channels > kMaxChannels) return sInvalidChannelNumber;
  if (c.ratio.num == 0 || c.ratio.den == 0) return sInvalid;
  if (c.quality != eFast && c.quality != eMastering) return sInvalid;
  if (c.engine != eDirect && c.engine != eTwoStage) return sInvalid;
  if (!ratioInRange(c.ratio)) return sOutOfRange;
  if (!(c.variRange >= 1.0 && c.variRange <= kMaxVariRange)) return sOutOfRange;
  const double nominal = double(c.ratio.num) / double(c.ratio.den);
  if (nominal / c.variRange < 1.0 / kMaxRatio || nominal * c.variRange > double(kMaxRatio))
    return sOutOfRange;
  return sSuccess;
}

}  // namespace

eStatus Resampler::configure(const Config& config) {
  const eStatus status = validate(config);
  if (status != sSuccess) {
    state_.reset();
    return status;
  }
  auto s = std::make_unique<State>();
  s->config = config;
  s->config.ratio = reduced(config.ratio.num, config.ratio.den);
  const Ratio r = s->config.ratio;
  const double nominal = double(r.num) / double(r.den);
  s->vari = config.variRange > 1.0;
  const double lowest = s->vari ? nominal / config.variRange : nominal;
  const double rateFraction = std::min(1.0, lowest);
  s->steps = r;
  // Rows per frame the filter needs: the direct filter widens in frames
  // as the output rate falls; the second stage's does not.
  double rowsScale = rateFraction;
  if (config.engine == eTwoStage) {
    auto first = std::make_unique<FirstStage>();
    first->factor = rateFraction > 0.5 ? 2 : 1;
    first->design = detail::designFor(config.quality, rateFraction);
    s->design = detail::designSecondFor(config.quality, rateFraction, first->factor);
    // r is reduced, so the factor 2 cancels only against an even numerator.
    const Wide den = Wide(r.den) * first->factor;
    if (!s->vari && den / (r.num % 2 == 0 ? first->factor : 1) > UINT64_MAX) {
      state_.reset();
      return sOutOfRange;
    }
    if (!s->vari) s->steps = reduced(r.num, den);
    s->stepScale = first->factor;
    first->size = firstStageSize(first->design.taps);
    first->hop = first->size - first->design.taps;
    // Output 0 reads the second stage's taps / 2 - 1 frames before time 0.
    first->lead = (s->design.taps / 2 - 1 + first->factor - 1) / first->factor;
    first->plan.configure(first->size);  // a power of two, far below the largest
    s->first = std::move(first);
    rowsScale = 1.0;
  } else {
    s->design = detail::designFor(config.quality, rateFraction);
  }
  const std::size_t taps = s->design.taps;
  s->interpolated = s->vari || Wide(s->steps.num) * taps > kExactBudget;
  if (s->interpolated) {
    s->phases = static_cast<std::size_t>(std::ceil(interpolatedRowsPerFrame(config.quality) * rowsScale));
    s->phases = std::max<std::size_t>(s->phases, 16);
  } else {
    s->phases = s->steps.num;
  }
  if (s->vari) {
    s->minRatio = nominal / config.variRange;
    s->maxRatio = nominal * config.variRange;
    s->unit = kFixedOne;
    s->nominalStep = stepOf(nominal, s->stepScale);
  } else {
    s->unit = s->steps.num;
  }
  s->capacity = taps + (s->first ? s->first->factor * s->first->hop : kInChunk);
  config.quality == eFast ? s->fillTable<float>() : s->fillTable<double>();
  if (s->first) s->fillFirst();
  s->restart();
  state_ = std::move(s);
  return sSuccess;
}

bool Resampler::configured() const noexcept { return state_ != nullptr; }

void Resampler::reset() noexcept {
  if (state_) state_->restart();
}

Result Resampler::process(const float* const* in, std::size_t inFrames, float* const* out,
                          std::size_t outCapacity) noexcept {
  if (!state_) {
    vel_splat("Aud::Resampling: process on an unconfigured resampler");
    return {};
  }
  State& s = *state_;
  if (s.ending) {
    vel_splat("Aud::Resampling: process after flush");
    return {};
  }
  if (!pointersUsable(in, s.config.channels, inFrames) ||
      !pointersUsable(out, s.config.channels, outCapacity))
    return {};
  if (inFrames == 0) in = nullptr;
  if (!in) {
    // Nothing to take: only outputs the history already allows.
    s.pickUpRatio();
    Result r;
    r.produced = s.config.quality == eFast ? s.produce<float>(out, 0, outCapacity)
                                           : s.produce<double>(out, 0, outCapacity);
    return r;
  }
  return s.pumpAny(in, inFrames, out, outCapacity);
}

Result Resampler::flush(float* const* out, std::size_t outCapacity) noexcept {
  if (!state_) {
    vel_splat("Aud::Resampling: flush on an unconfigured resampler");
    return {};
  }
  State& s = *state_;
  if (!pointersUsable(out, s.config.channels, outCapacity)) return {};
  s.ending = true;
  return s.pumpAny(nullptr, 0, out, outCapacity);
}

eStatus Resampler::setRatio(double outPerIn) noexcept {
  if (!state_ || !state_->vari) return sInvalid;
  State& s = *state_;
  if (!(outPerIn >= s.minRatio && outPerIn <= s.maxRatio)) return sOutOfRange;
  s.pending.store(stepOf(outPerIn, s.stepScale), std::memory_order_release);
  return sSuccess;
}

eStatus Resampler::reset(double outPerIn) noexcept {
  if (!state_ || !state_->vari) return sInvalid;
  State& s = *state_;
  if (!(outPerIn >= s.minRatio && outPerIn <= s.maxRatio)) return sOutOfRange;
  s.restart();
  s.setStep(stepOf(outPerIn, s.stepScale));
  return sSuccess;
}

double Resampler::ratio() const noexcept {
  if (!state_) return 0.0;
  const State& s = *state_;
  if (!s.vari) return double(s.config.ratio.num) / double(s.config.ratio.den);
  return double(kFixedOne) * double(s.stepScale) / double(s.step);
}

unsigned Resampler::channels() const noexcept { return state_ ? state_->config.channels : 0; }

std::size_t Resampler::latency() const noexcept {
  if (!state_) return 0;
  const State& s = *state_;
  if (!s.first) return s.design.taps / 2;
  const FirstStage& f = *s.first;
  return f.design.taps / 2 + f.hop + (s.design.taps + 2 * f.factor - 1) / (2 * f.factor);
}

Design Resampler::design() const noexcept {
  if (!state_) return {};
  const State& s = *state_;
  Design d{s.design.taps, s.design.cutoff, s.design.beta, static_cast<unsigned>(s.phases), s.interpolated};
  if (s.first) {
    const FirstStage& f = *s.first;
    d.taps = f.design.taps;
    d.cutoff = f.design.cutoff;
    d.beta = f.design.beta;
    d.engine = eTwoStage;
    d.factor = f.factor;
    d.secondTaps = s.design.taps;
    d.block = f.hop;
  }
  return d;
}

}  // namespace Aud::Resampling
