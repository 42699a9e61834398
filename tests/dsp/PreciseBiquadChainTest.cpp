#include <gtest/gtest.h>

#include "host/Exception.h"
#include "tests/dsp/DspSupport.h"
#include "tests/support/HostReports.h"
#include "tests/support/SimdLevels.h"
#include "tonebits/dsp/Aud__PreciseBiquadChain.h"

namespace Aud::Filter {

// The double history, which the float output shows only once a difference
// grows to half a float step. NaNs read as one value: which NaN an operation
// keeps is left to the order of its operands.
struct PreciseBiquadChainAccess {
  static std::vector<double> history(const PreciseBiquadChain& c) {
    std::vector<double> h(c.history.begin(), c.history.end());
    for (double& v : h) v = std::isnan(v) ? std::bit_cast<double>(0x7FF8000000000000ull) : v;
    return h;
  }
};

}  // namespace Aud::Filter

namespace {

using namespace dsp_test;
using Aud::Filter::PreciseBiquadChain;
using Band = PreciseBiquadChain::Band;

// Direct form I in T, coefficients over a0 in T, the history's terms first.
template <class T>
std::vector<T> directForm(const std::vector<Band>& bands, double rate, const std::vector<float>& in) {
  std::vector<T> y(in.begin(), in.end());
  for (const Band& band : bands) {
    const std::array<double, 6> c = cookbook(band.type, band.frequency, rate, band.shape, band.gain);
    const T a0 = c[3], b0 = c[0] / a0, b1 = c[1] / a0, b2 = c[2] / a0, a1 = c[4] / a0, a2 = c[5] / a0;
    T x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (T& s : y) {
      const T x = s;
      s = (b0 * x + ((b1 * x1 + b2 * x2) - a2 * y2)) - a1 * y1;
      x2 = x1, x1 = x, y2 = y1, y1 = s;
    }
  }
  return y;
}

PreciseBiquadChain chainOf(const std::vector<Band>& bands, double rate, unsigned channels = 1) {
  PreciseBiquadChain chain(channels);
  chain.configure(bands.data(), unsigned(bands.size()), float(rate));
  return chain;
}

std::vector<float> run(PreciseBiquadChain& chain, std::vector<float> samples) {
  chain.processInterleaved(samples.data(), samples.data(), unsigned(samples.size() / chain.getNumChannels()));
  return samples;
}

// One to five bands of every type and shape.
std::vector<Band> randomBands(std::mt19937& rng) {
  std::vector<Band> bands(1 + rng() % 5);
  for (Band& band : bands) {
    Biquad b;
    configureRandomly(b, typeAt(1 + int(rng() % 9)), rng);
    band = {b.getFilterType(), b.getFrequency(), b.getShapeDescriptor(), b.getGain()};
  }
  return bands;
}

// Denormals, -0.0 and large values throughout; in the last fifth also NaNs
// of several payloads and infinities, which stay in a channel's history.
std::vector<float> salted(std::mt19937& rng, std::size_t n) {
  const float finite[] = {1e-40f, -1e-45f, -0.0f, 0.0f, 3e38f, -3e38f};
  const float nonFinite[] = {floatOf(0x7FC00001u), floatOf(0xFFC12345u), floatOf(0x7F800001u), INFINITY,
                             -INFINITY};
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    v[i] = float(rng()) / 2147483648.0f - 1.0f;
    if (rng() % 29 == 0) v[i] = finite[rng() % std::size(finite)];
    if (i >= n - n / 5 && rng() % 61 == 0) v[i] = nonFinite[rng() % std::size(nonFinite)];
  }
  return v;
}

