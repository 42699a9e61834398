#include "tonebits/resampling/Aud__Resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "support/SimdLevels.h"

namespace {

using namespace Aud::Resampling;
using Planar = std::vector<std::vector<float>>;

Ratio ratioOf(uint32_t from, uint32_t to) {
  Ratio r;
  EXPECT_EQ(Aud::Resampling::ratioOf(from, to, r), Aud::sSuccess);
  return r;
}

// 48 kHz x 1000/1001 from 48 kHz, and 44.1 kHz into it (an interpolated
// table: the reduced denominator is too large for one row per phase).
Ratio pullDown() { return Aud::Resampling::ratioOf(Aud::fx1_1001); }
Ratio cdToPulledDown() {
  Ratio r;
  EXPECT_EQ(Aud::Resampling::ratioOf(Aud::SampleRate(Aud::sr44100, Aud::fNone),
                                     Aud::SampleRate(Aud::sr48000, Aud::fx1_1001), r),
            Aud::sSuccess);
  return r;
}

Resampler configured(unsigned channels, Ratio ratio, eQuality quality, double variRange = 1.0,
                     eEngine engine = eDirect) {
  Resampler r;
  EXPECT_EQ(r.configure({channels, ratio, quality, variRange, engine}), Aud::sSuccess);
  return r;
}

const char* nameOf(eEngine e) { return e == eDirect ? "direct" : "two-stage"; }

Planar noise(unsigned channels, std::size_t frames, uint32_t seed, float amplitude = 0.5f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-amplitude, amplitude);
  Planar p(channels, std::vector<float>(frames));
  for (auto& ch : p)
    for (float& v : ch) v = u(rng);
  return p;
}

Planar sines(unsigned channels, std::size_t frames, double cyclesPerFrame) {
  Planar p(channels, std::vector<float>(frames));
  for (unsigned c = 0; c < channels; ++c)
    for (std::size_t i = 0; i < frames; ++i)
      p[c][i] =
          static_cast<float>(0.89 * std::sin(2 * std::numbers::pi * cyclesPerFrame * (c + 1) * double(i)));
  return p;
}

std::vector<const float*> readers(const Planar& p, std::size_t at) {
  std::vector<const float*> v;
  for (const auto& ch : p) v.push_back(ch.data() + at);
  return v;
}

// Runs a whole stream through r, taking input in blocks from inSizes and
// offering output room from outSizes (both cycled), then flushing.
Planar stream(Resampler& r, const Planar& in, const std::vector<std::size_t>& inSizes,
              const std::vector<std::size_t>& outSizes) {
  const std::size_t frames = in[0].size();
  Planar out(in.size());
  Planar room(in.size(), std::vector<float>(*std::max_element(outSizes.begin(), outSizes.end()) + 1));
  std::vector<float*> outs;
  for (auto& ch : room) outs.push_back(ch.data());
  std::size_t at = 0, turn = 0;
  auto collect = [&](const Planar& block, std::size_t n) {
    for (std::size_t c = 0; c < in.size(); ++c)
      out[c].insert(out[c].end(), block[c].begin(), block[c].begin() + n);
  };
  for (bool ending = false;; ++turn) {
    const std::size_t want = std::min(inSizes[turn % inSizes.size()], frames - at);
    const std::size_t cap = outSizes[turn % outSizes.size()];
    if (!ending) {
      const auto ins = readers(in, at);
      const Aud::Resampling::Result res = r.process(ins.data(), want, outs.data(), cap);
      at += res.consumed;
      collect(room, res.produced);
      ending = at == frames && res.produced < cap;
    } else {
      const Aud::Resampling::Result res = r.flush(outs.data(), cap);
      collect(room, res.produced);
      if (res.produced < cap) break;
    }
  }
  return out;
}

Planar wholeStream(Resampler& r, const Planar& in) {
  return stream(r, in, {in[0].size() + 1}, {std::size_t(1) << 22});
}

// The resampler's rule computed directly in long double: the documented
// Kaiser-windowed sinc at each output's exact time. It takes taps, beta and
// cutoff from the resampler, so it checks the arithmetic; the measured
// response below checks the design.
long double besselI0(long double x) {
  long double term = 1, sum = 1;
  for (int k = 1; k < 400 && term > sum * 1e-22L; ++k) {
    term *= (x * x / 4) / (static_cast<long double>(k) * k);
    sum += term;
  }
  return sum;
}

