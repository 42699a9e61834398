// The x86 vector sets of the FFT passes: SSE2 (the x86-64 baseline), AVX2
// and AVX-512, each compiled for its level by function attributes so that
// nothing outside these functions depends on the CPU.
#include "tonebits/dsp/Aud__FftLoops_internal.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include "tonebits/foundation/Aud__SimdLanes_x86_internal.h"

namespace Aud::Fft::detail {

namespace {

namespace sse2 {
#define FFT_TARGET TONEBITS_TARGET_SSE2
// Two quads in four registers: value k of both quads in register k.
struct Gather2 {
  FFT_TARGET static void gather(const double* p, __m128d (&v)[4]) noexcept {
    const __m128d a = _mm_loadu_pd(p), b = _mm_loadu_pd(p + 2), c = _mm_loadu_pd(p + 4),
                  d = _mm_loadu_pd(p + 6);
    v[0] = _mm_unpacklo_pd(a, c);
    v[1] = _mm_unpackhi_pd(a, c);
    v[2] = _mm_unpacklo_pd(b, d);
    v[3] = _mm_unpackhi_pd(b, d);
  }
  FFT_TARGET static void scatter(const __m128d (&v)[4], double* p) noexcept {
    _mm_storeu_pd(p, _mm_unpacklo_pd(v[0], v[1]));
    _mm_storeu_pd(p + 2, _mm_unpacklo_pd(v[2], v[3]));
    _mm_storeu_pd(p + 4, _mm_unpackhi_pd(v[0], v[1]));
    _mm_storeu_pd(p + 6, _mm_unpackhi_pd(v[2], v[3]));
  }
};
#define FFT_QUADS TransposedQuads<SimdX86::F64x2, Gather2>
#define FFT_WIDE SimdX86::F64x2
#define FFT_NARROW SimdX86::F64x2
#include "tonebits/dsp/Aud__Fft_x86.inc"
}  // namespace sse2

namespace avx2 {
#define FFT_TARGET TONEBITS_TARGET_AVX2
// Four quads in four registers, a 4 x 4 transpose each way.
struct Gather4 {
  FFT_TARGET static void transpose(__m256d& a, __m256d& b, __m256d& c, __m256d& d) noexcept {
    const __m256d t0 = _mm256_unpacklo_pd(a, b), t1 = _mm256_unpackhi_pd(a, b);
    const __m256d t2 = _mm256_unpacklo_pd(c, d), t3 = _mm256_unpackhi_pd(c, d);
    a = _mm256_permute2f128_pd(t0, t2, 0x20);
    b = _mm256_permute2f128_pd(t1, t3, 0x20);
    c = _mm256_permute2f128_pd(t0, t2, 0x31);
    d = _mm256_permute2f128_pd(t1, t3, 0x31);
  }
  FFT_TARGET static void gather(const double* p, __m256d (&v)[4]) noexcept {
    for (int k = 0; k < 4; ++k) v[k] = _mm256_loadu_pd(p + 4 * k);
    transpose(v[0], v[1], v[2], v[3]);
  }
  FFT_TARGET static void scatter(const __m256d (&v)[4], double* p) noexcept {
    __m256d a = v[0], b = v[1], c = v[2], d = v[3];
    transpose(a, b, c, d);
    _mm256_storeu_pd(p, a);
    _mm256_storeu_pd(p + 4, b);
    _mm256_storeu_pd(p + 8, c);
    _mm256_storeu_pd(p + 12, d);
  }
};
#define FFT_QUADS TransposedQuads<SimdX86::F64x4, Gather4>
#define FFT_WIDE SimdX86::F64x4
#define FFT_NARROW SimdX86::F64x4
#include "tonebits/dsp/Aud__Fft_x86.inc"
}  // namespace avx2

namespace avx512 {
#define FFT_TARGET TONEBITS_TARGET_AVX512
// Two quads to a register (the zero-masked forms with every lane selected
// are the plain instructions, as in the lanes header), each lane the scalar reference's operation on
// the same operands: sums and differences both made, then the lanes each
// output takes picked out. An index from 8 up picks from the second
// source.
struct Quads {
  FFT_TARGET static __m512d pick(__m512d a, __m512i index, __m512d b) noexcept {
    return _mm512_permutex2var_pd(a, index, b);
  }
  FFT_TARGET static __m512i index(long long a, long long b, long long c, long long d) noexcept {
    return _mm512_set_epi64(d + 4, c + 4, b + 4, a + 4, d, c, b, a);
  }
  FFT_TARGET static void forward(double* re, double* im, std::size_t n) noexcept {
    const __m512i p0 = index(0, 0, 8, 8), p1 = index(1, 1, 9, 9);
    for (std::size_t s = 0; s < n; s += 8) {
      const __m512d r = _mm512_loadu_pd(re + s), i = _mm512_loadu_pd(im + s);
      // Lanes 0, 1 of each quad against lanes 2, 3: S = (y0, y1), D = (y2, d).
      const __m512d ra = _mm512_maskz_permutex_pd(0xFF, r, 0x44),
                    rb = _mm512_maskz_permutex_pd(0xFF, r, 0xEE);
      const __m512d ia = _mm512_maskz_permutex_pd(0xFF, i, 0x44),
                    ib = _mm512_maskz_permutex_pd(0xFF, i, 0xEE);
      const __m512d sr = _mm512_add_pd(ra, rb), dr = _mm512_sub_pd(ra, rb);
      const __m512d si = _mm512_add_pd(ia, ib), di = _mm512_sub_pd(ia, ib);
      // re: y0 +- y1, y2 +- di; im: y0 +- y1, y2 -+ dr.
      const __m512d pr = pick(sr, p0, dr), qr = pick(sr, p1, di);
      const __m512d pi = pick(si, p0, di), qi = pick(si, p1, dr);
      _mm512_storeu_pd(re + s, _mm512_mask_blend_pd(0xAA, _mm512_add_pd(pr, qr), _mm512_sub_pd(pr, qr)));
      _mm512_storeu_pd(im + s, _mm512_mask_blend_pd(0x66, _mm512_add_pd(pi, qi), _mm512_sub_pd(pi, qi)));
    }
  }
  FFT_TARGET static void inverse(double* re, double* im, std::size_t n) noexcept {
    const __m512i p = index(0, 8, 0, 8), q = index(2, 10, 2, 10);
    for (std::size_t s = 0; s < n; s += 8) {
      const __m512d r = _mm512_loadu_pd(re + s), i = _mm512_loadu_pd(im + s);
      // Even lanes against odd: S = (y0, y0, y2, y2), D = (y1, y1, y3, y3).
      const __m512d ra = _mm512_maskz_permutex_pd(0xFF, r, 0xA0),
                    rb = _mm512_maskz_permutex_pd(0xFF, r, 0xF5);
      const __m512d ia = _mm512_maskz_permutex_pd(0xFF, i, 0xA0),
                    ib = _mm512_maskz_permutex_pd(0xFF, i, 0xF5);
      const __m512d sr = _mm512_add_pd(ra, rb), dr = _mm512_sub_pd(ra, rb);
      const __m512d si = _mm512_add_pd(ia, ib), di = _mm512_sub_pd(ia, ib);
      // re: y0 +- y2, y1 -+ y3i; im: y0 +- y2, y1 +- y3r.
      const __m512d pr = pick(sr, p, dr), qr = pick(sr, q, di);
      const __m512d pi = pick(si, p, di), qi = pick(si, q, dr);
      _mm512_storeu_pd(re + s, _mm512_mask_blend_pd(0x66, _mm512_add_pd(pr, qr), _mm512_sub_pd(pr, qr)));
      _mm512_storeu_pd(im + s, _mm512_mask_blend_pd(0xCC, _mm512_add_pd(pi, qi), _mm512_sub_pd(pi, qi)));
    }
  }
};
#define FFT_QUADS Quads
#define FFT_WIDE SimdX86::F64x8
#define FFT_NARROW SimdX86::F64x4
#include "tonebits/dsp/Aud__Fft_x86.inc"
}  // namespace avx512

}  // namespace

const Loops* sse2Loops() noexcept { return &sse2::kLoops; }
const Loops* avx2Loops() noexcept { return &avx2::kLoops; }
const Loops* avx512Loops() noexcept { return &avx512::kLoops; }

}  // namespace Aud::Fft::detail

#else

namespace Aud::Fft::detail {

const Loops* sse2Loops() noexcept { return nullptr; }
const Loops* avx2Loops() noexcept { return nullptr; }
const Loops* avx512Loops() noexcept { return nullptr; }

}  // namespace Aud::Fft::detail

#endif
