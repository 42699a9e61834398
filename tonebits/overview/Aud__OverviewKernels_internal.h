// The scan loops of the waveform overview, one set per instruction-set
// level. Internal to the library: the overview reserves room for the bins a
// block completes and hands each channel's samples to the loops of the
// active level, which fill the open base bin and write each bin it closes.
//
// Every set must give the bits of the scalar set. The extent needs no
// order (zeros are made +0.0 when a bin is closed, and lanes never hold a
// NaN), so a set may keep it in lanes; the squares go into the 16 partial
// sums of the sample's index in the bin modulo 16, which a set keeps in 16
// double lanes, in sample order per partial.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "tonebits/overview/Aud__WaveformOverview.h"

namespace Aud::Overview::detail {

inline constexpr unsigned kPartials = 16;

// The base bin of one channel that is still filling.
struct BinState {
  float lo = std::numeric_limits<float>::infinity();  // may hold -0.0 until closed
  float hi = -std::numeric_limits<float>::infinity();
  uint32_t filled = 0;
  double squares[kPartials] = {};
};

inline float canonical(float v) noexcept { return v == 0.0f ? 0.0f : v; }

// The tree the partials are added by: halves, then quarters, ...
inline double sumOfPartials(const double* p) noexcept {
  double s[kPartials / 2];
  for (unsigned k = 0; k < 8; ++k) s[k] = p[k] + p[k + 8];
  for (unsigned k = 0; k < 4; ++k) s[k] = s[k] + s[k + 4];
  for (unsigned k = 0; k < 2; ++k) s[k] = s[k] + s[k + 2];
  return s[0] + s[1];
}

inline Extent extentOf(const BinState& s) noexcept {
  return s.lo > s.hi ? kEmpty : Extent{canonical(s.lo), canonical(s.hi)};
}

// One sample, the rule itself.
inline void foldSample(float x, BinState& s, bool squares, uint64_t& nans) noexcept {
  if (x != x) {
    ++nans;
  } else {
    if (x < s.lo) s.lo = x;
    if (x > s.hi) s.hi = x;
  }
  if (squares) {
    const double d = x != x ? 0.0 : double(x);
    s.squares[s.filled % kPartials] += d * d;
  }
  ++s.filled;
}

// Writes the full bin s to *bin (and *sum when sum is not null) and empties it.
inline void closeBin(BinState& s, Extent* bin, double* sum) noexcept {
  *bin = extentOf(s);
  if (sum) *sum = sumOfPartials(s.squares);
  s = BinState();
}

// An extent as the overview writes one, the rule read plainly: the
// scalar reference of the checks of a cache's values.
inline bool isCanonical(Extent e) noexcept {
  uint64_t bits, empty;
  std::memcpy(&bits, &e, 8);
  std::memcpy(&empty, &kEmpty, 8);
  if (bits == empty) return true;
  const auto fine = [](float v) { return v == v && !(v == 0.0f && std::signbit(v)); };
  return fine(e.min) && fine(e.max) && e.min <= e.max;
}

struct Loops {
  // Folds the n samples at x into s, a bin of binSamples samples; each time
  // it is full, closes it into bins[k] (and sums[k] when sums is not null,
  // which also turns the squares on), k = 0, 1, ... Returns the bins
  // closed; adds the NaNs seen to nans.
  std::size_t (*scan)(const float* x, std::size_t n, uint32_t binSamples, BinState& s, Extent* bins,
                      double* sums, uint64_t& nans) noexcept;
  // Every one of the n extents at e isCanonical; every one of the n sums at
  // s >= 0.0. No early exit: the answer, not the time, depends on the data.
  bool (*canonicalExtents)(const Extent* e, std::size_t n) noexcept;
  bool (*canonicalSums)(const double* s, std::size_t n) noexcept;
};

// The loops of the active level.
const Loops& activeLoops() noexcept;

const Loops& scalarLoops() noexcept;
// The vector sets; null where the build has no such level.
const Loops* sse2Loops() noexcept;
const Loops* avx2Loops() noexcept;
const Loops* avx512Loops() noexcept;

}  // namespace Aud::Overview::detail