std::vector<double> reference(const std::vector<float>& x, Ratio ratio, const Aud::Resampling::Design& d) {
  const long double half = d.taps / 2.0L, i0beta = besselI0(d.beta), fc = d.cutoff;
  const uint64_t count = Aud::Resampling::outputFrames(x.size(), ratio);
  std::vector<double> y(count);
  for (uint64_t n = 0; n < count; ++n) {
    const uint64_t whole = n * ratio.den / ratio.num, part = n * ratio.den % ratio.num;
    const long double t = whole + static_cast<long double>(part) / ratio.num;
    long double sum = 0;
    const auto first = static_cast<int64_t>(whole) - static_cast<int64_t>(half) + 1;
    for (int64_t k = std::max<int64_t>(first, 0); k < first + int64_t(d.taps) && k < int64_t(x.size()); ++k) {
      const long double u = k - t;
      if (std::fabs(u) >= half) continue;
      const long double r = u / half;
      const long double w = besselI0(d.beta * std::sqrt(1 - r * r)) / i0beta;
      const long double a = 2 * fc * u * std::numbers::pi_v<long double>;
      sum += x[k] * 2 * fc * (a == 0 ? 1 : std::sin(a) / a) * w;
    }
    y[n] = static_cast<double>(sum);
  }
  return y;
}

template <class T>
double errorDb(const std::vector<float>& got, const std::vector<T>& want) {
  double e = 0, s = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    e += (got[i] - double(want[i])) * (got[i] - double(want[i]));
    s += double(want[i]) * want[i];
  }
  return 10 * std::log10(e / s);
}

// A noise channel and a sine channel.
Planar noiseAndSine(std::size_t frames) {
  Planar in = noise(1, frames, 7);
  in.push_back(sines(1, frames, 997.0 / 44100)[0]);
  return in;
}

struct ReferenceCase {
  const char* name;
  Ratio ratio;
  eQuality quality;
  double limitDb, variRange = 1.0;
  // A low tone, where interpolated rows are all but exact and the float
  // table's own rounding shows; 0: limitDb.
  double sineLimitDb = 0.0;
};

TEST(Resampler, MatchesTheDirectRuleInLongDouble) {
  const ReferenceCase cases[] = {
      {"44.1 -> 48 mastering", ratioOf(44100, 48000), eMastering, -140},
      {"48 -> 44.1 mastering", ratioOf(48000, 44100), eMastering, -140},
      {"96 -> 48 mastering", ratioOf(96000, 48000), eMastering, -140},
      {"48 -> 48 x 1000/1001 mastering", pullDown(), eMastering, -140},
      {"44.1 -> 48 / 1.001 mastering, interpolated", cdToPulledDown(), eMastering, -125, 1.0, -146},
      {"44.1 -> 48 fast", ratioOf(44100, 48000), eFast, -135}};
  for (const ReferenceCase& c : cases) {
    const Planar in = noiseAndSine(3000);
    Resampler r = configured(2, c.ratio, c.quality);
    const Planar out = wholeStream(r, in);
    for (std::size_t ch = 0; ch < 2; ++ch) {
      const std::vector<double> want = reference(in[ch], c.ratio, r.design());
      ASSERT_EQ(out[ch].size(), want.size()) << c.name;
      const double limit = ch == 1 && c.sineLimitDb != 0.0 ? c.sineLimitDb : c.limitDb;
      EXPECT_LT(errorDb(out[ch], want), limit) << c.name << (ch ? ", sine" : ", noise");
    }
  }
}

