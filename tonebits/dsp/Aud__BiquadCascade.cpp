#include "tonebits/dsp/Aud__BiquadCascade_internal.h"

#include "tonebits/dsp/Aud__BiquadCascadeLoops_internal.h"
#include "tonebits/foundation/Aud__Simd.h"

namespace Aud::Filter::Private {

namespace {

// The scalar reference: processSample itself, band after band, one sample
// at a time, in ascending order; an inactive band passes the sample on and
// records it, as processSample does.
void referenceOne(Biquad* const* chains, unsigned, unsigned nBands, const Plan&, const LaneBuffers& io,
                  std::ptrdiff_t count) noexcept {
  Biquad* chain = chains[0];
  for (std::ptrdiff_t n = 0; n < count; ++n) {
    float x = io.in[0][n * io.inStride];
    for (unsigned k = 0; k < nBands; ++k) x = chain[k].processSample(x);
    io.out[0][n * io.outStride] = x;
  }
}

constexpr CascadeLoops kScalar = {referenceOne, nullptr, nullptr};

const CascadeLoops& loops() noexcept {
  return *Simd::choose(&kScalar, cascadeSse2Loops, cascadeAvx2Loops, cascadeAvx512Loops);
}

// The lanes from first on.
LaneBuffers lanesFrom(const LaneBuffers& io, unsigned first) noexcept {
  LaneBuffers rest = io;
  for (unsigned l = first; l < kMaxLanes; ++l) {
    rest.in[l - first] = io.in[l];
    rest.out[l - first] = io.out[l];
  }
  return rest;
}

void runOne(const CascadeLoops& set, Biquad* chain, unsigned nBands, const LaneBuffers& io,
            std::ptrdiff_t count) noexcept {
  set.one(&chain, 1, nBands, makePlan(&chain, 1, nBands), io, count);
}

void runUpTo4(const CascadeLoops& set, Biquad* const* chains, unsigned lanes, unsigned nBands,
              const Plan& plan, const LaneBuffers& io, std::ptrdiff_t count) noexcept {
  if (lanes == 1) return runOne(set, chains[0], nBands, io, count);
  set.four(chains, lanes, nBands, plan, io, count);
}

}  // namespace

const CascadeLoops& cascadeScalarLoops() noexcept { return kScalar; }

void runChain(Biquad* chain, unsigned nBands, const float* in, std::ptrdiff_t inStride, float* out,
              std::ptrdiff_t outStride, unsigned count) noexcept {
  LaneBuffers io{};
  io.in[0] = in;
  io.out[0] = out;
  io.inStride = inStride;
  io.outStride = outStride;
  runLanes(&chain, 1, nBands, io, count);
}

void runLanes(Biquad* const* chains, unsigned lanes, unsigned nBands, const LaneBuffers& io,
              unsigned count) noexcept {
  if (count == 0 || lanes == 0) return;
  const CascadeLoops& set = loops();
  const Plan plan = makePlan(chains, lanes, nBands);
  bool repeated = false;
  for (unsigned l = 1; l < lanes; ++l)
    for (unsigned m = 0; m < l; ++m) repeated = repeated || chains[l] == chains[m];
  if (lanes == 1 || repeated || plan.mixed || !set.four) {
    // One lane after another. A chain that serves two lanes must see the
    // second lane's samples after the first's; and lanes whose bands differ
    // in which are on do not share a pipeline.
    for (unsigned l = 0; l < lanes; ++l) {
      LaneBuffers one{};
      one.in[0] = io.in[l];
      one.out[0] = io.out[l];
      one.inStride = io.inStride;
      one.outStride = io.outStride;
      runOne(set, chains[l], nBands, one, count);
    }
    return;
  }
  if (lanes > 4 && set.eight) return set.eight(chains, lanes, nBands, plan, io, count);
  if (lanes <= 4) return runUpTo4(set, chains, lanes, nBands, plan, io, count);
  runUpTo4(set, chains, 4, nBands, plan, io, count);
  runUpTo4(set, chains + 4, lanes - 4, nBands, plan, lanesFrom(io, 4), count);
}

}  // namespace Aud::Filter::Private
