#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <utility>

#include "host/Exception.h"
#include "tests/dsp/DspSupport.h"
#include "tonebits/dsp/Aud__MultiBandBiquad.h"

namespace {

using namespace dsp_test;
using Aud::Filter::MultiBandBiquad;

TEST(BiquadDesign, EveryTypeAndShapeMatchesTheCookbook) {
  for (int t = 1; t <= 9; ++t) {
    const bool shelf = t >= 8;
    const Shape shapes[] = {shelf ? Shape(Shape::S, 0.5f) : Shape(Shape::Bandwidth, 0.7f),
                            shelf ? Shape(Shape::S, 1.0f) : Shape(Shape::Bandwidth, 2.0f),
                            Shape(Shape::Q, 0.7071f), Shape(Shape::Q, 4.0f)};
    for (float f : {30.0f, 1000.0f, 15000.0f})
      for (float fs : {44100.0f, 96000.0f})
        for (const Shape& shape : shapes)
          for (double g : {-12.0, 0.0, 6.5}) {
            SCOPED_TRACE(testing::Message() << "type " << t << " f " << f << " fs " << fs << " shape "
                                            << shape.getType() << "/" << shape.getValue() << " gain " << g);
            Biquad b;
            b.configure(typeAt(t), f, fs, shape, g);
            const auto d = cookbook(typeAt(t), f, fs, shape, g);
            // The raw set keeps the unnormalised values, a's first; the
            // stored floats are b0 b1 b2 a1 a2 over a0, each rounded once.
            const double* raw = BiquadAccess::rawCoefficients(b);
            const float* c = BiquadAccess::coefficients(b);
            const double want[6] = {d[3], d[4], d[5], d[0], d[1], d[2]};
            const int ratio[5] = {3, 4, 5, 1, 2};
            for (int i = 0; i < 6; ++i) EXPECT_NEAR(raw[i], want[i], 1e-12 * (1.0 + std::abs(want[i]))) << i;
            for (int i = 0; i < 5; ++i) EXPECT_EQ(c[i], float(raw[ratio[i]] / raw[0])) << i;
          }
  }
  // The published low-pass example.
  Biquad b(Biquad::LowPass, 1000.0f, 48000.0f, Shape(Shape::Q, 0.7071f), 0.0, true);
  const float want[5] = {0.003916123f, 0.007832247f, 0.003916123f, -1.815340f, 0.8310041f};
  for (int i = 0; i < 5; ++i)
    EXPECT_NEAR(BiquadAccess::coefficients(b)[i], want[i], std::abs(want[i]) * 2e-6);
}

// ---- Throws: message, source, line, and nothing changed ----

void expectRuntimeError(const std::function<void()>& call, const char* message, const char* file, int line) {
  try {
    call();
    ADD_FAILURE() << "no throw";
  } catch (const Kv::Exception::RuntimeError& e) {
    EXPECT_STREQ(e.getMessage(), message);
    EXPECT_STREQ(e.getFile(), file);
    EXPECT_EQ(e.getLine(), line);
    EXPECT_STREQ(e.getTypeName(), "RuntimeError");
  }
}

TEST(BiquadThrows, ConfigureWithAMismatchedShapeOrAnUnknownType) {
  const char *mismatch = "ShapeDescriptor/FilterType mismatch", *unknown = "Unknown filter type";
  // Type, shape, message, line.
  const std::tuple<int, Shape, const char*, int> cases[] = {
      {8, Shape(Shape::Bandwidth, 1.0f), mismatch, 133},  // low shelf with a bandwidth
      {1, Shape(Shape::S, 1.0f), mismatch, 116},          // low-pass with a slope
      // Outside the enumeration, the shelf's shape test comes first.
      {10, Shape(Shape::Bandwidth, 1.0f), mismatch, 188},
      {0, Shape(), mismatch, 188},
      {0, Shape(Shape::Q, 1.0f), unknown, 267},
      {10, Shape(Shape::Q, 1.0f), unknown, 267},
  };
  std::mt19937 rng(7);
  for (const auto& [type, shape, message, line] : cases)
    for (bool configured : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << "type " << type << " shape " << shape.getType() << " " << configured);
      Biquad b;
      if (configured) {
        configureRandomly(b, Biquad::PeakingEQ, rng);
        b.setActive(true);
        for (int i = 0; i < 5; ++i) b.processSample(float(i) - 2.0f);
      }
      const StateBits before = stateOf(b);
      expectRuntimeError(
          [&, type = type, shape = shape] { b.configure(typeAt(type), 500.0f, 48000.0f, shape, 3.0); },
          message, "Aud__Biquad", line);
      EXPECT_EQ(stateOf(b), before);
    }
}

