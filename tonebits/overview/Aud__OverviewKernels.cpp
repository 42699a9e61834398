#include "tonebits/foundation/Aud__Simd.h"
#include "tonebits/overview/Aud__OverviewKernels_internal.h"

namespace Aud::Overview::detail {

namespace {

// The scalar reference: one sample at a time, in order, closing the bin
// the moment it is full.
std::size_t scanScalar(const float* x, std::size_t n, uint32_t binSamples, BinState& s, Extent* bins,
                       double* sums, uint64_t& nans) noexcept {
  std::size_t closed = 0;
  for (std::size_t i = 0; i < n; ++i) {
    foldSample(x[i], s, sums != nullptr, nans);
    if (s.filled == binSamples) {
      closeBin(s, bins + closed, sums ? sums + closed : nullptr);
      ++closed;
    }
  }
  return closed;
}

bool canonicalExtentsScalar(const Extent* e, std::size_t n) noexcept {
  bool ok = true;
  for (std::size_t k = 0; k < n; ++k) ok &= isCanonical(e[k]);
  return ok;
}

bool canonicalSumsScalar(const double* s, std::size_t n) noexcept {
  bool ok = true;
  for (std::size_t k = 0; k < n; ++k) ok &= s[k] >= 0.0;
  return ok;
}

constexpr Loops kScalar = {scanScalar, canonicalExtentsScalar, canonicalSumsScalar};

}  // namespace

const Loops& scalarLoops() noexcept { return kScalar; }

const Loops& activeLoops() noexcept { return *Simd::choose(&kScalar, sse2Loops, avx2Loops, avx512Loops); }

}  // namespace Aud::Overview::detail
