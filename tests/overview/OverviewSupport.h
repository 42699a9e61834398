// An independent model of the overview's rules, and the whole state of an
// overview as bytes, for comparisons with memcmp.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "support/SampleData.h"
#include "tonebits/overview/Aud__WaveformOverview.h"

namespace tbtest {

using Aud::Overview::Extent;
using Planes32 = std::vector<std::vector<float>>;

// The extent of x[a, b) read straight from the rules: NaN passed over,
// zeros of either sign as +0.0, nothing as +inf / -inf.
inline Extent directExtent(const std::vector<float>& x, uint64_t a, uint64_t b) {
  float lo = std::numeric_limits<float>::infinity(), hi = -lo;
  for (uint64_t i = a; i < b; ++i) {
    if (std::isnan(x[i])) continue;
    lo = std::fmin(lo, x[i]);
    hi = std::fmax(hi, x[i]);
  }
  if (lo == 0.0f) lo = 0.0f;
  if (hi == 0.0f) hi = 0.0f;
  return {lo, hi};
}

inline bool sameExtent(Extent a, Extent b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Random planes in [-1, 1), a few samples salted with the special floats.
inline Planes32 randomPlanes(unsigned channels, std::size_t n, uint32_t seed, bool salted) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const std::vector<float> specials = specialFloats();
  Planes32 p(channels, std::vector<float>(n));
  for (auto& plane : p)
    for (auto& s : plane) s = (salted && rng() % 50 == 0) ? specials[rng() % specials.size()] : u(rng);
  return p;
}

inline std::vector<const float*> pointersAt(const Planes32& p, std::size_t at) {
  std::vector<const float*> v;
  for (const auto& plane : p) v.push_back(plane.data() + at);
  return v;
}

template <class T>
void appendBytes(std::vector<unsigned char>& out, const T* p, std::size_t n) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  out.insert(out.end(), b, b + n * sizeof(T));
}

// Every level of every channel, the tails and the NaN counts.
inline std::vector<unsigned char> stateBytes(const Aud::Overview::Arrays& a) {
  std::vector<unsigned char> out;
  appendBytes(out, &a.length, 1);
  for (const auto& level : a.levels) {
    appendBytes(out, level.extents.data(), level.extents.size());
    appendBytes(out, level.sumSquares.data(), level.sumSquares.size());
  }
  for (const auto& t : a.tails) {
    appendBytes(out, &t.extent, 1);
    appendBytes(out, &t.sumSquares, 1);
    appendBytes(out, &t.samples, 1);
  }
  appendBytes(out, a.nanCounts.data(), a.nanCounts.size());
  return out;
}

}  // namespace tbtest
