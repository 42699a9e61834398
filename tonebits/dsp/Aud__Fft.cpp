#include "tonebits/dsp/Aud__Fft.h"

#include <bit>
#include <cmath>
#include <numbers>

#include "host/Log.h"
#include "tonebits/dsp/Aud__FftLoops_internal.h"
#include "tonebits/foundation/Aud__Simd.h"

namespace Aud::Fft {

namespace detail {

namespace {

constexpr std::size_t kMaxSize = std::size_t(1) << 20;

// The scalar reference: one butterfly at a time, each operation rounded to
// double as written.

void forwardScalar(double* re, double* im, std::size_t n, const double* wr, const double* wi) noexcept {
  if (n == 2) return sizeTwo(re, im);
  for (std::size_t h = n / 2; h >= 4; h /= 2) {
    const double* cr = wr + (h - 4);
    const double* ci = wi + (h - 4);
    for (std::size_t s = 0; s < n; s += 2 * h) {
      for (std::size_t j = 0; j < h; ++j) {
        const std::size_t a = s + j, b = a + h;
        const double sr = re[a] + re[b], si = im[a] + im[b];
        const double dr = re[a] - re[b], di = im[a] - im[b];
        re[a] = sr;
        im[a] = si;
        const double rr = dr * cr[j], ii = di * ci[j], ri = dr * ci[j], ir = di * cr[j];
        re[b] = rr - ii;
        im[b] = ri + ir;
      }
    }
  }
  forwardQuads(re, im, n);
}

void inverseScalar(double* re, double* im, std::size_t n, const double* wr, const double* wi) noexcept {
  if (n == 2) return sizeTwo(re, im);
  inverseQuads(re, im, n);
  for (std::size_t h = 4; h < n; h *= 2) {
    const double* cr = wr + (h - 4);
    const double* ci = wi + (h - 4);
    for (std::size_t s = 0; s < n; s += 2 * h) {
      for (std::size_t j = 0; j < h; ++j) {
        const std::size_t a = s + j, b = a + h;
        const double rr = re[b] * cr[j], ii = im[b] * ci[j], ir = im[b] * cr[j], ri = re[b] * ci[j];
        const double tr = rr + ii, ti = ir - ri;
        const double ar = re[a], ai = im[a];
        re[a] = ar + tr;
        im[a] = ai + ti;
        re[b] = ar - tr;
        im[b] = ai - ti;
      }
    }
  }
}

void multiplyScalar(const double* aRe, const double* aIm, const double* bRe, const double* bIm, double* outRe,
                    double* outIm, std::size_t n) noexcept {
  for (std::size_t j = 0; j < n; ++j) multiplyBin(aRe, aIm, bRe, bIm, outRe, outIm, j);
}

constexpr Loops kScalar = {forwardScalar, inverseScalar, multiplyScalar};

}  // namespace

const Loops& scalarLoops() noexcept { return kScalar; }

const Loops& activeLoops() noexcept { return *Simd::choose(&kScalar, sse2Loops, avx2Loops, avx512Loops); }

}  // namespace detail

eStatus Plan::configure(std::size_t size) {
  if (size < 2 || size > detail::kMaxSize || !std::has_single_bit(size)) {
    size_ = 0;
    wr_.clear();
    wi_.clear();
    return sInvalid;
  }
  // In long double, so that each twiddle rounds to the double nearest the
  // true value; half-size h takes every (n / 2h)-th of the largest stage's.
  std::vector<double> wr(size > 4 ? size - 4 : 0), wi(wr.size());
  const std::size_t top = size / 2;
  if (top >= 4) {
    for (std::size_t j = 0; j < top; ++j) {
      const long double angle = std::numbers::pi_v<long double> * static_cast<long double>(j) / top;
      wr[top - 4 + j] = static_cast<double>(std::cos(angle));
      wi[top - 4 + j] = static_cast<double>(-std::sin(angle));
    }
  }
  for (std::size_t h = 4; h < top; h *= 2) {
    for (std::size_t j = 0; j < h; ++j) {
      wr[h - 4 + j] = wr[top - 4 + j * (top / h)];
      wi[h - 4 + j] = wi[top - 4 + j * (top / h)];
    }
  }
  wr_ = std::move(wr);
  wi_ = std::move(wi);
  size_ = size;
  return sSuccess;
}

namespace {

bool usable(std::size_t size, const double* re, const double* im) noexcept {
  if (size == 0) {
    vel_splat("Aud::Fft: transform with an unconfigured plan");
    return false;
  }
  if (!re || !im) {
    vel_splat("Aud::Fft: null array");
    return false;
  }
  return true;
}

}  // namespace

void Plan::forward(double* re, double* im) const noexcept {
  if (usable(size_, re, im)) detail::activeLoops().forward(re, im, size_, wr_.data(), wi_.data());
}

void Plan::inverse(double* re, double* im) const noexcept {
  if (usable(size_, re, im)) detail::activeLoops().inverse(re, im, size_, wr_.data(), wi_.data());
}

void multiply(const double* aRe, const double* aIm, const double* bRe, const double* bIm, double* outRe,
              double* outIm, std::size_t n) noexcept {
  if (n == 0) return;
  if (!aRe || !aIm || !bRe || !bIm || !outRe || !outIm) {
    vel_splat("Aud::Fft: null array");
    return;
  }
  detail::activeLoops().multiply(aRe, aIm, bRe, bIm, outRe, outIm, n);
}

std::size_t scrambled(std::size_t k, std::size_t n) noexcept {
  std::size_t r = 0;
  for (std::size_t bit = 1; bit < n; bit <<= 1) {
    r = (r << 1) | (k & 1);
    k >>= 1;
  }
  return r;
}

}  // namespace Aud::Fft