TEST(BiquadThrows, SwitchingOnUnconfiguredAndBandOutOfRange) {
  Biquad b;
  b.setActive(false);                                        // always allowed
  EXPECT_EQ(b.getResponseMagnitudeAtFrequency(0.3f), 1.0f);  // inactive: flat, configured or not
  expectRuntimeError([&] { b.setActive(true); }, "Filter is not configured!", "Aud__Biquad", 315);
  EXPECT_FALSE(b.getActive());
  // The six-argument constructor switches on through the same check.
  expectRuntimeError([] { Biquad(Biquad::NoFilter, 1000.0f, 48000.0f, Shape(Shape::Q, 1.0f), 0.0, true); },
                     "Unknown filter type", "Aud__Biquad", 267);

  MultiBandBiquad<3> chain;
  const char* band = "BandNumber out of range!";
  expectRuntimeError([&] { chain.getBand(3); }, band, "tonebits/Aud__Biquad", 206);
  expectRuntimeError([&] { std::as_const(chain).getBand(3); }, band, "tonebits/Aud__Biquad", 214);
  expectRuntimeError([&] { chain.getBand(0xFFFFFFFFu); }, band, "tonebits/Aud__Biquad", 206);
}

// ---- Sample by sample ----

TEST(BiquadProcess, DirectFormOneInSinglePrecision) {
  std::mt19937 rng(11);
  for (int t = 1; t <= 9; ++t) {
    Biquad b;
    configureRandomly(b, typeAt(t), rng);
    b.setActive(true);
    const float* c = BiquadAccess::coefficients(b);
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (float x : signal(64, Salt::kClean, rng)) {
      const float y = (((c[0] * x + c[1] * x1) + c[2] * x2) - c[3] * y1) - c[4] * y2;
      ASSERT_EQ(bitsOf(b.processSample(x)), bitsOf(y)) << t;
      ASSERT_EQ(bitsOf(b.getLastProcessSampleResult()), bitsOf(y));
      x2 = x1, x1 = x, y2 = y1, y1 = y;
    }
  }
}

TEST(BiquadProcess, InactivePassesAndRecordsOnlyTheLastInput) {
  Biquad b(Biquad::HighPass, 200.0f, 48000.0f, Shape(Shape::Q, 0.7f), 0.0, true);
  for (float x : {0.5f, -0.25f}) b.processSample(x);
  const auto before = BiquadAccess::history(b);
  b.setActive(false);
  EXPECT_EQ(bitsOf(b.processSample(-0.0f)), bitsOf(-0.0f));
  EXPECT_EQ(b.processSample(0.75f), 0.75f);
  const auto after = BiquadAccess::history(b);
  EXPECT_EQ(after.y1, 0.75f);
  EXPECT_EQ(std::make_tuple(after.x1, after.x2, after.y2), std::make_tuple(before.x1, before.x2, before.y2));
  b.reset();
  const auto c = BiquadAccess::history(b);
  EXPECT_EQ(std::make_tuple(c.x1, c.x2, c.y1, c.y2), std::make_tuple(0.0f, 0.0f, 0.0f, 0.0f));
  // Reconfiguring keeps the history and the switch.
  b.processSample(0.5f);
  b.setActive(true);
  b.configure(Biquad::LowPass, 300.0f, 48000.0f, Shape(Shape::Q, 0.7f), 0.0);
  EXPECT_TRUE(b.getActive());
  EXPECT_EQ(b.getLastProcessSampleResult(), 0.5f);
}

// ---- Response ----

