#include "tonebits/metering/Aud__SamplePeak.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "tonebits/foundation/Aud__SampleConversion.h"
#include "tonebits/foundation/Aud__Simd.h"
#include "tonebits/metering/Aud__SamplePeak_internal.h"

namespace Aud::Private {

namespace PeakScan {

namespace {

using ToFloatFn = float (*)(const unsigned char*) noexcept;

// ---- the reference: the rule, sample by sample ----

template <ToFloatFn Rule, unsigned Bytes>
float peakLoop(const unsigned char* s, std::size_t n, float peak = 0.0f) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    const float a = std::fabs(Rule(s + i * Bytes));
    if (a > peak) peak = a;
  }
  return peak;
}

float peakReference(int type, const unsigned char* s, std::size_t n) noexcept {
  using namespace SampleRules;
  switch (type) {
    case kSampleTypeFloat:
    case kSampleTypeFloatUnclamped: return peakLoop<float32ToFloat, 4>(s, n);
    case kSampleTypeInt16: return peakLoop<int16ToFloat, 2>(s, n);
    case kSampleTypeInt24: return peakLoop<int24ToFloat, 3>(s, n);
    case kSampleTypeInt8: return peakLoop<int8ToFloat, 1>(s, n);
    case kSampleTypeUInt8: return peakLoop<uint8ToFloat, 1>(s, n);
    case kSampleTypeInt24In32: return peakLoop<int24in32ToFloat, 4>(s, n);
    case kSampleTypeInt32: return peakLoop<int32ToFloat, 4>(s, n);
    case kSampleTypeDouble: return peakLoop<doubleToFloat, 8>(s, n);
    default: return 0.0f;
  }
}

template <int32_t (*Load)(const unsigned char*) noexcept, unsigned Bytes>
Range rangeLoop(const unsigned char* s, std::size_t n, Range r) noexcept {
  for (std::size_t i = 0; i < n; ++i) r.add(Load(s + i * Bytes));
  return r;
}
inline int32_t loadInt8(const unsigned char* p) noexcept { return int8_t(p[0]); }
inline int32_t loadOffset8(const unsigned char* p) noexcept { return int32_t(p[0]) - 128; }

}  // namespace

// Each integer rule is odd-symmetric and non-decreasing in the magnitude
// (type 6 in |v + 0.5|), so the largest decoded magnitude is that of the
// extreme farther from zero.
float magnitudeOf(int type, Range r) noexcept {
  switch (type) {
    case kSampleTypeInt16: return float(std::max(r.hi, -r.lo)) * 0x1p-15f;
    case kSampleTypeInt24:
    case kSampleTypeInt24In32: return float(std::max(r.hi, -r.lo)) * 0x1p-23f;
    case kSampleTypeInt8:
    case kSampleTypeUInt8: return float(std::max(r.hi, -r.lo)) * 0x1p-7f;
    case kSampleTypeInt32: {
      const int64_t twice = std::max(2 * int64_t(r.hi) + 1, -(2 * int64_t(r.lo) + 1));  // 2|v + 0.5|
      return float(double(twice) * 0.5 / 2147483647.5);
    }
    default: return 0.0f;
  }
}

Range rangeTail(int type, const unsigned char* s, std::size_t n, Range r) noexcept {
  using namespace SampleRules;
  switch (type) {
    case kSampleTypeInt16: return rangeLoop<loadLE16, 2>(s, n, r);
    case kSampleTypeInt24: return rangeLoop<loadLE24, 3>(s, n, r);
    case kSampleTypeInt8: return rangeLoop<loadInt8, 1>(s, n, r);
    case kSampleTypeUInt8: return rangeLoop<loadOffset8, 1>(s, n, r);
    case kSampleTypeInt24In32: return rangeLoop<loadLE24, 4>(s, n, r);
    case kSampleTypeInt32: return rangeLoop<loadLE32, 4>(s, n, r);
    default: return r;
  }
}

float floatTail(int type, const unsigned char* s, std::size_t n, float peak) noexcept {
  using namespace SampleRules;
  return type == kSampleTypeDouble ? peakLoop<doubleToFloat, 8>(s, n, peak)
                                   : peakLoop<float32ToFloat, 4>(s, n, peak);
}

}  // namespace PeakScan

float samplePeak(int sampleType, const unsigned char* samples, std::size_t count) noexcept {
  if (bytesPerSampleOfType(sampleType) == 0 || count == 0 || !samples) return 0.0f;
  using namespace PeakScan;
  return Simd::choose<PeakFn>(peakReference, sse2Peak, avx2Peak, avx512Peak)(sampleType, samples, count);
}

}  // namespace Aud::Private
