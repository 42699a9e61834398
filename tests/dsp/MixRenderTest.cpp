#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <tuple>

#include "support/HostReports.h"
#include "support/SimdLevels.h"
#include "tests/dsp/DspSupport.h"
#include "tonebits/dsp/Aud__MixRender.h"

namespace {

namespace MR = Aud::MixRender;
using namespace dsp_test;
using Aud::Simd::eLevel;

const float kInf = std::numeric_limits<float>::infinity(), kNaN = floatOf(0x7FC00000);

// ---------------------------------------------------------------------------
// The rules, one sample at a time, on values as they stood before the call.
// Independent of the library's own reference, so that the reference is
// checked too.

enum class K { Peak, Mul, MulPeak, Ramp, Add, MulAdd, MulAdd2, MulAddPeak, RampAdd };

struct Call {
  K kernel;
  float gainA = 0, gainB = 0;  // gain, or startGain and delta for the ramps
  unsigned numQuads = 0;
  int srcOffset = 0, dstOffset = 0, dstBOffset = 0;  // in floats: 0 ... 3
  enum Alias { kSeparate, kSrcIsDst, kSrcIsDstB } alias = kSeparate;
  float peak = 0;
};

// One destination sample: gain 1 copies or adds the source as it is, gain 0
// (where the kernel has that shortcut) writes +0 or leaves the destination;
// otherwise the product is rounded before it is added.
enum Shortcuts { kNone, kUnity, kUnityAndZero };
float applyGain(float g, float x, float d, bool add, Shortcuts shortcuts) {
  if (shortcuts != kNone && g == 1.0f) return add ? x + d : x;
  if (shortcuts == kUnityAndZero && g == 0.0f) return add ? d : 0.0f;
  const float product = g * x;
  return add ? product + d : product;
}

// The pre-peak kernels fold before any gain; a ramp with delta 0 is the
// constant kernel; a real ramp adds delta serially and takes no shortcut.
void runModel(const Call& c, const float* src0, const float* a0, const float* b0, float* a, float* b,
              float& peak) {
  const std::size_t n = std::size_t(c.numQuads) * 4;
  const K k = c.kernel;
  if (k == K::Peak || k == K::MulAddPeak || (k == K::MulPeak && c.gainA != 0.0f))
    for (std::size_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(src0[i]));  // a NaN never wins
  if (k == K::Peak) return;
  const bool add = k == K::Add || k == K::MulAdd || k == K::MulAdd2 || k == K::MulAddPeak || k == K::RampAdd;
  const bool ramp = (k == K::Ramp || k == K::RampAdd) && c.gainB != 0.0f;
  const Shortcuts shortcuts = ramp ? kNone : k == K::MulAddPeak ? kUnity : kUnityAndZero;
  float g = k == K::Add ? 1.0f : c.gainA;
  for (std::size_t i = 0; i < n; ++i) {
    a[i] = applyGain(g, src0[i], a0[i], add, shortcuts);
    if (k == K::MulAdd2) b[i] = applyGain(c.gainB, src0[i], b0[i], true, kUnityAndZero);
    if (ramp) g = g + c.gainB;
  }
}

void runLibrary(const Call& c, float* src, float* a, float* b, float* peak) {
  const unsigned q = c.numQuads;
  switch (c.kernel) {
    case K::Peak: MR::PeakScan(src, q, peak); break;
    case K::Mul: MR::MultiplyConstant(src, a, q, c.gainA); break;
    case K::MulPeak: MR::MultiplyConstantWithPrePeakScan(src, a, q, c.gainA, peak); break;
    case K::Ramp: MR::MultiplyWithDelta(src, a, q, c.gainA, c.gainB); break;
    case K::Add: MR::Add(src, a, q); break;
    case K::MulAdd: MR::MultiplyConstantAndAdd(src, a, q, c.gainA); break;
    case K::MulAdd2: MR::MultiplyConstantAndAdd2(src, a, b, q, c.gainA, c.gainB); break;
    case K::MulAddPeak: MR::MultiplyConstantAndAddWithPrePeakScan(src, a, q, c.gainA, peak); break;
    case K::RampAdd: MR::MultiplyWithDeltaAndAdd(src, a, q, c.gainA, c.gainB); break;
  }
}

// Three 64-byte aligned regions (source, destinations A and B), each with the
// call's samples at its offset and guard words around them. Two different
// NaNs meeting in one operation may leave either payload, so the data never
// lets that happen: a destination is special only where the source is not,
// and with a NaN gain every NaN in the data is that same NaN.
constexpr uint32_t kGuard = 0x5EA1F00Du;
const uint32_t kSpecials[] = {0x00000000, 0x80000000, 0x7F800000, 0xFF800000, 0x00000001,
                              0x80000001, 0x007FFFFF, 0x807FFFFF, 0x00400000, 0x00800000,
                              0x7F7FFFFF, 0xFF7FFFFF, 0x3F800000, 0xBF800000, 0x7FC00000,
                              0xFFC00000, 0x7F800001, 0xFFBADBAD, 0x7FC12345};

constexpr std::size_t strideFor(std::size_t samples) { return (4 + samples + 16 + 15) / 16 * 16; }
constexpr unsigned kMaxSamples = 1001 * 4;

struct Arena {
  alignas(64) float base[3 * strideFor(kMaxSamples)];
  std::size_t stride = 0;  // floats per region
};

class Data {
 public:
  Data(unsigned maxSamples, uint32_t seed) : rng_(seed) {
    for (unsigned i = 0; i < maxSamples; ++i) {
      const bool srcSpecial = rng_() % 5 == 0;
      v_[0].push_back(srcSpecial ? special() : ordinary());
      for (int r : {1, 2}) v_[r].push_back(!srcSpecial && rng_() % 4 == 0 ? special() : ordinary());
    }
  }