TEST(BiquadResponse, KnownValuesAtDcCentreAndNyquist) {
  const float fs = 48000.0f, f0 = 3000.0f, centre = f0 / (fs / 2);
  const double g = 9.0, linear = std::pow(10.0, g / 20.0);
  // Type, shape, and the magnitudes at DC, the centre and Nyquist.
  const std::tuple<Biquad::eFilterType, Shape, double, double, double> rows[] = {
      {Biquad::LowPass, Shape(Shape::Q, 0.7071f), 1.0, 0.7071, 0.0},
      {Biquad::HighPass, Shape(Shape::Q, 0.7071f), 0.0, 0.7071, 1.0},
      {Biquad::BandPassSkirt, Shape(Shape::Q, 3.0f), 0.0, 3.0, 0.0},
      {Biquad::BandPassPeak, Shape(Shape::Q, 3.0f), 0.0, 1.0, 0.0},
      {Biquad::Notch, Shape(Shape::Bandwidth, 1.0f), 1.0, 0.0, 1.0},
      {Biquad::AllPass, Shape(Shape::Q, 2.0f), 1.0, 1.0, 1.0},
      {Biquad::PeakingEQ, Shape(Shape::Q, 1.0f), 1.0, linear, 1.0},
      {Biquad::LowShelf, Shape(Shape::S, 1.0f), linear, std::sqrt(linear), 1.0},
      {Biquad::HighShelf, Shape(Shape::S, 1.0f), 1.0, std::sqrt(linear), linear},
  };
  for (const auto& [type, shape, dc, atCentre, nyquist] : rows) {
    SCOPED_TRACE(type);
    Biquad b(type, f0, fs, shape, g, true);
    EXPECT_NEAR(b.getResponseMagnitudeAtFrequency(0.0f), dc, 1e-5 * (1 + dc));
    EXPECT_NEAR(b.getResponseMagnitudeAtFrequency(centre), atCentre, 2e-4 * (1 + atCentre));
    EXPECT_NEAR(b.getResponseMagnitudeAtFrequency(1.0f), nyquist, 1e-5 * (1 + nyquist));
  }
}

TEST(MultiBand, ResponseIsTheProductOfTheActiveBandsAndLastResultTheOutput) {
  MultiBandBiquad<4> chain;
  for (float f : {0.0f, 0.25f, 1.0f}) EXPECT_EQ(chain.getResponseMagnitudeAtFrequency(f), 1.0f);
  EXPECT_EQ(chain.processSample(3e38f), 3e38f);
  // Opposite peaks cancel at their centre.
  for (unsigned k : {1u, 3u})
    chain.getBand(k) =
        Biquad(Biquad::PeakingEQ, 2000.0f, 48000.0f, Shape(Shape::Q, 2.0f), k == 1 ? 6.0 : -6.0, true);
  EXPECT_NEAR(chain.getResponseMagnitudeAtFrequency(2000.0f / 24000.0f), 1.0f, 1e-6);
  // Configured but inactive bands do not count.
  chain.getBand(0).configure(Biquad::LowPass, 500.0f, 48000.0f, Shape(Shape::Q, 0.7f), 0.0);
  chain.getBand(3).setActive(false);
  const float f = 0.3f, r1 = chain.getBand(1).getResponseMagnitudeAtFrequency(f);
  EXPECT_EQ(chain.getResponseMagnitudeAtFrequency(f), 1.0f * r1);
  chain.getBand(0).setActive(true);
  EXPECT_EQ(chain.getResponseMagnitudeAtFrequency(f),
            (1.0f * chain.getBand(0).getResponseMagnitudeAtFrequency(f)) * r1);
  // The last result is the chain's output, even with the last band off.
  chain.reset();  // the loud sample above overflows the low-pass
  for (float x : {1.0f, -0.5f}) {
    const float y = chain.processSample(x);
    EXPECT_EQ(chain.getLastProcessSampleResult(), y) << "input " << x;
    EXPECT_EQ(chain.getBand(3).getLastProcessSampleResult(), y) << "input " << x;
  }
  chain.reset();
  EXPECT_EQ(chain.getLastProcessSampleResult(), 0.0f);
}

}  // namespace