// The two-stage engine's combined filter differs from the direct one only
// where both reject, and where the direct filter's transition meets the
// second stage's passband edge; over a whole stream, start and end and
// several of the first stage's blocks, the two agree far below the
// documented figures, so the two-stage engine's timing, its alignment and
// its end are the direct engine's. Interpolated rows add their own error.
// Vari-speed glides from the nominal ratio to another at the start: the
// same steps and glide, so the same outputs.
TEST(Resampler, TwoStageAgreesWithTheDirectEngine) {
  const ReferenceCase cases[] = {
      {"44.1 -> 48 mastering", ratioOf(44100, 48000), eMastering, -155},
      {"48 -> 44.1 mastering", ratioOf(48000, 44100), eMastering, -155},
      {"96 -> 44.1 mastering, factor 1", ratioOf(96000, 44100), eMastering, -155},
      {"44.1 -> 48 / 1.001 mastering, interpolated", cdToPulledDown(), eMastering, -125},
      {"44.1 -> 48 fast", ratioOf(44100, 48000), eFast, -105},
      {"vari-speed fast", ratioOf(44100, 48000), eFast, -90, 1.5},
      {"vari-speed mastering", ratioOf(44100, 48000), eMastering, -120, 1.5}};
  for (const ReferenceCase& c : cases) {
    const Planar in = noiseAndSine(20000);
    Resampler direct = configured(2, c.ratio, c.quality, c.variRange);
    Resampler twoStage = configured(2, c.ratio, c.quality, c.variRange, eTwoStage);
    for (Resampler* r : {&direct, &twoStage})
      ASSERT_EQ(c.variRange > 1.0 ? r->setRatio(1.3) : Aud::sSuccess, Aud::sSuccess);
    const Planar want = wholeStream(direct, in), got = stream(twoStage, in, {4000, 333}, {5000});
    for (std::size_t ch = 0; ch < 2; ++ch) {
      ASSERT_EQ(got[ch].size(), want[ch].size()) << c.name;
      EXPECT_LT(errorDb(got[ch], want[ch]), c.limitDb) << c.name << (ch ? ", sine" : ", noise");
    }
  }
}

// Output n is written once the input reaches floor(t(n)) + latency():
// exactly then for the direct engine, by then for the two-stage one, whose
// first stage works in blocks.
TEST(Resampler, OutputsAreWrittenWithinTheLatency) {
  const Ratio ratios[] = {ratioOf(44100, 48000), ratioOf(96000, 44100), cdToPulledDown()};
  for (eEngine engine : {eDirect, eTwoStage}) {
    for (const Ratio& ratio : ratios) {
      Resampler probe = configured(1, ratio, eMastering, 1.0, engine);
      const std::size_t latency = probe.latency();
      for (std::size_t given = latency; given < 3 * latency + 5000; given += 997) {
        const Planar in = noise(1, given, 1);
        std::vector<float> room(Aud::Resampling::outputFrames(given, ratio) + 1);
        const auto ins = readers(in, 0);
        float* outs[] = {room.data()};
        Resampler fresh = configured(1, ratio, eMastering, 1.0, engine);
        const std::size_t produced = fresh.process(ins.data(), given, outs, room.size()).produced;
        const uint64_t needed = Aud::Resampling::outputFrames(given - latency, ratio);
        const std::string where = std::to_string(ratio.num) + "/" + std::to_string(ratio.den) + " after " +
                                  std::to_string(given) + ", " + nameOf(engine);
        if (engine == eDirect)
          EXPECT_EQ(produced, needed) << where;
        else
          EXPECT_GE(produced, needed) << where;
      }
    }
  }
}

// The measured response against the documented figures, whatever the
// design: the gain of a tone at its own frequency, and each image and alias
// of it the output can hold. Flat is taken as within the rejection's figure
// of unity, as a windowed sinc's ripple is alike in both bands.
// The component of y at f cycles per output frame, over kWindow frames from
// first on, as a complex amplitude (A cos(2 pi f m + phi) reads A e^(i phi)):
// a DFT in long double under a Kaiser window whose sidelobes lie below
// -200 dB, so a component 150 dB down is read beside one at full scale.
constexpr std::size_t kWindow = 8192;
std::complex<long double> componentAt(const std::vector<float>& y, std::size_t first, long double f) {
  static const std::vector<long double> window = [] {
    constexpr long double kBeta = 30;
    std::vector<long double> w(kWindow);
    for (std::size_t j = 0; j < kWindow; ++j) {
      const long double r = 2.0L * j / (kWindow - 1) - 1;
      w[j] = besselI0(kBeta * std::sqrt(1 - r * r));
    }
    return w;
  }();
  std::complex<long double> sum = 0;
  long double weights = 0;
  for (std::size_t j = 0; j < kWindow; ++j) {
    const long double a = 2 * std::numbers::pi_v<long double> * f * static_cast<long double>(first + j);
    sum += window[j] * y[first + j] * std::complex<long double>(std::cos(a), -std::sin(a));
    weights += window[j];
  }
  return sum * 2.0L / weights;
}

