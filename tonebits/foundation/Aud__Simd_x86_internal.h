// The per-level halves of the x86 sample kernels: how each instruction-set
// level loads, widens, narrows and stores the stored sample forms, kLanes
// samples at a time (16-bit, 8-bit and packed 24-bit forms come in and go
// out as 32-bit lanes). The kernels themselves are written once, in .inc
// bodies read per level with one of these structs as V. Each adds to its
// level's float lanes (Aud__SimdLanes_x86_internal.h). Internal to the
// library.
//
// Every load reads, and every store writes, exactly the bytes of its
// samples, except storeInt24Wide, which may write kInt24Slack samples'
// worth more.
#pragma once

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tonebits/foundation/Aud__SimdLanes_x86_internal.h"

namespace Aud::SimdX86 {

struct Sse2 : F32x4 {
#define TB_FN TONEBITS_TARGET_SSE2 static inline
  using F = __m128;
  using I = __m128i;
  static constexpr std::size_t kInt24Slack = 2;  // the wide store's 4 extra bytes

  TB_FN F min(F a, F b) noexcept { return _mm_min_ps(a, b); }
  TB_FN F abs(F v) noexcept { return _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))); }
  TB_FN F zeroNaN(F v) noexcept { return _mm_and_ps(v, _mm_cmpord_ps(v, v)); }
  TB_FN I truncate(F v) noexcept { return _mm_cvttps_epi32(v); }
  TB_FN F toFloat(I v) noexcept { return _mm_cvtepi32_ps(v); }
  // float((double(v) + a) * m), per lane.
  TB_FN F viaDouble(I v, double a, double m) noexcept {
    const __m128d lo = _mm_mul_pd(_mm_add_pd(_mm_cvtepi32_pd(v), _mm_set1_pd(a)), _mm_set1_pd(m));
    const __m128d hi =
        _mm_mul_pd(_mm_add_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(v, 0xEE)), _mm_set1_pd(a)), _mm_set1_pd(m));
    return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
  }

  // ---- stored forms in ----
  TB_FN I loadBits(const unsigned char* p) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  TB_FN I load8B(const unsigned char* p) noexcept {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  }
  TB_FN I loadInt16(const unsigned char* p) noexcept {
    const I v = load8B(p);
    return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
  }
  // Bytes with their top bit flipped when flip is 0x80, read as signed.
  TB_FN I loadInt8(const unsigned char* p, int flip) noexcept {
    int32_t word;
    std::memcpy(&word, p, 4);
    const I b = _mm_xor_si128(_mm_cvtsi32_si128(word), _mm_set1_epi8(static_cast<char>(flip)));
    const I twice = _mm_unpacklo_epi8(b, b);
    return _mm_srai_epi32(_mm_unpacklo_epi16(twice, twice), 24);
  }
  // No byte shuffle: samples 0,1 come from bytes 0..7 and samples 2,3 from
  // bytes 6..11, one pair per 64-bit half at byte offsets 0 and 3; shifts
  // lift each sample to the top three bytes of its word.
  TB_FN I loadInt24(const unsigned char* p) noexcept {
    const I pairs = _mm_unpacklo_epi64(load8B(p), _mm_srli_epi64(load8B(p + 4), 16));
    const I first = _mm_set1_epi64x(0x00000000FFFFFF00LL);
    const I second = _mm_set1_epi64x(static_cast<long long>(0xFFFFFF0000000000ULL));
    const I words = _mm_or_si128(_mm_and_si128(_mm_slli_epi64(pairs, 8), first),
                                 _mm_and_si128(_mm_slli_epi64(pairs, 16), second));
    return _mm_srai_epi32(words, 8);
  }
  TB_FN I loadInt32(const unsigned char* p) noexcept { return loadBits(p); }
  TB_FN I signExtend24(I v) noexcept { return _mm_srai_epi32(_mm_slli_epi32(v, 8), 8); }
  TB_FN F loadDoubles(const unsigned char* p) noexcept {
    const double* d = reinterpret_cast<const double*>(p);
    return _mm_movelh_ps(_mm_cvtpd_ps(_mm_loadu_pd(d)), _mm_cvtpd_ps(_mm_loadu_pd(d + 2)));
  }

  // ---- stored forms out; lanes already in the form's range ----
  TB_FN void storeBits(unsigned char* p, I v) noexcept { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  TB_FN void storeInt16(unsigned char* p, I a, I b) noexcept { storeBits(p, _mm_packs_epi32(a, b)); }
  TB_FN void storeInt8(unsigned char* p, I a, I b, I c, I d) noexcept {
    storeBits(p, _mm_packs_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
  }
  TB_FN void storeUint8(unsigned char* p, I a, I b, I c, I d) noexcept {
    storeBits(p, _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
  }
  // Each 64-bit half packs its two samples into its low 6 bytes; the upper
  // half then slides down to bytes 6..11.
  TB_FN I packInt24(I words) noexcept {
    const I first = _mm_set1_epi64x(0x0000000000FFFFFFLL);
    const I second = _mm_set1_epi64x(0x0000FFFFFF000000LL);
    const I pairs =
        _mm_or_si128(_mm_and_si128(words, first), _mm_and_si128(_mm_srli_epi64(words, 8), second));
    return _mm_or_si128(_mm_move_epi64(pairs), _mm_slli_si128(_mm_srli_si128(pairs, 8), 6));
  }
  TB_FN void storeInt24(unsigned char* p, I words) noexcept {
    const I b = packInt24(words);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), b);
    const int last = _mm_cvtsi128_si32(_mm_srli_si128(b, 8));
    std::memcpy(p + 8, &last, 4);
  }
  TB_FN void storeInt24Wide(unsigned char* p, I words) noexcept { storeBits(p, packInt24(words)); }
  TB_FN void storeInt32(unsigned char* p, I v) noexcept { storeBits(p, v); }
  TB_FN void storeDoubles(unsigned char* p, F v) noexcept {
    double* d = reinterpret_cast<double*>(p);
    _mm_storeu_pd(d, _mm_cvtps_pd(v));
    _mm_storeu_pd(d + 2, _mm_cvtps_pd(_mm_movehl_ps(v, v)));
  }
  // The 32-bit form of v (see kInt32Scale): without a rounding instruction
  // the float method costs more than the reference's own double arithmetic.
  TB_FN I int32Of(F v, float) noexcept {
    const F c = max(set1(-1.0f), min(set1(1.0f), zeroNaN(v)));
    const auto pair = [](F x) {
      const __m128d d = _mm_mul_pd(_mm_cvtps_pd(x), _mm_set1_pd(2147483647.5));
      return _mm_cvttpd_epi32(_mm_sub_pd(d, _mm_set1_pd(0.5)));
    };
    return _mm_unpacklo_epi64(pair(c), pair(_mm_movehl_ps(c, c)));
  }

  // ---- lane-wise integer extremes, for the peak scan ----
  TB_FN I set1I8(int v) noexcept { return _mm_set1_epi8(static_cast<char>(v)); }
  TB_FN I set1I16(int v) noexcept { return _mm_set1_epi16(static_cast<short>(v)); }
  TB_FN I set1I32(int32_t v) noexcept { return _mm_set1_epi32(v); }
  TB_FN I xorBits(I a, I b) noexcept { return _mm_xor_si128(a, b); }
  TB_FN I minU8(I a, I b) noexcept { return _mm_min_epu8(a, b); }
  TB_FN I maxU8(I a, I b) noexcept { return _mm_max_epu8(a, b); }
  TB_FN I minI16(I a, I b) noexcept { return _mm_min_epi16(a, b); }
  TB_FN I maxI16(I a, I b) noexcept { return _mm_max_epi16(a, b); }
  TB_FN I minI32(I a, I b) noexcept {
    const I aGreater = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(aGreater, b), _mm_andnot_si128(aGreater, a));
  }
  TB_FN I maxI32(I a, I b) noexcept {
    const I aGreater = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(aGreater, a), _mm_andnot_si128(aGreater, b));
  }
