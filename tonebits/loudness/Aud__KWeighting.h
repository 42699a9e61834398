// The K-weighting pre-filter of loudness measurement: a high shelf (about
// +4 dB above 1.7 kHz) followed by a high-pass (about 38 Hz), each a biquad
// with a0 normalised to 1.
//
// The coefficients at any rate come from one analogue prototype through the
// bilinear transform with K = tan(pi f0 / fs):
//   shelf:     f0 1681.974450955533 Hz, G 3.999843853973347 dB,
//              Q 0.7071752369554196, Vh = 10^(G/20),
//              Vb = Vh^0.4996667741545416, a0 = 1 + K/Q + K^2,
//              b = (Vh + Vb K/Q + K^2, 2 (K^2 - Vh), Vh - Vb K/Q + K^2) / a0,
//              a = (2 (K^2 - 1), 1 - K/Q + K^2) / a0
//   high-pass: f0 38.13547087602444 Hz, Q 0.5003270373238773,
//              b = (1, -2, 1) (not divided by a0), a as for the shelf.
// At 48 kHz this gives the published coefficients to better than 1e-9
// (shelf b 1.53512485958697, -2.69169618940638, 1.19839281085285,
// a 1, -1.69065929318241, 0.73248077421585; high-pass a 1,
// -1.99004745483398, 0.99007225036621).
//
// Pure functions: any thread.
#pragma once

#include "tonebits/export.h"

namespace Aud::Loudness {

// y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2].
struct BiquadCoefficients {
  double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

struct KWeighting {
  BiquadCoefficients shelf, highPass;
};

// The two stages for sampleRate in Hz. A rate that is not a positive finite
// number, or at which the shelf's corner reaches Nyquist (below about
// 3.4 kHz), gives pass-through stages.
TONEBITS_API KWeighting kWeightingFor(double sampleRate) noexcept;

}  // namespace Aud::Loudness