TEST(Resampler, ResponseMeetsTheDocumentedFigures) {
  const std::pair<const char*, Ratio> ratios[] = {{"44.1 -> 48", ratioOf(44100, 48000)},
                                                  {"48 -> 44.1", ratioOf(48000, 44100)},
                                                  {"96 -> 48", ratioOf(96000, 48000)}};
  // Tones as fractions of the lower Nyquist frequency: the passband, the
  // transition (whose images an upsampler must reject) and the stopband.
  const double tones[] = {0.02, 0.25, 0.5, 0.7, 0.8, 0.91, 0.95, 0.98, 1.0, 1.02, 1.05, 1.1, 1.3, 1.6, 1.9};
  constexpr std::size_t kFirst = 2048;  // outputs clear of the stream's start
  constexpr long double kAmplitude = 0.5;
  for (eEngine engine : {eDirect, eTwoStage})
    for (eQuality q : {eFast, eMastering}) {
      // The passband's edge as a fraction of the lower Nyquist frequency, and
      // the rejection from 1.0 of it on.
      const double passEdge = q == eFast ? 0.80 : 0.91, rejectionDb = q == eFast ? 96 : 150;
      for (const auto& [name, ratio] : ratios) {
        const long double outPerIn = static_cast<long double>(ratio.num) / ratio.den;
        const long double nyquist = 0.5L * std::min(1.0L, outPerIn);  // cycles per input frame
        double worstPass = 0, worstStop = -INFINITY;
        for (double x : tones) {
          const long double f = x * nyquist;
          if (f > 0.5L) continue;
          std::vector<float> tone(static_cast<std::size_t>((kFirst + kWindow) / outPerIn) + 2048);
          for (std::size_t k = 0; k < tone.size(); ++k)
            tone[k] = static_cast<float>(kAmplitude * std::cos(2 * std::numbers::pi_v<long double> * f * k));
          Resampler r = configured(1, ratio, q, 1.0, engine);
          const std::vector<float> out = stream(r, {tone}, {tone.size() + 1}, {std::size_t(1) << 15})[0];
          // The tone and its first image, f and 1 - f cycles per input frame,
          // at their frequencies in the output, folded into [0, 0.5]. An image
          // that lands on the tone, or near 0 or 0.5 where a component meets
          // its own mirror, cannot be told apart.
          const auto folded = [&](long double nu) {
            const long double at = std::fmod(nu / outPerIn, 1.0L);
            return std::min(at, 1 - at);
          };
          for (long double nu : {f, 1 - f}) {
            const long double at = folded(nu);
            const std::complex<long double> c = componentAt(out, kFirst, at) / kAmplitude;
            if (nu <= passEdge * nyquist) {
              worstPass = std::max(worstPass, double(std::abs(c - 1.0L)));
            } else if (nu >= nyquist && at > 0.002L && at < 0.498L &&
                       (nu == f || f >= nyquist || std::fabs(at - folded(f)) > 0.002L)) {
              worstStop = std::max(worstStop, double(20 * std::log10(std::abs(c))));
            }
          }
        }
        const std::string where =
            std::string(name) + (q == eFast ? " fast " : " mastering ") + nameOf(engine);
        EXPECT_LT(worstPass, std::pow(10.0, -rejectionDb / 20)) << where;
        EXPECT_LT(worstStop, -rejectionDb) << where;
      }
    }
}

struct SplitCase {
  const char* name;
  Ratio ratio;
  eQuality quality;
  double variRange;
  eEngine engine = eDirect;
};