#undef TB_FN
};

struct Avx2 : F32x8 {
#define TB_FN TONEBITS_TARGET_AVX2 static inline
  using F = __m256;
  using I = __m256i;
  static constexpr std::size_t kInt24Slack = 3;  // the wide store's 8 extra bytes

  TB_FN F min(F a, F b) noexcept { return _mm256_min_ps(a, b); }
  TB_FN F abs(F v) noexcept { return _mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF))); }
  TB_FN F zeroNaN(F v) noexcept { return _mm256_and_ps(v, _mm256_cmp_ps(v, v, _CMP_ORD_Q)); }
  TB_FN I truncate(F v) noexcept { return _mm256_cvttps_epi32(v); }
  TB_FN F toFloat(I v) noexcept { return _mm256_cvtepi32_ps(v); }
  TB_FN F viaDouble(I v, double a, double m) noexcept {
    const auto four = [a, m](__m128i x) TONEBITS_TARGET_AVX2 {
      return _mm256_cvtpd_ps(
          _mm256_mul_pd(_mm256_add_pd(_mm256_cvtepi32_pd(x), _mm256_set1_pd(a)), _mm256_set1_pd(m)));
    };
    return _mm256_set_m128(four(_mm256_extracti128_si256(v, 1)), four(_mm256_castsi256_si128(v)));
  }

  // ---- stored forms in ----
  TB_FN __m128i load16B(const unsigned char* p) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  TB_FN I loadBits(const unsigned char* p) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  TB_FN I loadInt16(const unsigned char* p) noexcept { return _mm256_cvtepi16_epi32(load16B(p)); }
  TB_FN I loadInt8(const unsigned char* p, int flip) noexcept {
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm256_cvtepi8_epi32(_mm_xor_si128(b, _mm_set1_epi8(static_cast<char>(flip))));
  }
  // Lane 0 holds bytes 0..15 and lane 1 bytes 8..23 of eight samples; each
  // sample goes to the top three bytes of its word, then shifts down with
  // its sign.
  TB_FN I loadInt24(const unsigned char* p) noexcept {
    const I bytes = _mm256_inserti128_si256(_mm256_castsi128_si256(load16B(p)), load16B(p + 8), 1);
    const I spread = _mm256_setr_epi8(                         //
        -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11,  //
        -1, 4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15);
    return _mm256_srai_epi32(_mm256_shuffle_epi8(bytes, spread), 8);
  }
  TB_FN I loadInt32(const unsigned char* p) noexcept { return loadBits(p); }
  TB_FN I signExtend24(I v) noexcept { return _mm256_srai_epi32(_mm256_slli_epi32(v, 8), 8); }
  TB_FN F loadDoubles(const unsigned char* p) noexcept {
    const double* d = reinterpret_cast<const double*>(p);
    return _mm256_set_m128(_mm256_cvtpd_ps(_mm256_loadu_pd(d + 4)), _mm256_cvtpd_ps(_mm256_loadu_pd(d)));
  }

  // ---- stored forms out ----
  TB_FN void storeBits(unsigned char* p, I v) noexcept {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
  TB_FN void storeInt16(unsigned char* p, I a, I b) noexcept {
    storeBits(p, _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8));
  }
  // The two in-lane packs leave the eight 4-byte groups in the order
  // a0 b0 c0 d0 a1 b1 c1 d1; the permute puts them back in sample order.
  TB_FN I inOrder(I bytes) noexcept {
    return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  }
  TB_FN void storeInt8(unsigned char* p, I a, I b, I c, I d) noexcept {
    storeBits(p, inOrder(_mm256_packs_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d))));
  }
  TB_FN void storeUint8(unsigned char* p, I a, I b, I c, I d) noexcept {
    storeBits(p, inOrder(_mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d))));
  }
  // Each lane packs its four samples into its low 12 bytes; the permute
  // joins the two lanes into the low 24 bytes.
  TB_FN I packInt24(I words) noexcept {
    const I pack = _mm256_setr_epi8(                             //
        0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
        0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, pack),
                                       _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
  }
  TB_FN void storeInt24(unsigned char* p, I words) noexcept {
    const I b = packInt24(words);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(b));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm256_extracti128_si256(b, 1));
  }
  TB_FN void storeInt24Wide(unsigned char* p, I words) noexcept { storeBits(p, packInt24(words)); }
  TB_FN void storeInt32(unsigned char* p, I v) noexcept { storeBits(p, v); }
  TB_FN void storeDoubles(unsigned char* p, F v) noexcept {
    double* d = reinterpret_cast<double*>(p);
    _mm256_storeu_pd(d, _mm256_cvtps_pd(_mm256_castps256_ps128(v)));
    _mm256_storeu_pd(d + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)));
  }
  // The 32-bit form of v by the float method of kInt32Scale, scale = 2^31.
  TB_FN I int32Of(F v, float scale) noexcept {
    const F sign = set1(-0.0f), top = set1(scale), one = set1(1.0f);
    // |F|, clamped; maxps returns its second operand, 0, for a NaN.
    const F f = min(max(mul(_mm256_andnot_ps(sign, v), top), _mm256_setzero_ps()), top);
    const F whole = _mm256_round_ps(f, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const F up = _mm256_and_ps(_mm256_cmp_ps(_mm256_sub_ps(f, whole), set1(0.5f), _CMP_GT_OQ), one);
    const F q = _mm256_or_ps(add(whole, up), _mm256_and_ps(v, sign));       // +-Q
    const I less = _mm256_castps_si256(_mm256_cmp_ps(q, one, _CMP_GE_OQ));  // -1 where Q - 1 is due
    return _mm256_add_epi32(truncate(q), less);
  }

  // ---- lane-wise integer extremes ----
  TB_FN I set1I8(int v) noexcept { return _mm256_set1_epi8(static_cast<char>(v)); }
  TB_FN I set1I16(int v) noexcept { return _mm256_set1_epi16(static_cast<short>(v)); }
  TB_FN I set1I32(int32_t v) noexcept { return _mm256_set1_epi32(v); }
  TB_FN I xorBits(I a, I b) noexcept { return _mm256_xor_si256(a, b); }
  TB_FN I minU8(I a, I b) noexcept { return _mm256_min_epu8(a, b); }
  TB_FN I maxU8(I a, I b) noexcept { return _mm256_max_epu8(a, b); }
  TB_FN I minI16(I a, I b) noexcept { return _mm256_min_epi16(a, b); }
  TB_FN I maxI16(I a, I b) noexcept { return _mm256_max_epi16(a, b); }
  TB_FN I minI32(I a, I b) noexcept { return _mm256_min_epi32(a, b); }
  TB_FN I maxI32(I a, I b) noexcept { return _mm256_max_epi32(a, b); }
#undef TB_FN
};

