// The inner loops of the loudness meter, one set per instruction-set level.
// Internal to the library: the meter cuts the caller's blocks into runs that
// end on its 100 ms boundaries and hands each run to the loops of the active
// level.
//
// Every set must give the bits of the scalar set. The K-weighting runs each
// channel on its own, so a set may put channels in vector lanes as long as
// every lane does the scalar operations in the scalar order; the true-peak
// interpolator is a FIR, so a set may put neighbouring outputs in lanes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Aud::Loudness::detail {

// A biquad in transposed direct form II: y = b0 x + z1, then
// z1 = (b1 x - a1 y) + z2 and z2 = b2 x - a2 y, each product rounded to
// double before it is added.
//
// Why not Aud::Filter::PreciseBiquadChain, which also runs in double: that
// chain takes only the cookbook designs it computes itself, and the
// K-weighting stages are none of them (the shelf's Vb term, the high-pass's
// numerator left undivided by a0); and it ends every band chain by rounding
// to float and folding NaNs to one value, for callers that want samples
// back, where the meter wants each K-weighted output squared and summed in
// double inside the same loop, with no float rounding in between and no
// pass over a buffer of filtered samples. In double the two forms measured
// equally accurate, so neither gains from the other's form; this one keeps
// two memories per stage instead of four. Changing either form would change
// the bits of every result that family gives.
struct Biquad {
  double b0, b1, b2, a1, a2;
};

// The K-weighting pair, the shelf first.
struct KFilter {
  Biquad shelf, highPass;
};

// Filter memories per channel, one array per memory so that neighbouring
// channels load as one vector.
struct KState {
  double* shelf1;
  double* shelf2;
  double* high1;
  double* high2;
};

struct Loops {
  // Runs n samples of each of the channels through the filter, adding each
  // output squared, in sample order, to energy[c].
  void (*kWeight)(const KFilter& f, const KState& s, const float* const* x, unsigned channels, std::size_t n,
                  double* energy) noexcept;
  // The largest (bits & 0x7FFFFFFF) over x[0, n) and bits: the sample peak
  // as an integer, which is at least 0x7F800000 once an infinity or NaN is
  // among the samples.
  uint32_t (*peakBits)(const float* x, std::size_t n, uint32_t bits) noexcept;
  // For each i in [0, n) and each phase p: acc = 0, then acc = acc +
  // taps[p][k] x x[i - k] for k = 0 to kTruePeakTaps - 1; returns the
  // largest |acc| and peak. x[-kTruePeakTaps + 1, 0) must be readable (the
  // history) and every sample finite.
  float (*truePeak)(const float* x, std::size_t n, const float* taps, unsigned phases, float peak) noexcept;
};

constexpr unsigned kTruePeakTaps = 24;

// One channel of the K-weighting: the scalar reference, which the vector
// sets also use for a channel left over after their lanes.
void kWeightChannel(const KFilter& f, double& shelf1, double& shelf2, double& high1, double& high2,
                    const float* x, std::size_t n, double& energy) noexcept;

// The loops of the active level.
const Loops& activeLoops() noexcept;

const Loops& scalarLoops() noexcept;
// The vector sets; null where the build has no such level.
const Loops* sse2Loops() noexcept;
const Loops* avx2Loops() noexcept;
const Loops* avx512Loops() noexcept;

}  // namespace Aud::Loudness::detail