// Channel counts that fill the lanes, leave a pair or one channel over, and
// span several groups; blocks across the chain's internal block size.
TEST(PreciseBiquadChain, EveryLevelGivesTheScalarBits) {
  const unsigned blocks[] = {1, 3, 128, 129, 300}, total = 561;
  for (const unsigned channels : {1u, 2u, 3u, 4u, 5u, 8u, 11u, 17u})
    for (const bool interleaved : {false, true}) {
      std::mt19937 rng(channels * 2 + interleaved);
      const std::vector<Band> bands = randomBands(rng);
      const std::vector<float> in = salted(rng, std::size_t(total) * channels);
      std::vector<float> reference;
      std::vector<double> referenceHistory;
      tbtest::EveryLevel().run([&](Aud::Simd::eLevel level) {
        PreciseBiquadChain chain = chainOf(bands, 48000.0, channels);
        std::vector<float> out(in.size());
        std::vector<double> history;
        for (std::size_t at = 0; const unsigned n : blocks) {
          std::vector<const float*> src(channels);
          std::vector<float*> dst(channels);
          for (unsigned c = 0; c < channels; ++c)
            src[c] = in.data() + std::size_t(c) * total + at,
            dst[c] = out.data() + std::size_t(c) * total + at;
          if (interleaved) chain.processInterleaved(in.data() + at * channels, out.data() + at * channels, n);
          if (!interleaved) chain.processPlanar(src.data(), dst.data(), n);
          at += n;
          const std::vector<double> now = Aud::Filter::PreciseBiquadChainAccess::history(chain);
          history.insert(history.end(), now.begin(), now.end());
        }
        if (level == Aud::Simd::eScalar) reference = out, referenceHistory = history;
        SCOPED_TRACE(testing::Message() << Aud::Simd::levelName(level) << ", " << channels
                                        << " channels, interleaved " << interleaved);
        EXPECT_EQ(std::memcmp(out.data(), reference.data(), out.size() * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(history.data(), referenceHistory.data(), history.size() * sizeof(double)), 0);
      });
    }
}

// The float output against the designs in double, bit for bit, and against
// long double, relative to the reference, in dB. The input: a sine at the
// first band's frequency, where the design is most sensitive, a logarithmic
// sweep and noise.
void checkAgainstTheDesigns(const std::vector<Band>& bands, double rate, double worstDb) {
  const std::size_t n = std::size_t(rate / 2);
  std::vector<float> in(n);
  std::mt19937 rng(3);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = double(i) / rate, k = rate * 0.045;  // 10 Hz to 0.9 x Nyquist
    const double sweep = 10.0 * double(n) / rate / std::log(k) * (std::pow(k, double(i) / double(n)) - 1.0);
    in[i] = float(0.4 * std::sin(2.0 * M_PI * bands[0].frequency * t) + 0.3 * std::sin(2.0 * M_PI * sweep) +
                  0.05 * (double(rng()) / 2147483648.0 - 1.0));
  }
  const std::vector<double> model = directForm<double>(bands, rate, in);
  const std::vector<long double> exact = directForm<long double>(bands, rate, in);
  PreciseBiquadChain chain = chainOf(bands, rate);
  const std::vector<float> out = run(chain, in);
  long double error = 0, signal = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_EQ(bitsOf(out[i]), bitsOf(float(model[i]))) << "sample " << i;
    error += (out[i] - exact[i]) * (out[i] - exact[i]), signal += exact[i] * exact[i];
  }
  EXPECT_LE(10.0 * std::log10(double(error / signal)), worstDb);
}

// The scalar reference, whose bits every level gives: every type from 20 Hz
// to 20 kHz, the tool's three bands, and chains of random designs (their
// error unbounded).
TEST(PreciseBiquadChain, ScalarReferenceIsTheDesignsInDoubleWithinMinus130DbOfLongDouble) {
  tbtest::EveryLevel restore;
  Aud::Simd::setActiveLevel(Aud::Simd::eScalar);
  const Shape q(Shape::Q, 0.7071f), octave(Shape::Bandwidth, 1.0f), slope(Shape::S, 1.0f);
  using enum Biquad::eFilterType;
  // clang-format off
  const Band kinds[] = {{LowPass, 0, q, 0.0}, {HighPass, 0, q, 0.0}, {BandPassSkirt, 0, octave, 0.0},
                        {BandPassPeak, 0, q, 0.0}, {Notch, 0, q, 0.0}, {AllPass, 0, q, 0.0},
                        {PeakingEQ, 0, q, 12.0}, {PeakingEQ, 0, octave, -12.0}, {LowShelf, 0, slope, 12.0},
                        {LowShelf, 0, q, -12.0}, {HighShelf, 0, slope, -12.0}, {HighShelf, 0, q, 12.0}};
  // clang-format on
  for (const double rate : {44100.0, 48000.0, 96000.0}) {
    for (Band band : kinds)
      for (const float hz : {20.0f, 40.0f, 80.0f, 100.0f, 250.0f, 1000.0f, 4000.0f, 12000.0f, 20000.0f}) {
        SCOPED_TRACE(testing::Message() << "type " << band.type << " shape " << band.shape.getType() << " at "
                                        << hz << " Hz, rate " << rate);
        band.frequency = hz;
        checkAgainstTheDesigns({band}, rate, -130.0);
      }
    SCOPED_TRACE(testing::Message() << "the tool's three bands, rate " << rate);
    checkAgainstTheDesigns({{Biquad::HighPass, 80.0f, q, 0.0},
                            {Biquad::LowShelf, 100.0f, slope, 6.0},
                            {Biquad::PeakingEQ, 1000.0f, Shape(Shape::Q, 1.0f), -6.0}},
                           rate, -130.0);
  }
  std::mt19937 rng(7);
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(testing::Message() << "random chain " << trial);
    checkAgainstTheDesigns(randomBands(rng), std::array{44100.0, 48000.0, 96000.0}[trial % 3], INFINITY);
  }
}