// The zero-masked forms with every lane selected are the same instructions
// as the unmasked ones, without the compiler's false alarm over their
// undefined pass-through operand.
struct Avx512 : F32x16 {
#define TB_FN TONEBITS_TARGET_AVX512 static inline
  using F = __m512;
  using I = __m512i;
  static constexpr std::size_t kInt24Slack = 0;  // stores are masked to the bytes
  static constexpr __mmask16 kAll = 0xFFFF;

  TB_FN F min(F a, F b) noexcept { return _mm512_maskz_min_ps(kAll, a, b); }
  TB_FN F abs(F v) noexcept { return _mm512_and_ps(v, _mm512_castsi512_ps(_mm512_set1_epi32(0x7FFFFFFF))); }
  TB_FN F zeroNaN(F v) noexcept { return _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(v, v, _CMP_ORD_Q), v); }
  TB_FN I truncate(F v) noexcept { return _mm512_maskz_cvttps_epi32(kAll, v); }
  TB_FN F toFloat(I v) noexcept { return _mm512_maskz_cvtepi32_ps(kAll, v); }
  TB_FN F viaDouble(I v, double a, double m) noexcept {
    const auto eight = [a, m](__m256i x) TONEBITS_TARGET_AVX512 {
      return _mm512_maskz_cvtpd_ps(
          0xFF, _mm512_mul_pd(_mm512_add_pd(_mm512_maskz_cvtepi32_pd(0xFF, x), _mm512_set1_pd(a)),
                              _mm512_set1_pd(m)));
    };
    return join(eight(_mm512_maskz_extracti64x4_epi64(0xF, v, 0)),
                eight(_mm512_maskz_extracti64x4_epi64(0xF, v, 1)));
  }
  TB_FN F join(__m256 lo, __m256 hi) noexcept {
    return _mm512_maskz_insertf32x8(kAll, _mm512_castps256_ps512(lo), hi, 1);
  }

  // ---- stored forms in ----
  TB_FN __m128i load16B(const unsigned char* p) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  TB_FN I loadBits(const unsigned char* p) noexcept { return _mm512_loadu_si512(p); }
  TB_FN I loadInt16(const unsigned char* p) noexcept {
    return _mm512_maskz_cvtepi16_epi32(kAll, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  }
  TB_FN I loadInt8(const unsigned char* p, int flip) noexcept {
    return _mm512_maskz_cvtepi8_epi32(kAll,
                                      _mm_xor_si128(load16B(p), _mm_set1_epi8(static_cast<char>(flip))));
  }
  // Lane k holds the 16 bytes from 12k (the last lane from 32, to stay
  // inside the 48), samples 4k..4k+3 at its start (at byte 4 in the last).
  TB_FN I loadInt24(const unsigned char* p) noexcept {
    I bytes = _mm512_castsi128_si512(load16B(p));
    bytes = _mm512_maskz_inserti32x4(0xFFFF, bytes, load16B(p + 12), 1);
    bytes = _mm512_maskz_inserti32x4(0xFFFF, bytes, load16B(p + 24), 2);
    bytes = _mm512_maskz_inserti32x4(0xFFFF, bytes, load16B(p + 32), 3);
    const __m128i first = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    const __m128i last = _mm_setr_epi8(-1, 4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15);
    const I spread = _mm512_maskz_inserti32x4(kAll, _mm512_maskz_broadcast_i32x4(kAll, first), last, 3);
    return _mm512_maskz_srai_epi32(kAll, _mm512_shuffle_epi8(bytes, spread), 8);
  }
  TB_FN I loadInt32(const unsigned char* p) noexcept { return loadBits(p); }
  TB_FN I signExtend24(I v) noexcept {
    return _mm512_maskz_srai_epi32(kAll, _mm512_maskz_slli_epi32(kAll, v, 8), 8);
  }
  TB_FN F loadDoubles(const unsigned char* p) noexcept {
    const double* d = reinterpret_cast<const double*>(p);
    return join(_mm512_maskz_cvtpd_ps(0xFF, _mm512_loadu_pd(d)),
                _mm512_maskz_cvtpd_ps(0xFF, _mm512_loadu_pd(d + 8)));
  }

  // ---- stored forms out ----
  TB_FN void storeBits(unsigned char* p, I v) noexcept { _mm512_storeu_si512(p, v); }
  // Lanes are already in range, so the narrowing moves need not saturate.
  TB_FN void storeInt16(unsigned char* p, I a, I b) noexcept {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_maskz_cvtepi32_epi16(kAll, a));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), _mm512_maskz_cvtepi32_epi16(kAll, b));
  }
  // The two in-lane packs leave 4-byte groups in the order a0 b0 c0 d0 a1
  // b1 ...; the permute puts them back in sample order.
  TB_FN I inOrder(I bytes) noexcept {
    const I order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    return _mm512_maskz_permutexvar_epi32(kAll, order, bytes);
  }
  TB_FN void storeInt8(unsigned char* p, I a, I b, I c, I d) noexcept {
    storeBits(p, inOrder(_mm512_packs_epi16(_mm512_packs_epi32(a, b), _mm512_packs_epi32(c, d))));
  }
  TB_FN void storeUint8(unsigned char* p, I a, I b, I c, I d) noexcept {
    storeBits(p, inOrder(_mm512_packus_epi16(_mm512_packs_epi32(a, b), _mm512_packs_epi32(c, d))));
  }
  // Each lane packs its four samples into its low 12 bytes; the permute
  // joins the lanes into the low 48 bytes, and the store keeps those.
  TB_FN void storeInt24(unsigned char* p, I words) noexcept {
    const I pack = _mm512_maskz_broadcast_i32x4(
        kAll, _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
    const I join = _mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15);
    _mm512_mask_storeu_epi8(p, 0xFFFFFFFFFFFFull,
                            _mm512_maskz_permutexvar_epi32(kAll, join, _mm512_shuffle_epi8(words, pack)));
  }
  TB_FN void storeInt24Wide(unsigned char* p, I words) noexcept { storeInt24(p, words); }
  TB_FN void storeInt32(unsigned char* p, I v) noexcept { storeBits(p, v); }
  TB_FN void storeDoubles(unsigned char* p, F v) noexcept {
    double* d = reinterpret_cast<double*>(p);
    _mm512_storeu_pd(d, _mm512_maskz_cvtps_pd(0xFF, _mm512_maskz_extractf32x8_ps(0xFF, v, 0)));
    _mm512_storeu_pd(d + 8, _mm512_maskz_cvtps_pd(0xFF, _mm512_maskz_extractf32x8_ps(0xFF, v, 1)));
  }
  // The float method of the AVX2 level, with mask registers for its
  // comparisons.
  TB_FN I int32Of(F v, float scale) noexcept {
    const F sign = set1(-0.0f), top = set1(scale), one = set1(1.0f);
    const F f = min(max(mul(_mm512_andnot_ps(sign, v), top), _mm512_setzero_ps()), top);
    const F whole = _mm512_maskz_roundscale_ps(kAll, f, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __mmask16 up = _mm512_cmp_ps_mask(_mm512_sub_ps(f, whole), set1(0.5f), _CMP_GT_OQ);
    const F q = _mm512_or_ps(_mm512_mask_add_ps(whole, up, whole, one), _mm512_and_ps(v, sign));  // +-Q
    const I words = truncate(q);
    return _mm512_mask_sub_epi32(words, _mm512_cmp_ps_mask(q, one, _CMP_GE_OQ), words, _mm512_set1_epi32(1));
  }

  // ---- lane-wise integer extremes ----
  TB_FN I set1I8(int v) noexcept { return _mm512_set1_epi8(static_cast<char>(v)); }
  TB_FN I set1I16(int v) noexcept { return _mm512_set1_epi16(static_cast<short>(v)); }
  TB_FN I set1I32(int32_t v) noexcept { return _mm512_set1_epi32(v); }
  TB_FN I xorBits(I a, I b) noexcept { return _mm512_xor_si512(a, b); }
  TB_FN I minU8(I a, I b) noexcept { return _mm512_min_epu8(a, b); }
  TB_FN I maxU8(I a, I b) noexcept { return _mm512_max_epu8(a, b); }
  TB_FN I minI16(I a, I b) noexcept { return _mm512_min_epi16(a, b); }
  TB_FN I maxI16(I a, I b) noexcept { return _mm512_max_epi16(a, b); }
  TB_FN I minI32(I a, I b) noexcept { return _mm512_maskz_min_epi32(kAll, a, b); }
  TB_FN I maxI32(I a, I b) noexcept { return _mm512_maskz_max_epi32(kAll, a, b); }
#undef TB_FN
};

}  // namespace Aud::SimdX86

#endif
