// An equaliser of up to five biquad bands in series for several channels of
// float samples, computed in double precision.
//
// Each band is one of Biquad's cookbook designs with exactly the coefficients
// Biquad::configure computes in double, divided by a0 in double. Every band
// of every channel then runs direct form I in double precision:
//
//   y = (b0*x + ((b1*x1 + b2*x2) - a2*y2)) - a1*y1
//
// in that order, with no fused multiply-add, band 0 first, the
// history (x1, x2, y1, y2 of each band) held in double. Only the samples read
// (float to double, exact) and written (double to float, rounded to nearest)
// change precision. Against the same designs run in long double, the error
// of the float output is that output's own rounding, about -150 dB relative
// to the signal, for every type from 20 Hz to 20 kHz at 44.1 to 96 kHz;
// with Biquad's single-precision history it reaches -30 to -60 dB at 20 Hz.
// In double, direct form I measured as accurate as transposed direct form
// II (both near -210 dB before the output rounding); it has the shorter
// recursion (with the history's terms summed first, each band waits for its
// last output only through a1 * y1 and one difference), and its history is
// the signal itself, never larger.
//
// The chain gives the same bits on every CPU and at every instruction-set
// level (Aud__Simd.h): the channels share SIMD lanes, two, four or eight at a
// time, and each lane does the scalar operations in the scalar order.
//
// NaN and infinity: a non-finite sample stays in its channel's history, so
// that channel's output stays NaN or infinite until reset(). Every NaN
// written is the positive quiet NaN 0x7FC00000, whatever came in. -0.0 goes
// through the arithmetic as IEEE says. With no bands, samples are copied
// unchanged.
//
// Denormals: the double history of a decaying signal passes through the
// denormal range, where many CPUs are tens of times slower. Run the chain
// under Aud::ScopedNoDenormals on real audio; that flushes those values to
// zero, as the float output would have anyway.
//
// Errors: configure() throws Kv::Exception::RuntimeError by value for a
// design Biquad::configure refuses (with its message) and for more than
// kMaxBands bands ("BandNumber out of range!"); a throw leaves the chain as
// it was. A process call given a null buffer (with samples to process) is
// reported through vel_splat and writes nothing.
//
// A chain belongs to one caller at a time; chains share nothing.
#pragma once

#include <vector>

#include "host/OS.h"
#include "tonebits/dsp/Aud__Biquad.h"
#include "tonebits/export.h"

namespace Aud::Filter {

class TONEBITS_API PreciseBiquadChain {
 public:
  static constexpr unsigned kMaxBands = 5;

  // One band's design, as Biquad::configure takes it.
  struct Band {
    Biquad::eFilterType type = Biquad::NoFilter;
    float frequency = 0.0f;  // Hz
    Biquad::ShapeDescriptor shape;
    double gain = 0.0;  // dB
  };

  // No bands (samples pass unchanged), history zero.
  explicit PreciseBiquadChain(unsigned channels = 1);

  // Replaces the bands with count designs at samplingRate (Hz), the same for
  // every channel. The history of bands below the old count is kept, so a
  // running chain changes its response without a click; bands added start
  // from silence.
  void configure(const Band* bands, unsigned count, float samplingRate);

  unsigned getNumChannels() const noexcept { return channels; }
  unsigned getNumBands() const noexcept { return bandCount; }
  // Zeroes the history of every band of every channel.
  void reset() noexcept;

  // Planar: channel c's frames samples are in[c][0 .. frames) and go to
  // out[c]. in[c] == out[c] is allowed; otherwise no buffers may overlap.
  void processPlanar(const float* const* in, float* const* out, unsigned frames) noexcept;
  // Interleaved: channel c of frame n is at [n * channels + c]. in == out is
  // allowed; otherwise the buffers must not overlap.
  void processInterleaved(const float* in, float* out, unsigned frames) noexcept;

  // |H| of the chain at f, a fraction of the Nyquist frequency (1.0 is half
  // the sampling rate): the product of the bands' responses, from the
  // unnormalised coefficients in double precision.
  double getResponseMagnitudeAtFrequency(double f) const noexcept;

 private:
  friend struct PreciseBiquadChainAccess;  // the tests' view of the history

  struct Io;  // where each channel's samples are read and written
  void run(const Io& io, unsigned frames) noexcept;

  using Doubles = std::vector<double, StdAllocator<double>>;
  unsigned channels;
  unsigned bandCount = 0;
  double designs[kMaxBands][6] = {};       // per band a0, a1, a2, b0, b1, b2
  double coefficients[kMaxBands][5] = {};  // per band b0, b1, b2, a1, a2 over a0
  Doubles history;                         // per channel, per band x1, x2, y1, y2
};

}  // namespace Aud::Filter
