// The passes of the FFT, one set per instruction-set level. Internal to the
// library.
//
// Each pass runs a whole transform of n (a power of two, at least 2) in
// place, in the order Aud__Fft.h states; wr and wi hold the twiddles of
// half-size h >= 4 from position h - 4 on. The stages of four values and
// the size-2 transform are written once, here, for every level to share:
// they are a small part of the work and have no contiguous run of
// butterflies to put side by side.
#pragma once

#include <cstddef>

namespace Aud::Fft::detail {

using Pass = void (*)(double* re, double* im, std::size_t n, const double* wr, const double* wi) noexcept;
using Multiply = void (*)(const double* aRe, const double* aIm, const double* bRe, const double* bIm,
                          double* outRe, double* outIm, std::size_t n) noexcept;

struct Loops {
  Pass forward;
  Pass inverse;
  Multiply multiply;
};

// One bin of multiply, for the scalar set and the vector sets' tails.
inline void multiplyBin(const double* aRe, const double* aIm, const double* bRe, const double* bIm,
                        double* outRe, double* outIm, std::size_t j) noexcept {
  const double rr = aRe[j] * bRe[j], ii = aIm[j] * bIm[j], ri = aRe[j] * bIm[j], ir = aIm[j] * bRe[j];
  outRe[j] = rr - ii;
  outIm[j] = ri + ir;
}

const Loops& scalarLoops() noexcept;
const Loops* sse2Loops() noexcept;
const Loops* avx2Loops() noexcept;
const Loops* avx512Loops() noexcept;
const Loops& activeLoops() noexcept;

// n = 2: one butterfly, the same in both directions.
inline void sizeTwo(double* re, double* im) noexcept {
  const double ar = re[0], ai = im[0], br = re[1], bi = im[1];
  re[0] = ar + br;
  im[0] = ai + bi;
  re[1] = ar - br;
  im[1] = ai - bi;
}

// The forward transform's last two stages, of half-size 2 (twiddles 1 and
// -i) and 1, over each four values.
inline void forwardQuads(double* re, double* im, std::size_t n) noexcept {
  for (std::size_t s = 0; s < n; s += 4) {
    double* r = re + s;
    double* i = im + s;
    const double y0r = r[0] + r[2], y0i = i[0] + i[2];
    const double y2r = r[0] - r[2], y2i = i[0] - i[2];
    const double y1r = r[1] + r[3], y1i = i[1] + i[3];
    const double dr = r[1] - r[3], di = i[1] - i[3];  // times -i: (di, -dr)
    r[0] = y0r + y1r;
    i[0] = y0i + y1i;
    r[1] = y0r - y1r;
    i[1] = y0i - y1i;
    r[2] = y2r + di;
    i[2] = y2i - dr;
    r[3] = y2r - di;
    i[3] = y2i + dr;
  }
}

// The inverse transform's first two stages, of half-size 1 and 2
// (twiddles 1 and +i), over each four values.
inline void inverseQuads(double* re, double* im, std::size_t n) noexcept {
  for (std::size_t s = 0; s < n; s += 4) {
    double* r = re + s;
    double* i = im + s;
    const double y0r = r[0] + r[1], y0i = i[0] + i[1];
    const double y1r = r[0] - r[1], y1i = i[0] - i[1];
    const double y2r = r[2] + r[3], y2i = i[2] + i[3];
    const double y3r = r[2] - r[3], y3i = i[2] - i[3];  // times +i: (-y3i, y3r)
    r[0] = y0r + y2r;
    i[0] = y0i + y2i;
    r[2] = y0r - y2r;
    i[2] = y0i - y2i;
    r[1] = y1r - y3i;
    i[1] = y1i + y3r;
    r[3] = y1r + y3i;
    i[3] = y1i - y3r;
  }
}

}  // namespace Aud::Fft::detail
