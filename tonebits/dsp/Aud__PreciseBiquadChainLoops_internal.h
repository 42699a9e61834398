// Internal to the library: the recursion of PreciseBiquadChain, one set per
// instruction-set level. Aud__PreciseBiquadChain.cpp moves samples between
// the caller's floats and a block of doubles and hands the block to the
// loops of the active level.
//
// A block holds n frames of a group of lanes: frame t's lane l is at
// frames[t * lanes + l], filtered in place. The history of a group is
// [band][x1, x2, y1, y2][lane]. Every set must give the bits of the scalar
// set, lane by lane.
#pragma once

#include <cstddef>

namespace Aud::Filter::Private {

inline constexpr unsigned kPreciseMaxBands = 5;
inline constexpr unsigned kPreciseMaxLanes = 8;

// One band's coefficients over a0, in the order the recursion uses them.
struct PreciseCoefficients {
  double b0, b1, b2, a1, a2;
};

using PreciseRunFn = void (*)(double* frames, std::size_t n, const PreciseCoefficients* bands,
                              unsigned nBands, double* history) noexcept;

struct PreciseLoops {
  unsigned wideLanes;  // lanes of wide
  PreciseRunFn wide;
  PreciseRunFn pair;  // two lanes, for the last one or two channels; null on the scalar set
};

// The scalar reference, one lane, written straight from the rules.
const PreciseLoops& preciseScalarLoops() noexcept;
// The vector sets; null where the build has no such level.
const PreciseLoops* preciseSse2Loops() noexcept;
const PreciseLoops* preciseAvx2Loops() noexcept;
const PreciseLoops* preciseAvx512Loops() noexcept;

}  // namespace Aud::Filter::Private
