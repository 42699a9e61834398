// Flush-to-zero and denormals-are-zero for the current thread, for as long as
// the object lives.
//
// A recursive filter fed silence decays towards zero through the denormal
// range, where many CPUs run arithmetic tens of times slower. The object
// sets two bits of this thread's SSE/AVX control register (MXCSR): DAZ, so
// that denormal inputs of float and double SSE/AVX arithmetic read as zero,
// and FTZ, so that results that would be denormal are written as zero. That
// changes results: a value below about 1.2e-38 in float, 2.2e-308 in double,
// becomes a zero of the same sign, so bit-exact comparisons against a run
// without the scope differ once a signal reaches that range. Nothing else in
// the register changes (rounding mode, exception masks), and x87 arithmetic
// (long double) is not affected at all.
//
// What it cannot change:
// - other threads. The register is per thread: threads already running keep
//   their modes, and whether a thread started inside the scope starts with
//   them depends on the system (Linux copies them, others start from the
//   default). Each thread that filters makes its own object.
// - the caller's state beyond the scope. The destructor puts DAZ and FTZ
//   back as they were when the object was made, each bit as it was; status
//   flags raised inside the scope are kept.
// - the order of scopes. Scopes nest: an inner object restores the outer
//   one's modes. Make and destroy the object on one thread, in last-made,
//   first-destroyed order, around the library calls to be protected (the
//   compiler may move inline arithmetic across the switch).
//
// On CPUs without these modes the object does nothing.
#pragma once

#include <cstdint>

#include "tonebits/export.h"

namespace Aud {

class TONEBITS_API ScopedNoDenormals {
 public:
  ScopedNoDenormals() noexcept;
  ~ScopedNoDenormals();
  ScopedNoDenormals(const ScopedNoDenormals&) = delete;
  ScopedNoDenormals& operator=(const ScopedNoDenormals&) = delete;

  // Whether flush-to-zero and denormals-are-zero are on for this thread now.
  static bool isActiveOnThisThread() noexcept;

 private:
  uint32_t previous;  // the thread's two mode bits before the scope
};

}  // namespace Aud
