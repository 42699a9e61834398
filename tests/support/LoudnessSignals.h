// Test signals for the loudness meter and a helper that measures planar
// channels in blocks of a chosen length.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "tonebits/loudness/Aud__LoudnessMeter.h"

namespace tbtest {

using Planes = std::vector<std::vector<float>>;

// amplitude x sin(2 pi f t + phase), seconds long.
inline std::vector<float> sine(double rate, double f, double amplitude, double seconds, double phase = 0.0) {
  std::vector<float> x(static_cast<std::size_t>(std::llround(rate * seconds)));
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = float(amplitude * std::sin(2.0 * std::numbers::pi * f * double(i) / rate + phase));
  return x;
}

// The same with 20 ms raised-cosine fades at both ends: a sine switched on
// at full amplitude overshoots in any band-limited reconstruction.
inline std::vector<float> fadedSine(double rate, double f, double amplitude, double seconds, double phase) {
  std::vector<float> x = sine(rate, f, amplitude, seconds, phase);
  const std::size_t fade = static_cast<std::size_t>(rate / 50);
  for (std::size_t i = 0; i < fade; ++i) {
    const double g = 0.5 - 0.5 * std::cos(std::numbers::pi * double(i) / double(fade));
    x[i] = static_cast<float>(x[i] * g);
    x[x.size() - 1 - i] = static_cast<float>(x[x.size() - 1 - i] * g);
  }
  return x;
}

inline double dbToAmplitude(double db) { return std::pow(10.0, db / 20.0); }

inline void append(std::vector<float>& to, const std::vector<float>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// Pointers to each plane from frame first on.
inline std::vector<const float*> pointers(const Planes& planes, std::size_t first = 0) {
  std::vector<const float*> p;
  for (const auto& plane : planes) p.push_back(plane.data() + first);
  return p;
}

// Feeds the planes in blocks of blockFrames (the last one shorter).
inline void feed(Aud::Loudness::Meter& meter, const Planes& planes, std::size_t blockFrames) {
  const std::size_t frames = planes.front().size();
  for (std::size_t at = 0; at < frames; at += blockFrames) {
    const std::size_t n = std::min(blockFrames, frames - at);
    meter.addFrames(pointers(planes, at).data(), n);
  }
}

inline Aud::Loudness::Reading measure(const Planes& planes, uint32_t rate, std::size_t blockFrames = 4096,
                                      Aud::Loudness::MeterOptions options = {}) {
  Aud::Loudness::Meter meter;
  meter.configure(rate, Aud::Loudness::defaultWeights(static_cast<unsigned>(planes.size())), options);
  feed(meter, planes, blockFrames);
  return meter.reading();
}

// Noise shaped by a slowly changing level, as speech and music are: level
// steps every half second to a random value within rangeDb of full scale,
// with pauses at about -60 dB now and then. Two one-pole low-passes at
// about 12 kHz take the top octaves off, as programme material has them.
inline Planes programme(unsigned channels, double rate, double seconds, uint32_t seed,
                        double rangeDb = 30.0) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> noise(0.0f, 0.25f);
  std::uniform_real_distribution<double> level(-rangeDb, 0.0);
  std::uniform_int_distribution<int> pause(0, 9);
  const std::size_t frames = static_cast<std::size_t>(rate * seconds);
  const std::size_t step = static_cast<std::size_t>(rate / 2);
  Planes planes(channels, std::vector<float>(frames));
  double gain = 1.0;
  const double pole = std::exp(-2.0 * std::numbers::pi * 12000.0 / rate);
  std::vector<double> lp1(channels), lp2(channels);
  for (std::size_t i = 0; i < frames; ++i) {
    if (i % step == 0) gain = dbToAmplitude(pause(gen) == 0 ? -60.0 : level(gen));
    for (unsigned c = 0; c < channels; ++c) {
      lp1[c] = (1.0 - pole) * gain * noise(gen) + pole * lp1[c];
      lp2[c] = (1.0 - pole) * lp1[c] + pole * lp2[c];
      planes[c][i] = static_cast<float>(2.0 * lp2[c]);
    }
  }
  return planes;
}

}  // namespace tbtest