// The two-stage cases: a factor of 2 and exact rows, a factor of 1, the
// interpolated rows of a pull-down, and a large step up.
const SplitCase kSplits[] = {
    {"44.1 -> 48 mastering", ratioOf(44100, 48000), eMastering, 1.0},
    {"96 -> 44.1 fast", ratioOf(96000, 44100), eFast, 1.0},
    {"pull-down mastering", pullDown(), eMastering, 1.0},
    {"11.025 -> 96 fast", ratioOf(11025, 96000), eFast, 1.0},
    {"vari-speed mastering", ratioOf(48000, 48000), eMastering, 2.0},
    {"vari-speed fast", ratioOf(44100, 48000), eFast, 1.5},
    {"44.1 -> 48 mastering, two-stage", ratioOf(44100, 48000), eMastering, 1.0, eTwoStage},
    {"96 -> 44.1 mastering, two-stage", ratioOf(96000, 44100), eMastering, 1.0, eTwoStage},
    {"44.1 -> 48 / 1.001 mastering, two-stage", cdToPulledDown(), eMastering, 1.0, eTwoStage},
    {"11.025 -> 96 fast, two-stage", ratioOf(11025, 96000), eFast, 1.0, eTwoStage},
    {"vari-speed mastering, two-stage", ratioOf(48000, 48000), eMastering, 2.0, eTwoStage},
    {"vari-speed fast, two-stage, factor 1", ratioOf(48000, 22050), eFast, 1.05, eTwoStage}};

TEST(Resampler, AnyBlockSizesGiveTheBitsOfOneCall) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::size_t> size(0, 700);
  std::vector<std::size_t> inSizes(97), outSizes(89);
  for (auto& s : inSizes) s = size(rng);
  for (auto& s : outSizes) s = size(rng);
  outSizes[3] = 1;  // one frame of room at a time, too
  for (const SplitCase& c : kSplits) {
    const Planar in = noise(3, 9000, 3);
    Resampler one = configured(3, c.ratio, c.quality, c.variRange, c.engine);
    Resampler split = configured(3, c.ratio, c.quality, c.variRange, c.engine);
    const Planar a = wholeStream(one, in);
    const Planar b = stream(split, in, inSizes, outSizes);
    for (std::size_t ch = 0; ch < 3; ++ch) {
      ASSERT_EQ(a[ch].size(), b[ch].size()) << c.name;
      EXPECT_EQ(std::memcmp(a[ch].data(), b[ch].data(), a[ch].size() * sizeof(float)), 0) << c.name;
    }
    // reset() starts the same stream again.
    split.reset();
    EXPECT_EQ(wholeStream(split, in)[0], a[0]) << c.name << ", after reset";
  }
}

TEST(Resampler, OutputLengthIsTheCeilingOfInputTimesRatio) {
  // The last with terms near 2^64: the time's fraction must not overflow.
  const Ratio ratios[] = {
      ratioOf(44100, 48000),    ratioOf(48000, 44100), ratioOf(96000, 48000),       pullDown(),
      ratioOf(8000 * 2, 96000), cdToPulledDown(),      {UINT64_MAX, UINT64_MAX - 1}};
  const std::size_t lengths[] = {0, 1, 2, 147, 160, 4097};
  for (eEngine engine : {eDirect, eTwoStage}) {
    for (const Ratio& ratio : ratios) {
      // Twice the denominator no longer fits the two-stage engine's terms.
      if (engine == eTwoStage && ratio.den > UINT64_MAX / 2) continue;
      for (std::size_t n : lengths) {
        Resampler r = configured(1, ratio, eFast, 1.0, engine);
        const Planar out = stream(r, noise(1, n, 5), {n + 1}, {31});
        EXPECT_EQ(out[0].size(), Aud::Resampling::outputFrames(n, ratio))
            << ratio.num << "/" << ratio.den << " of " << n << " frames, " << nameOf(engine);
      }
    }
  }
  EXPECT_EQ(Aud::Resampling::outputFrames(441, ratioOf(44100, 48000)), 480u);
  EXPECT_EQ(Aud::Resampling::outputFrames(442, ratioOf(44100, 48000)), 482u);  // 481.09 up
}

// Specials for the differential test: one NaN with the bits the CPU makes
// itself (0 x inf), so which NaN survives a sum cannot differ.
std::vector<float> specials() {
  constexpr float kInf = std::numeric_limits<float>::infinity(),
                  kTiny = std::numeric_limits<float>::denorm_min();
  return {std::bit_cast<float>(0xFFC00000u), kInf, -kInf, kTiny, -kTiny, -0.0f, 1e-38f};
}