  // Lays the call out in the arena, guard words everywhere else; an
  // in-place destination starts out as source data.
  std::array<float*, 3> fill(Arena& arena, const Call& c) const {
    const bool oneNaN = std::isnan(c.gainA) || std::isnan(c.gainB);
    const std::size_t n = std::size_t(c.numQuads) * 4;
    arena.stride = strideFor(n);
    for (std::size_t w = 0; w < 3 * arena.stride; ++w) arena.base[w] = floatOf(kGuard + uint32_t(w));
    const int from[] = {0, c.alias == Call::kSrcIsDst ? 0 : 1, c.alias == Call::kSrcIsDstB ? 0 : 2};
    const int offsets[] = {c.srcOffset, c.dstOffset, c.dstBOffset};
    float* p[3];
    for (int r = 0; r < 3; ++r) {
      p[r] = arena.base + r * arena.stride + offsets[r];
      for (std::size_t i = 0; i < n; ++i)
        p[r][i] = oneNaN && std::isnan(v_[from[r]][i]) ? kNaN : v_[from[r]][i];
    }
    return {c.alias == Call::kSrcIsDst ? p[1] : c.alias == Call::kSrcIsDstB ? p[2] : p[0], p[1], p[2]};
  }

 private:
  float ordinary() { return float(int32_t(rng_()) | 1) * 0x1p-30f * (rng_() % 8 == 0 ? 100.0f : 1.0f); }
  float special() { return floatOf(kSpecials[rng_() % std::size(kSpecials)]); }
  std::mt19937 rng_;
  std::vector<float> v_[3];
};

// Runs one call at every level against the rules: the whole arena, guards
// included, and the peak, all with memcmp.
void checkCall(const Data& data, const Call& c, Arena& got, Arena& want) {
  float wantPeak = c.peak;
  const std::size_t n = std::size_t(c.numQuads) * 4;
  const auto [ws, wa, wb] = data.fill(want, c);
  const std::vector<float> src0(ws, ws + n), a0(wa, wa + n), b0(wb, wb + n);
  runModel(c, src0.data(), a0.data(), b0.data(), wa, wb, wantPeak);
  tbtest::EveryLevel().run([&](eLevel level) {
    SCOPED_TRACE(testing::Message() << "kernel " << int(c.kernel) << std::hex << " gains " << bitsOf(c.gainA)
                                    << " " << bitsOf(c.gainB) << " peak " << bitsOf(c.peak) << std::dec
                                    << " quads " << c.numQuads << " offsets " << c.srcOffset << c.dstOffset
                                    << c.dstBOffset << " alias " << int(c.alias) << " "
                                    << Aud::Simd::levelName(level));
    float peak = c.peak;
    const auto [src, a, b] = data.fill(got, c);
    runLibrary(c, src, a, b, &peak);
    ASSERT_EQ(std::memcmp(got.base, want.base, 3 * want.stride * sizeof(float)), 0);
    ASSERT_EQ(bitsOf(peak), bitsOf(wantPeak));
  });
}

// Counts that reach every loop of the widest level: 13 quads are two
// 16-lane vectors, one more and a quad.
const unsigned kQuadCounts[] = {0, 1, 2, 3, 7, 13, 64, 1001};
const float kPeaks[] = {0.0f, 0.5f, -1.0f, kNaN, -0.0f, 1e30f, floatOf(0x00000003)};

// Every source offset, each with the destination at the same offset and at
// the next one (the second destination sits one offset below the first);
// aliases only where the offsets agree. The source may be either destination
// of the two-destination kernel.
TEST(MixRenderLevels, EveryKernel) {
  std::vector<std::pair<float, float>> none = {{0.0f, 0.0f}}, constant, ramps, pairs;
  for (float g : {1.0f, 0.0f, -0.0f, kNaN, 0.70710677f, -2.5f, 1e30f, kInf}) constant.push_back({g, 0.0f});
  for (float start : {1.0f, 0.0f, -0.0f, kNaN, -1.3f, 3e38f})  // the last delta overflows the gain
    for (float delta : {0.0f, -0.0f, -3.1e-3f, 3e37f}) ramps.push_back({start, delta});
  for (float gainA : {1.0f, -0.0f, kNaN, 0.5f, -3.25f})
    for (float gainB : {1.0f, -0.0f, kNaN, 0.5f, -3.25f}) pairs.push_back({gainA, gainB});
  const std::pair<K, const std::vector<std::pair<float, float>>*> kernels[] = {
      {K::Peak, &none},        {K::Add, &none},        {K::Mul, &constant},
      {K::MulPeak, &constant}, {K::MulAdd, &constant}, {K::MulAddPeak, &constant},
      {K::Ramp, &ramps},       {K::RampAdd, &ramps},   {K::MulAdd2, &pairs}};
  const Data data(kMaxSamples, 20240611u);
  std::vector<Arena> arenas(2);  // what the library wrote, what the rules want
  unsigned counter = 0;
  for (const auto& [kernel, gains] : kernels)
    for (const auto& [a, b] : *gains)
      for (Call::Alias alias : {Call::kSeparate, Call::kSrcIsDst, Call::kSrcIsDstB})
        for (unsigned quads : kQuadCounts)
          for (int so = 0; so < 4; ++so)
            for (int doff : {so, (so + 1) % 4}) {
              const int dbo = (doff + 3) % 4;
              if ((alias == Call::kSrcIsDstB && (kernel != K::MulAdd2 || so != dbo)) ||
                  (alias == Call::kSrcIsDst && so != doff))
                continue;
              const float peak = kPeaks[(counter++) % std::size(kPeaks)];
              checkCall(data, Call{kernel, a, b, quads, so, doff, dbo, alias, peak}, arenas[0], arenas[1]);
              if (HasFatalFailure()) return;
            }
}

// The fold is strict: zeros of either sign leave an entry of -0.0 as it
// was, which random blocks never show.
TEST(MixRenderLevels, ZerosLeaveANegativeZeroPeak) {
  std::vector<float> src(4 * 29), dst(src.size());  // every loop of the widest level
  for (std::size_t i = 0; i < src.size(); i += 3) src[i] = -0.0f;
  tbtest::EveryLevel().run([&](eLevel level) {
    SCOPED_TRACE(Aud::Simd::levelName(level));
    float p[3] = {-0.0f, -0.0f, -0.0f};
    MR::PeakScan(src.data(), 29, &p[0]);
    MR::MultiplyConstantWithPrePeakScan(src.data(), dst.data(), 29, 0.5f, &p[1]);
    MR::MultiplyConstantAndAddWithPrePeakScan(src.data(), dst.data(), 29, 0.5f, &p[2]);
    for (float v : p) EXPECT_EQ(bitsOf(v), 0x80000000u);
  });
}

// A null buffer used to be dereferenced: it is reported and nothing is
// written.
TEST(MixRender, NullBuffersAreReportedNotTouched) {
  tbtest::HostReports reports;
  float buf[4] = {1, 2, 3, 4};
  float peak = 0.5f;
  MR::PeakScan(nullptr, 1, &peak);
  MR::PeakScan(buf, 1, nullptr);
  MR::MultiplyConstant(nullptr, buf, 1, 2.0f);
  MR::MultiplyConstantAndAdd2(buf, buf, nullptr, 1, 2.0f, 3.0f);
  MR::MultiplyConstantAndAddWithPrePeakScan(buf, buf, 1, 2.0f, nullptr);
  MR::MultiplyWithDeltaAndAdd(buf, nullptr, 1, 2.0f, 1.0f);
  // Not reported: nothing to read or write, or a peak that is not folded.
  MR::PeakScan(nullptr, 0, &peak);
  MR::MultiplyConstantAndAdd2(nullptr, nullptr, nullptr, 0, 2.0f, 3.0f);
  MR::MultiplyConstantWithPrePeakScan(buf, buf + 2, 0, 2.0f, &peak);
  float cleared[4] = {9, 9, 9, 9};
  MR::MultiplyConstantWithPrePeakScan(buf, cleared, 1, -0.0f, nullptr);
  EXPECT_EQ(reports.take().size(), 6u);
  EXPECT_EQ(peak, 0.5f);
  EXPECT_EQ(std::vector<float>(buf, buf + 4), (std::vector<float>{1, 2, 3, 4}));
  for (float v : cleared) EXPECT_EQ(bitsOf(v), 0u);  // +0, not -0
}

TEST(MixRender, FastSineCosine) {
  const float r = floatOf(0x3F3504F3);
  // Phase, sine, cosine.
  const std::tuple<unsigned, float, float> exact[] = {
      {0, 0, 1},       {8192, r, r},   {16384, 1, 0},       {24576, r, -r},     {32768, 0, -1},
      {40960, -r, -r}, {57344, -r, r}, {0xFFFF0000u, 0, 1}, {0x12344000u, 1, 0}};
  for (const auto& [phase, sine, cosine] : exact) {
    float s, c;
    MR::fastSineCosine(s, c, phase);
    EXPECT_EQ(s, sine) << phase;
    EXPECT_EQ(c, cosine) << phase;
  }
  double worst = 0, worstLength = 0;
  for (unsigned p = 0; p < 65536; ++p) {
    float s0, c0;
    MR::fastSineCosine(s0, c0, p);
    const double angle = p * 2 * M_PI / 65536;
    worst = std::max({worst, std::fabs(s0 - std::sin(angle)), std::fabs(c0 - std::cos(angle))});
    worstLength = std::max(worstLength, std::fabs(std::hypot(double(s0), double(c0)) - 1));
  }
  EXPECT_LT(worst, 0.0237);
  EXPECT_GT(worst, 0.023);  // the documented approximation, not a better one
  EXPECT_LT(worstLength, 0.011);
}

}  // namespace
