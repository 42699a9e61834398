// Compiled -O3 -march=native (see bench/CMakeLists.txt); contraction stays
// off, so these are the kernels' own roundings.
#include "mixrender_plain.h"

#include <cmath>

namespace plain {

namespace {

// The loop around each body; the compiler vectorises it, then unrolls the
// vector loop as the pragma asks.
struct Once {
  template <class Body>
  static void run(std::size_t n, Body body) {
    for (std::size_t i = 0; i < n; ++i) body(i);
  }
};
struct Twice {
  template <class Body>
  static void run(std::size_t n, Body body) {
#pragma GCC unroll 2
    for (std::size_t i = 0; i < n; ++i) body(i);
  }
};

template <class L>
float peak(const float* __restrict src, std::size_t n, float p) {
  L::run(n, [&](std::size_t i) {
    const float a = std::fabs(src[i]);
    if (a > p) p = a;
  });
  return p;
}

template <class L>
void mul(const float* __restrict src, float* __restrict dst, std::size_t n, float g) {
  L::run(n, [=](std::size_t i) { dst[i] = g * src[i]; });
}

template <class L>
float mulPeak(const float* __restrict src, float* __restrict dst, std::size_t n, float g, float p) {
  L::run(n, [&](std::size_t i) {
    const float a = std::fabs(src[i]);
    if (a > p) p = a;
    dst[i] = g * src[i];
  });
  return p;
}

template <class L>
void add(const float* __restrict src, float* __restrict dst, std::size_t n) {
  L::run(n, [=](std::size_t i) { dst[i] = src[i] + dst[i]; });
}

template <class L>
void mulAdd(const float* __restrict src, float* __restrict dst, std::size_t n, float g) {
  L::run(n, [=](std::size_t i) { dst[i] = g * src[i] + dst[i]; });
}

template <class L>
void mulAdd2(const float* __restrict src, float* __restrict a, float* __restrict b, std::size_t n, float ga,
             float gb) {
  L::run(n, [=](std::size_t i) {
    a[i] = ga * src[i] + a[i];
    b[i] = gb * src[i] + b[i];
  });
}

template <class L>
float mulAddPeak(const float* __restrict src, float* __restrict dst, std::size_t n, float g, float p) {
  L::run(n, [&](std::size_t i) {
    const float a = std::fabs(src[i]);
    if (a > p) p = a;
    dst[i] = g * src[i] + dst[i];
  });
  return p;
}

template <class L>
void ramp(const float* __restrict src, float* __restrict dst, std::size_t n, float g, float delta) {
  L::run(n, [&](std::size_t i) {
    dst[i] = g * src[i];
    g = g + delta;
  });
}

template <class L>
void rampAdd(const float* __restrict src, float* __restrict dst, std::size_t n, float g, float delta) {
  L::run(n, [&](std::size_t i) {
    dst[i] = g * src[i] + dst[i];
    g = g + delta;
  });
}

template <class L>
constexpr Loops kLoops = {peak<L>,    mul<L>,        mulPeak<L>, add<L>,    mulAdd<L>,
                          mulAdd2<L>, mulAddPeak<L>, ramp<L>,    rampAdd<L>};

}  // namespace

const Loops kOnce = kLoops<Once>;
const Loops kTwice = kLoops<Twice>;

float serialAdds(std::size_t n, float g, float delta) {
  for (std::size_t i = 0; i < n; ++i) g = g + delta;
  return g;
}

}  // namespace plain