// Channels go through the loops in blocks of up to four, so the counts
// cover every block size; past four, interpolated rows are made once for
// all blocks.
TEST(Resampler, EveryLevelGivesTheScalarBits) {
  for (const SplitCase& c : kSplits) {
    for (unsigned channels : {1u, 2u, 7u}) {
      Planar in = noise(channels, 3000, 9);
      for (float& v : in[0]) v = v * 1e-36f;  // denormal products and sums
      const std::vector<float> salt = specials();
      for (std::size_t i = 0; i < salt.size(); ++i) in.back()[600 + 300 * i] = salt[i];
      Planar scalar;
      tbtest::EveryLevel levels;
      levels.run([&](Aud::Simd::eLevel level) {
        Resampler r = configured(channels, c.ratio, c.quality, c.variRange, c.engine);
        if (c.variRange > 1.0) r.setRatio(1.37);
        const Planar got = stream(r, in, {1000, 17}, {733});
        if (level == Aud::Simd::eScalar) scalar = got;
        for (std::size_t ch = 0; ch < channels; ++ch) {
          const std::string where = std::string(c.name) + ", channel " + std::to_string(ch) + " of " +
                                    std::to_string(channels) + " at " + Aud::Simd::levelName(level);
          ASSERT_EQ(got[ch].size(), scalar[ch].size()) << where;
          EXPECT_EQ(std::memcmp(got[ch].data(), scalar[ch].data(), got[ch].size() * sizeof(float)), 0)
              << where;
        }
      });
    }
  }
}

// A vari-speed sweep over a tone: the output may never step by more than
// the fastest tone it can hold moves in one frame.
TEST(Resampler, ARatioSweepHasNoDiscontinuity) {
  for (eEngine engine : {eDirect, eTwoStage})
    for (eQuality q : {eFast, eMastering}) {
      Resampler r = configured(1, ratioOf(48000, 48000), q, 2.0, engine);
      const double cycles = 1000.0 / 48000;
      const Planar in = sines(1, 48000, cycles);
      std::vector<float> out, block(4096);
      float* outs[] = {block.data()};
      std::size_t at = 0;
      for (int turn = 0; at < in[0].size(); ++turn) {
        const double ratio = 1.0 + 0.45 * std::sin(turn * 0.05);  // 0.55 to 1.45
        ASSERT_EQ(r.setRatio(ratio), Aud::sSuccess);
        const float* ins[] = {in[0].data() + at};
        const auto res = r.process(ins, std::min<std::size_t>(64, in[0].size() - at), outs, block.size());
        at += res.consumed;
        out.insert(out.end(), block.begin(), block.begin() + res.produced);
      }
      // A sine of amplitude 0.89 at up to w = 2 pi cycles / 0.55 per output
      // frame bends by at most 0.89 w^2 from one frame to the next; a jump in
      // time of a fraction of a frame bends it far more.
      const double w = 2 * std::numbers::pi * cycles / 0.55;
      const double bound = 0.89 * w * w * 1.05;
      double worst = 0;
      for (std::size_t i = 200; i + 2 < out.size(); ++i)
        worst = std::max(worst, std::fabs(double(out[i + 2]) - 2.0 * out[i + 1] + out[i]));
      EXPECT_LT(worst, bound) << (q == eFast ? "fast " : "mastering ") << nameOf(engine);
      EXPECT_GT(worst, bound * 0.5) << "the tone went through, " << nameOf(engine);
    }
}

