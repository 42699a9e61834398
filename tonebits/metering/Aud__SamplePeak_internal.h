// The parts of samplePeak that its vector paths share with it. Internal to
// the library.
//
// The integer forms keep the smallest and largest raw values seen and
// decode only those at the end; the float forms keep the largest magnitude
// per lane. Either way the scalar rule finishes the samples after the last
// whole vector.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace Aud::Private::PeakScan {

// The smallest and largest integer sample values seen (for type 4, the
// value less the offset 128).
struct Range {
  int32_t lo = std::numeric_limits<int32_t>::max();
  int32_t hi = std::numeric_limits<int32_t>::min();
  void add(int32_t v) noexcept {
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
  }
};

// The peak of a non-empty range of an integer type.
float magnitudeOf(int type, Range r) noexcept;
// The n samples at s into the range, one at a time.
Range rangeTail(int type, const unsigned char* s, std::size_t n, Range r) noexcept;
// The peak of the n samples at s of a float type, continuing from peak.
float floatTail(int type, const unsigned char* s, std::size_t n, float peak) noexcept;

// Lanes saved from vectors of extremes, into the range.
template <class T>
Range rangeOfLanes(const T* lo, const T* hi, std::size_t count, int32_t offset, Range r) noexcept {
  for (std::size_t k = 0; k < count; ++k) {
    r.lo = std::min(r.lo, int32_t(lo[k]) - offset);
    r.hi = std::max(r.hi, int32_t(hi[k]) - offset);
  }
  return r;
}

// Lane values are magnitudes, never NaN, so their largest is exact.
inline float largestLane(const float* lanes, std::size_t count) noexcept {
  float peak = 0.0f;
  for (std::size_t k = 0; k < count; ++k) peak = lanes[k] > peak ? lanes[k] : peak;
  return peak;
}

using PeakFn = float (*)(int type, const unsigned char* s, std::size_t n) noexcept;
// The vector paths, for a non-empty block of a sample type; null where the
// build has no such level.
PeakFn sse2Peak() noexcept;
PeakFn avx2Peak() noexcept;
PeakFn avx512Peak() noexcept;

}  // namespace Aud::Private::PeakScan
