// The mastering level beside libsoxr's very-high-quality recipe, float in
// and float out, each figure measured from the two outputs of the same
// input: the error against the analytic signal of passband tones (gain
// ripple, phase and alignment, distortion and noise in one figure), the
// residue of a tone once its fundamental is removed (THD+N), and the alias
// left of tones stepped across the band above the new Nyquist frequency.
// At float output the tones' figures meet a floor of about -151 dB that
// both reach, so "no worse" allows half a decibel of rounding's luck.
#include <gtest/gtest.h>
#include <soxr.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <string>
#include <vector>

#include "tonebits/resampling/Aud__Resampler.h"

namespace {

namespace rs = Aud::Resampling;
using Signal = std::vector<float>;

constexpr double kAmplitude = 0.5;
constexpr double kLuckDb = 0.5;

Signal ours(const Signal& in, unsigned from, unsigned to, rs::eEngine engine) {
  rs::Config config;
  config.channels = 1;
  EXPECT_EQ(rs::ratioOf(from, to, config.ratio), Aud::sSuccess);
  config.quality = rs::eMastering;
  config.engine = engine;
  rs::Resampler r;
  EXPECT_EQ(r.configure(config), Aud::sSuccess);
  Signal out, room(std::size_t(1) << 16);
  float* room0 = room.data();
  std::size_t at = 0;
  while (at < in.size()) {
    const float* next = in.data() + at;
    const rs::Result got = r.process(&next, in.size() - at, &room0, room.size());
    at += got.consumed;
    out.insert(out.end(), room.begin(), room.begin() + std::ptrdiff_t(got.produced));
  }
  for (;;) {
    const rs::Result got = r.flush(&room0, room.size());
    out.insert(out.end(), room.begin(), room.begin() + std::ptrdiff_t(got.produced));
    if (got.produced < room.size()) break;
  }
  return out;
}

Signal vhq(const Signal& in, unsigned from, unsigned to) {
  Signal out(static_cast<std::size_t>(std::ceil(double(in.size()) * to / from)));
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  std::size_t used = 0, made = 0;
  const soxr_error_t error = soxr_oneshot(from, to, 1, in.data(), in.size(), &used, out.data(), out.size(),
                                          &made, &io, &quality, nullptr);
  EXPECT_EQ(error, nullptr);
  out.resize(made);
  return out;
}

// The phase of an integral frequency at frame k, reduced exactly.
double phaseAt(double hz, std::size_t k, unsigned rate) {
  return 2 * std::numbers::pi * std::fmod(hz * double(k), double(rate)) / rate;
}

Signal tone(double hz, unsigned rate, std::size_t frames) {
  Signal s(frames);
  for (std::size_t k = 0; k < frames; ++k)
    s[k] = static_cast<float>(kAmplitude * std::cos(phaseAt(hz, k, rate)));
  return s;
}

// Frames clear of both streams' starts and ends.
constexpr std::size_t kFirst = 8192, kCount = 48000;

double db(long double power) { return 10 * std::log10(static_cast<double>(power)); }

// The mean power of y less the tone, over the tone's own power, in dB.
double errorDb(const Signal& y, double hz, unsigned rate) {
  long double sum = 0;
  for (std::size_t m = kFirst; m < kFirst + kCount; ++m) {
    const long double e = y[m] - kAmplitude * std::cos(phaseAt(hz, m, rate));
    sum += e * e;
  }
  return db(sum / kCount / (kAmplitude * kAmplitude / 2));
}

// The same once the tone's best fit is removed: over whole cycles the fit
// is a projection.
double thdnDb(const Signal& y, double hz, unsigned rate) {
  long double c = 0, s = 0;
  for (std::size_t m = kFirst; m < kFirst + kCount; ++m) {
    c += y[m] * std::cos(phaseAt(hz, m, rate));
    s += y[m] * std::sin(phaseAt(hz, m, rate));
  }
  c *= 2.0L / kCount;
  s *= 2.0L / kCount;
  long double sum = 0;
  for (std::size_t m = kFirst; m < kFirst + kCount; ++m) {
    const long double e = y[m] - c * std::cos(phaseAt(hz, m, rate)) - s * std::sin(phaseAt(hz, m, rate));
    sum += e * e;
  }
  return db(sum / kCount / ((c * c + s * s) / 2));
}

// The amplitude of y's component at hz over kCount frames from kFirst, in
// dB of kAmplitude: a Kaiser window with sidelobes below -200 dB reads a
// component far below the rounding noise spread over the band.
double componentDb(const Signal& y, double hz, unsigned rate) {
  constexpr double kBeta = 30;
  std::complex<long double> sum = 0;
  long double weights = 0;
  for (std::size_t j = 0; j < kCount; ++j) {
    const double r = 2.0 * double(j) / (kCount - 1) - 1;
    const long double w = std::cyl_bessel_i(0.0, kBeta * std::sqrt(std::max(0.0, 1 - r * r)));
    const double a = phaseAt(hz, kFirst + j, rate);
    sum += w * y[kFirst + j] * std::complex<long double>(std::cos(a), -std::sin(a));
    weights += w;
  }
  return 20 * std::log10(static_cast<double>(std::abs(sum * 2.0L / weights) / kAmplitude));
}

const rs::eEngine kEngines[] = {rs::eDirect, rs::eTwoStage};
const char* nameOf(rs::eEngine e) { return e == rs::eDirect ? "direct" : "two-stage"; }

TEST(BesideSoxr, PassbandTonesAreAsCloseToTheAnalyticSignalAsVeryHighQuality) {
  const unsigned pairs[][2] = {{44100, 48000}, {48000, 44100}};
  for (const auto& [from, to] : pairs)
    for (double hz : {100.0, 1000.0, 5000.0, 10000.0, 15000.0, 19000.0, 20000.0}) {
      const Signal in = tone(hz, from, std::size_t(from) * 2);
      const double theirs = errorDb(vhq(in, from, to), hz, to);
      // Only an output lined up with its input comes this close.
      EXPECT_LT(theirs, -60) << hz;
      for (rs::eEngine e : kEngines) {
        const Signal out = ours(in, from, to, e);
        ASSERT_EQ(out.size(), std::size_t(to) * 2);
        EXPECT_LE(errorDb(out, hz, to), theirs + kLuckDb)
            << from << " -> " << to << " at " << hz << " Hz, " << nameOf(e);
      }
    }
}

TEST(BesideSoxr, ThdPlusNoiseOfA1kHzToneIsNoWorse) {
  const Signal in = tone(1000, 44100, 88200);
  const double theirs = thdnDb(vhq(in, 44100, 48000), 1000, 48000);
  EXPECT_LT(theirs, -140);
  for (rs::eEngine e : kEngines)
    EXPECT_LE(thdnDb(ours(in, 44100, 48000, e), 1000, 48000), theirs + kLuckDb) << nameOf(e);
}

// Downwards from 48 kHz, tones between 44.1 kHz's Nyquist frequency and
// 48 kHz's may leave nothing: an alias of hz lands at 44100 - hz.
TEST(BesideSoxr, TonesAboveTheNewNyquistFrequencyLeaveNoMoreAlias) {
  for (double hz : {22200.0, 22500.0, 23000.0, 23500.0, 23900.0}) {
    const Signal in = tone(hz, 48000, 96000);
    const double theirs = componentDb(vhq(in, 48000, 44100), 44100 - hz, 44100);
    for (rs::eEngine e : kEngines) {
      const double got = componentDb(ours(in, 48000, 44100, e), 44100 - hz, 44100);
      EXPECT_LE(got, std::max(theirs, -170.0) + kLuckDb) << hz << " Hz, " << nameOf(e);
      EXPECT_LT(got, -150) << hz << " Hz, " << nameOf(e);
    }
  }
}

}  // namespace
