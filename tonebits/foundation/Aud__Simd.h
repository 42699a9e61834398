// The instruction-set level the kernels run at. The level is chosen once,
// from the CPU, when first asked; it is the scalar reference when the build
// option TONEBITS_FORCE_SCALAR is on or the environment variable of the same
// name is set to anything but "0" or empty.
//
// setActiveLevel is for tests and benchmarks that compare the paths: it is
// not synchronised with kernels running on other threads.
//
// choose() is how a kernel family picks its set for the active level.
#pragma once

#include <cstdint>
#include <type_traits>

#include "tonebits/export.h"

namespace Aud::Simd {

enum eLevel : int32_t { eScalar = 0, eSSE2 = 1, eAVX2 = 2, eAVX512 = 3 };

// The best level this CPU and build allow.
TONEBITS_API eLevel supportedLevel() noexcept;
// The level the kernels use now.
TONEBITS_API eLevel activeLevel() noexcept;
// Makes level (at most supportedLevel()) the active one; returns it.
TONEBITS_API eLevel setActiveLevel(eLevel level) noexcept;
TONEBITS_API const char* levelName(eLevel level) noexcept;

// The entry of the active level, from one per level: scalar at eScalar
// (which TONEBITS_FORCE_SCALAR makes the only level), else what that level's
// function returns, or scalar where it returns null (a build without that
// level). P is a pointer, to a family's struct of loops or to one kernel;
// each level's function is called only when its level is active. A family's
// dispatch is one line:
//   const Loops& loops() noexcept { return *Simd::choose(&kScalar, sse2Loops, avx2Loops, avx512Loops); }
template <class P>
P choose(P scalar, std::type_identity_t<P> (*sse2)(), std::type_identity_t<P> (*avx2)(),
         std::type_identity_t<P> (*avx512)()) noexcept {
  P chosen = nullptr;
  switch (activeLevel()) {
    case eAVX512: chosen = avx512(); break;
    case eAVX2: chosen = avx2(); break;
    case eSSE2: chosen = sse2(); break;
    case eScalar: break;
  }
  return chosen ? chosen : scalar;
}

}  // namespace Aud::Simd
