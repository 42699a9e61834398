// A discrete Fourier transform of complex doubles, in place, for sizes that
// are powers of two from 2 to 2^20. The data is split: one array of real
// parts, one of imaginary parts, each of size() values, at any alignment;
// the two may not overlap.
//
//   forward: X[k] = sum over j of x[j] e^(-2 pi i j k / n), the data in
//            natural order, the spectrum left in bit-reversed order:
//            bin k at position scrambled(k, n);
//   inverse: x[j] = sum over k of X[k] e^(+2 pi i j k / n), the spectrum
//            taken in bit-reversed order, the data left in natural order,
//            unscaled (inverse after forward multiplies by n).
//
// A convolution multiplies two spectra bin by bin, which needs no order,
// so neither direction spends a pass on reordering.
//
// Arithmetic. Radix-2 stages in double, without fused multiply-add: forward
// takes stages of half-size n / 2 down to 4, each butterfly
//   a' = a + b, b' = (a - b) x w, w = e^(-2 pi i j / 2h)
// with the product (re x wr - im x wi, re x wi + im x wr), then the last two
// stages of each four values together, whose twiddles 1 and -i are applied
// as adds and subtracts of swapped parts. inverse runs the mirror image: the
// first two stages of four values, then half-sizes 4 up to n / 2 with
// b' = b x conj(w) = (re x wr + im x wi, im x wr - re x wi), a' = a + b',
// b'' = a - b'. The twiddles are the correctly rounded cosines and sines.
// Every instruction-set level (Aud__Simd.h) runs independent butterflies
// side by side and none reorders an operation, so every level gives the
// scalar reference's bits; only which NaN survives when two different NaNs
// meet is left to the CPU.
//
// Errors: configure() returns sInvalid for a size that is not a power of
// two in [2, 2^20] and leaves the plan unconfigured; forward() and inverse()
// on an unconfigured plan, or with a null array, report through the host's
// fatal report and change nothing.
//
// Threads. configure() allocates: call it while nothing else uses the plan.
// forward() and inverse() never allocate, lock or wait and only read the
// plan, so any number of threads may transform their own data with one.
#pragma once

#include <cstddef>
#include <vector>

#include "tonebits/export.h"
#include "tonebits/foundation/Aud__Status.h"

namespace Aud::Fft {

class TONEBITS_API Plan {
 public:
  eStatus configure(std::size_t size);
  bool configured() const noexcept { return size_ != 0; }
  std::size_t size() const noexcept { return size_; }

  void forward(double* re, double* im) const noexcept;
  void inverse(double* re, double* im) const noexcept;

 private:
  std::size_t size_ = 0;
  // The twiddles of half-size h >= 4 from position h - 4 on.
  std::vector<double> wr_, wi_;
};

// out = a x b bin by bin over n bins, each product (ar x br - ai x bi,
// ar x bi + ai x br) rounded as written, at every level alike (a
// convolution's step between the transforms). out may be a; it may not
// overlap b or part of a.
TONEBITS_API void multiply(const double* aRe, const double* aIm, const double* bRe, const double* bIm,
                           double* outRe, double* outIm, std::size_t n) noexcept;

// Where bin k of a spectrum of n (a power of two) lies: k's log2(n) bits
// reversed.
TONEBITS_API std::size_t scrambled(std::size_t k, std::size_t n) noexcept;

}  // namespace Aud::Fft