// A ramp's output is the time each output stands at. After setRatio the
// step between outputs moves linearly from the old 1 / ratio to the new one
// over 1024 output frames, and then holds; ratio() reads the glide's point.
// reset(ratio) starts a stream stepping at ratio from its first output.
TEST(Resampler, ANewRatioGlidesOver1024OutputsAndAResetAtARatioStepsAtItAtOnce) {
  constexpr double kSlope = 0x1p-12;  // per input frame: exact in float
  std::vector<float> ramp(8192);
  for (std::size_t k = 0; k < ramp.size(); ++k) ramp[k] = static_cast<float>(k * kSlope);
  for (eEngine engine : {eDirect, eTwoStage})
    for (eQuality q : {eFast, eMastering}) {
      const std::string where = std::string(q == eFast ? "fast " : "mastering ") + nameOf(engine);
      Resampler r = configured(1, {1, 1}, q, 2.0, engine);
      EXPECT_EQ(r.ratio(), 1.0) << where;
      std::vector<float> out(5000);
      const float* in[] = {ramp.data()};
      float* to[] = {out.data()};
      std::size_t consumed = 0;
      for (const std::size_t n : {2000, 512, 2488}) {  // at the nominal step of 1, then half the glide
        const auto res = r.process(in, ramp.size() - consumed, to, n);
        ASSERT_EQ(res.produced, n) << where;
        in[0] += res.consumed, to[0] += n, consumed += res.consumed;
        if (n == 2000) {
          ASSERT_EQ(r.setRatio(2.0), Aud::sSuccess);
        } else if (n == 512) {
          EXPECT_NEAR(1.0 / r.ratio(), 0.75, 1e-3) << where;
        }
      }
      // Each step taken at its mid-point: whether the first step after the
      // change has already moved is left open, a quarter frame in all.
      double t = 2000;
      for (std::size_t n = 2000; n < out.size(); ++n) {
        if (n % 50 == 0) {
          EXPECT_NEAR(out[n] / kSlope, t, 0.3) << "output " << n << ", " << where;
        }
        t += n < 3024 ? 1.0 - 0.5 * (double(n - 2000) + 0.5) / 1024 : 0.5;
      }
      EXPECT_NEAR((out[4999] - out[3999]) / kSlope, 500.0, 0.02) << "the new step, " << where;
      const double reached = r.ratio();
      EXPECT_EQ(r.reset(2.5), Aud::sOutOfRange) << where;
      EXPECT_EQ(r.ratio(), reached) << where << ": a refused ratio changes nothing";
      ASSERT_EQ(r.reset(1.5), Aud::sSuccess) << where;
      EXPECT_NEAR(r.ratio(), 1.5, 1e-9) << where;
      in[0] = ramp.data(), to[0] = out.data();
      ASSERT_EQ(r.process(in, ramp.size(), to, 4000).produced, 4000u) << where;
      // Past the ramp's start, where the zeros before it are under the filter.
      for (std::size_t n = 600; n < 4000; n += 50)
        ASSERT_NEAR(out[n] / kSlope, double(n) / 1.5, 0.1) << where << ", output " << n;
    }
  Resampler fixed = configured(1, ratioOf(44100, 48000), eMastering);
  EXPECT_EQ(fixed.reset(1.0), Aud::sInvalid);
  EXPECT_EQ(fixed.ratio(), 160.0 / 147.0);
  EXPECT_EQ(Resampler().ratio(), 0.0);
}

TEST(Resampler, BadConfigurationsAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr uint64_t kTop = UINT64_MAX;
  constexpr Aud::eStatus kOk = Aud::sSuccess, kBad = Aud::sInvalid, kRange = Aud::sOutOfRange;
  // What is asked, channels, ratio, quality, vari-speed range, the status wanted, engine.
  const std::tuple<const char*, unsigned, Ratio, int, double, Aud::eStatus, int> cases[] = {
      {"no channels", 0, {1, 1}, eFast, 1.0, Aud::sInvalidChannelNumber, eDirect},
      {"1025 channels", 1025, {1, 1}, eFast, 1.0, Aud::sInvalidChannelNumber, eDirect},
      {"ratio 0", 1, {0, 1}, eFast, 1.0, kBad, eDirect},
      {"denominator 0", 1, {1, 0}, eFast, 1.0, kBad, eDirect},
      {"unknown quality", 1, {1, 1}, 7, 1.0, kBad, eDirect},
      {"ratio 65", 1, {65, 1}, eFast, 1.0, kRange, eDirect},
      {"ratio 1/65", 1, {1, 65}, eFast, 1.0, kRange, eDirect},
      {"vari-speed NaN", 1, {1, 1}, eFast, nan, kRange, eDirect},
      {"vari-speed below 1", 1, {1, 1}, eFast, 0.5, kRange, eDirect},
      {"vari-speed above 4", 1, {1, 1}, eFast, 4.5, kRange, eDirect},
      {"vari-speed of 4", 1, {1, 1}, eFast, 4.0, kOk, eDirect},
      {"vari-speed past 64", 1, {40, 1}, eFast, 2.0, kRange, eDirect},
      {"largest ratio", 2, {64, 1}, eFast, 1.0, kOk, eDirect},
      {"unknown engine", 1, {1, 1}, eFast, 1.0, kBad, 2},
      {"two-stage vari-speed", 1, {1, 1}, eFast, 1.5, kOk, eTwoStage},
      {"two-stage vari-speed, terms past 2^64", 1, {kTop, kTop - 1}, eFast, 1.5, kOk, eTwoStage},
      {"two-stage past 2^64", 1, {kTop, kTop - 1}, eFast, 1.0, kRange, eTwoStage},
      {"two-stage, largest ratios", 2, {64, 1}, eMastering, 1.0, kOk, eTwoStage},
      {"two-stage, smallest", 2, {1, 64}, eMastering, 1.0, kOk, eTwoStage}};
  for (const auto& [name, channels, ratio, quality, variRange, status, engine] : cases) {
    Resampler r = configured(1, {1, 1}, eFast);
    EXPECT_EQ(r.configure({channels, ratio, eQuality(quality), variRange, eEngine(engine)}), status) << name;
    EXPECT_EQ(r.configured(), status == kOk) << name;
  }
}

