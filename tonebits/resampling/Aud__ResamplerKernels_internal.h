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

template <class T>
struct Loops {
  // out[i] = dot(rows[i], hist + firsts[i]) over taps, rounded to float.
  void (*run)(const T* const* rows, const std::size_t* firsts, std::size_t frames, const T* hist,
              std::size_t taps, float* out) noexcept;
  // dst[k] = row[k] + frac x diff[k].
  void (*lerp)(T* dst, const T* row, const T* diff, T frac, std::size_t taps) noexcept;
};

struct Kernels {
  Loops<double> d;
  Loops<float> f;
};

// The scalar reference, written straight from the rules above.
const Kernels& scalarKernels() noexcept;
// The vector sets; null where the build has no such level.
const Kernels* sse2Kernels() noexcept;
const Kernels* avx2Kernels() noexcept;
const Kernels* avx512Kernels() noexcept;
// The set of the active level.
const Kernels& activeKernels() noexcept;

}  // namespace Aud::Resampling::detail
