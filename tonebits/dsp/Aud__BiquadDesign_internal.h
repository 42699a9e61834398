// Internal to the library: the cookbook designs behind Biquad::configure,
// for the filters that run them at other precisions.
#pragma once

#include "tonebits/dsp/Aud__Biquad.h"

namespace Aud::Filter::Private {

// The unnormalised coefficients of one design, in double precision, in the
// order Biquad keeps them.
struct BiquadDesign {
  double a0, a1, a2, b0, b1, b2;
};

// Exactly what Biquad::configure computes for these settings, and throws
// what it throws (Kv::Exception::RuntimeError, source "Aud__Biquad").
BiquadDesign designBiquad(Biquad::eFilterType type, float frequency, float samplingRate,
                          const Biquad::ShapeDescriptor& shape, double gain);

}  // namespace Aud::Filter::Private