TEST(Resampler, BadRatiosAreRefusedAndKept) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Resampler fixed = configured(1, {1, 1}, eFast);
  EXPECT_EQ(fixed.setRatio(1.0), Aud::sInvalid) << "fixed ratio";
  Resampler vari = configured(1, {1, 1}, eFast, 2.0);
  const std::pair<double, Aud::eStatus> cases[] = {
      {nan, Aud::sOutOfRange},  {0.0, Aud::sOutOfRange}, {-1.0, Aud::sOutOfRange}, {2.01, Aud::sOutOfRange},
      {0.49, Aud::sOutOfRange}, {2.0, Aud::sSuccess},    {0.5, Aud::sSuccess}};
  for (const auto& [ratio, status] : cases) EXPECT_EQ(vari.setRatio(ratio), status) << ratio;
  // Both ends of the widest range are in it.
  Resampler widest = configured(1, {160, 147}, eFast, 4.0);
  for (double end : {160.0 / 147 / 4, 160.0 / 147 * 4}) {
    EXPECT_EQ(widest.setRatio(end), Aud::sSuccess) << end;
    EXPECT_EQ(widest.setRatio(end < 1 ? std::nextafter(end, 0.0) : std::nextafter(end, 64.0)),
              Aud::sOutOfRange)
        << end;
  }

  Ratio out{3, 4};
  for (double r : {nan, 0.0, -2.0, 65.0, 1.0 / 65})
    EXPECT_EQ(Aud::Resampling::ratioFromReal(r, out), Aud::sOutOfRange) << r;
  EXPECT_EQ(Aud::Resampling::ratioOf(0u, 48000u, out), Aud::sInvalidSampleRate);
  EXPECT_EQ(Aud::Resampling::ratioFromReal(1.5, out), Aud::sSuccess);
  EXPECT_EQ(std::make_pair(out.num, out.den), std::make_pair(uint64_t(3), uint64_t(2)));
}

TEST(Resampler, RatiosOfRatesAndFactorsAreExact) {
  Ratio film;
  EXPECT_EQ(Aud::Resampling::ratioOf(Aud::SampleRate(Aud::sr48000, Aud::fx24_25 | Aud::fx1001),
                                     Aud::SampleRate(Aud::sr44100, Aud::fx2), film),
            Aud::sSuccess);
  const std::tuple<const char*, Ratio, uint64_t, uint64_t> cases[] = {
      {"44.1 to 48", ratioOf(44100, 48000), 160, 147},
      {"pull-down", Aud::Resampling::ratioOf(Aud::fx1_1001), 1000, 1001},
      {"both of a pair", Aud::Resampling::ratioOf(Aud::fx1001 | Aud::fx1_1001), 1, 1},
      {"24/25 then 2", Aud::Resampling::ratioOf(Aud::fx24_25 | Aud::fx2), 48, 25},
      {"48 x 0.96 x 1.001 to 88.2", film, 4375, 2288},
      {"44.1 to 48 / 1.001", cdToPulledDown(), 160000, 147147}};
  for (const auto& [name, got, num, den] : cases)
    EXPECT_EQ(std::make_pair(got.num, got.den), std::make_pair(num, den)) << name;
}

}  // namespace
