// The inner loops of the resampler, one set per instruction-set level.
// Internal to the library.
//
// Every dot product runs over taps, a multiple of 8, with eight running
// sums: tap k goes to sum k mod 8, each product rounded before it is added.
// The sums then meet in one fixed order,
//   b[j] = a[j] + a[j + 4], c[j] = b[j] + b[j + 2], result = c[0] + c[1],
// which every vector width can follow (two, four or eight lanes per
// register), so all levels give the bits of the scalar set.
#pragma once

#include <cstddef>

namespace Aud::Resampling::detail {

// One output frame's filter: coefficient k is row[k], or, interpolated,
// row[i] + frac x row[i + 8] with i = interpolatedAt(k), rounded as written
// (the product, then the sum): an interpolated row holds each eight
// coefficients followed by their differences to the next row's, so that
// eight taps read one cache line.
// Interpolated rows are float whatever the sums are (a double coefficient
// is the float one widened): their own rounding, about 150 dB down, is far
// under the interpolation's, and half the table is half the memory read.
constexpr std::size_t interpolatedAt(std::size_t k) noexcept { return k / 8 * 16 + k % 8; }

template <class C>
struct Frame {
  const C* row = nullptr;
  C frac = 0;
  std::size_t first = 0;  // the history position under tap 0
  std::size_t at = 0;     // the output's position in out[c]
};

// Frames whose interpolated rows the loops may keep in scratch at once.
constexpr std::size_t kScratchRows = 4;

// For every frame i < count and channel c < channels:
//   out[c][frames[i].at] = dot(coefficients of frames[i], hist + c x stride + frames[i].first)
// over taps, rounded to float. run reads the rows as they are,
// runInterpolated interpolates each coefficient, and may write the
// coefficients to scratch (kScratchRows x taps values, on a cache line) to
// read them again for other channels. The loops may read up to eight
// values past the last channel's last tap (the caller leaves them
// readable) and read fastest from a history on a cache line with a stride
// of whole lines.
template <class C, class T>
using Run = void (*)(const Frame<C>* frames, std::size_t count, const T* hist, std::size_t stride,
                     unsigned channels, std::size_t taps, float* const* out, T* scratch) noexcept;

template <class T>
struct Runs {
  Run<T, T> run;
  Run<float, T> runInterpolated;
};

struct Loops {
  Runs<double> d;
  Runs<float> f;
};

// The scalar reference, written straight from the rules above.
const Loops& scalarLoops() noexcept;
// The vector sets; null where the build has no such level.
const Loops* sse2Loops() noexcept;
const Loops* avx2Loops() noexcept;
const Loops* avx512Loops() noexcept;
// The set of the active level.
const Loops& activeLoops() noexcept;

}  // namespace Aud::Resampling::detail
