// The inner loops of the biquad block engine, one set per instruction-set
// level. Internal to the library: Aud__BiquadCascade.cpp decides which lanes
// run together, then hands each group to the loops of the active level.
//
// A group is 1 to 8 lanes whose chains have the same bands on (the plan);
// each chain serves one lane only. one takes a single lane, four up to
// four and eight up to eight; a level without a form leaves it null, and
// lanes beyond a level's widest form run in groups of its width. Every set
// must give the bits of the scalar set, which is processSample band after
// band, sample after sample.
#pragma once

#include <cstddef>

#include "tonebits/dsp/Aud__BiquadCascade_internal.h"

namespace Aud::Filter::Private {

// The bands a run keeps: those active in at least one lane. A band inactive
// in every lane only passes samples on, so it leaves the pipeline.
struct Plan {
  unsigned kept[kMaxBands];
  unsigned stages;
  bool mixed;  // some kept band is inactive in some lanes
};

inline Plan makePlan(Biquad* const* chains, unsigned lanes, unsigned nBands) noexcept {
  Plan plan{};
  for (unsigned k = 0; k < nBands; ++k) {
    unsigned activeLanes = 0;
    for (unsigned l = 0; l < lanes; ++l) activeLanes += BiquadAccess::active(chains[l][k]) ? 1 : 0;
    if (activeLanes == 0) continue;
    plan.kept[plan.stages++] = k;
    if (activeLanes != lanes) plan.mixed = true;
  }
  return plan;
}

// The lanes of each kept stage's history at the end of a run: x1, x2, y1, y2.
template <unsigned W>
using HistoryLanes = float[4][W];

// Puts the run's end state back into the bands. A kept band takes its whole
// history; a band left out only records the last sample it passed on, as
// processSample does while inactive.
template <unsigned W>
void storeHistory(const HistoryLanes<W>* h, Biquad* const* chains, unsigned lanes, unsigned nBands,
                  const Plan& plan, const float* lastIn) noexcept {
  for (unsigned l = 0; l < lanes; ++l) {
    float passed = lastIn[l];  // the last sample that reached the current band
    unsigned i = 0;
    for (unsigned k = 0; k < nBands; ++k) {
      auto& history = BiquadAccess::history(chains[l][k]);
      if (i < plan.stages && plan.kept[i] == k) {
        history = {h[i][0][l], h[i][1][l], h[i][2][l], h[i][3][l]};
        passed = h[i][2][l];
        ++i;
      } else {
        history.y1 = passed;
      }
    }
  }
}

// chains[l] over lane l of io for count samples (count > 0), by the plan.
using GroupFn = void (*)(Biquad* const* chains, unsigned lanes, unsigned nBands, const Plan& plan,
                         const LaneBuffers& io, std::ptrdiff_t count) noexcept;

struct CascadeLoops {
  GroupFn one;
  GroupFn four;
  GroupFn eight;
};

// The scalar reference, processSample itself.
const CascadeLoops& cascadeScalarLoops() noexcept;
// The vector sets; null where the build has no such level.
const CascadeLoops* cascadeSse2Loops() noexcept;
const CascadeLoops* cascadeAvx2Loops() noexcept;
const CascadeLoops* cascadeAvx512Loops() noexcept;

}  // namespace Aud::Filter::Private