TEST(PreciseBiquadChain, NonFiniteSamplesStayUntilResetAsOneNaN) {
  PreciseBiquadChain chain = chainOf({{Biquad::PeakingEQ, 1000.0f, Shape(Shape::Q, 1.0f), 6.0}}, 48000.0, 2);
  const std::vector<float> out = run(chain, {floatOf(0xFFC0BEEFu), 0.5f, 0.0f, 0.25f, 0.0f, 0.0f});
  for (std::size_t i : {0, 2, 4}) EXPECT_EQ(bitsOf(out[i]), 0x7FC00000u) << "sample " << i;
  for (std::size_t i : {1, 3, 5}) EXPECT_TRUE(std::isfinite(out[i])) << "the other channel, sample " << i;
  chain.reset();
  EXPECT_EQ(run(chain, {0.0f, 0.0f})[0], 0.0f);
  PreciseBiquadChain none(1);  // no bands: a copy, NaN payload and all
  EXPECT_EQ(bitsOf(run(none, {floatOf(0x7FC0BEEFu)})[0]), 0x7FC0BEEFu);
}

TEST(PreciseBiquadChain, ConfigureKeepsRunningBandsAndRefusesBadDesigns) {
  const Band low = {Biquad::LowPass, 500.0f, Shape(Shape::Q, 0.7071f), 0.0}, two[] = {low, low};
  PreciseBiquadChain a = chainOf({low, low}, 48000.0), b = chainOf({low}, 48000.0);
  for (PreciseBiquadChain* chain : {&a, &b}) run(*chain, {1.0f, 0.5f});
  const double before = a.getResponseMagnitudeAtFrequency(0.1);
  const Band bad[] = {{Biquad::HighPass, 100.0f, Shape(Shape::Q, 1.0f), 0.0},
                      {Biquad::LowShelf, 100.0f, Shape(Shape::Bandwidth, 1.0f), 0.0}};
  EXPECT_THROW(a.configure(bad, 2, 48000.0f), Kv::Exception::RuntimeError);
  const Band six[6] = {low, low, low, low, low, low};
  EXPECT_THROW(a.configure(six, 6, 48000.0f), Kv::Exception::RuntimeError);
  EXPECT_EQ(a.getNumBands(), 2u);
  EXPECT_EQ(a.getResponseMagnitudeAtFrequency(0.1), before);
  // Band 1 dropped and added again starts from silence, as in b; band 0
  // keeps its tail in both.
  a.configure(&low, 1, 48000.0f);
  a.configure(two, 2, 48000.0f);
  b.configure(two, 2, 48000.0f);
  const std::vector<float> tailA = run(a, {0.0f, 0.0f, 0.0f}), tailB = run(b, {0.0f, 0.0f, 0.0f});
  for (std::size_t i = 0; i < tailA.size(); ++i) EXPECT_EQ(tailA[i], tailB[i]) << "sample " << i;
  EXPECT_NE(tailB[2], 0.0f);
}

TEST(PreciseBiquadChain, ResponseIsTheProductOfTheBands) {
  const Band peak = {Biquad::PeakingEQ, 1000.0f, Shape(Shape::Q, 1.0f), 6.0},
             dip = {peak.type, 1000.0f, peak.shape, -6.0};
  EXPECT_EQ(PreciseBiquadChain(1).getResponseMagnitudeAtFrequency(0.3), 1.0);
  EXPECT_NEAR(chainOf({peak}, 48000.0).getResponseMagnitudeAtFrequency(1000.0 / 24000.0), 1.995262, 1e-6);
  EXPECT_NEAR(chainOf({peak, dip}, 48000.0).getResponseMagnitudeAtFrequency(1000.0 / 24000.0), 1.0, 1e-12);
}

TEST(PreciseBiquadChain, NullBuffersAreReportedAndNothingIsWritten) {
  tbtest::HostReports reports;
  PreciseBiquadChain chain = chainOf({{Biquad::LowPass, 500.0f, Shape(Shape::Q, 0.7071f), 0.0}}, 48000.0, 2);
  float left = 1.0f;
  const float* in[] = {&left, nullptr};
  float* out[] = {&left, &left};
  chain.processPlanar(in, out, 1);
  chain.processInterleaved(nullptr, &left, 1);
  chain.processPlanar(in, out, 0);  // nothing to do: nothing checked
  EXPECT_EQ(reports.take().size(), 2u);
  EXPECT_EQ(left, 1.0f);
}

}  // namespace
