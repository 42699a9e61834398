#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cstdint>

#include "tonebits/dsp/Aud__ScopedNoDenormals.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace {

using Aud::ScopedNoDenormals;

// Kept out of the optimiser's reach so the arithmetic happens at run time,
// under the mode in force.
template <class T>
T multiply(T a, T b) {
  volatile T va = a, vb = b;
  return va * vb;
}

#if defined(__x86_64__) || defined(__i386__)

constexpr uint32_t kDaz = 1u << 6, kFtz = 1u << 15;

// What the arithmetic gives now, as bits: a denormal read, a product that
// underflows (float, then double), and a normal product.
struct Results {
  uint32_t denormalIn, underflow, negativeUnderflow, normal;
  uint64_t doubleUnderflow;
  bool operator==(const Results&) const = default;
};

Results now() {
  return {std::bit_cast<uint32_t>(multiply(1e-39f, 1.0f)), std::bit_cast<uint32_t>(multiply(1e-20f, 1e-20f)),
          std::bit_cast<uint32_t>(multiply(-1e-20f, 1e-20f)),
          std::bit_cast<uint32_t>(multiply(1e-18f, 1e-18f)),
          std::bit_cast<uint64_t>(multiply(1e-300, 1e-10))};
}

// Inside the scope the arithmetic flushes; the destructor restores the two
// modes as the caller had them, one by one. The rounding mode and the flags
// raised inside are the caller's business.
TEST(ScopedNoDenormals, FlushesOnlyInsideAndRestoresTheCallersModesAndKeepsFlags) {
  const uint32_t saved = _mm_getcsr();
  ASSERT_EQ(saved & (kDaz | kFtz), 0u) << "the test starts with both modes off";
  const Results outside = now();
  EXPECT_EQ(outside.denormalIn, std::bit_cast<uint32_t>(1e-39f));
  EXPECT_NE(outside.underflow, 0u);
  EXPECT_NE(outside.doubleUnderflow, 0u);
  for (const uint32_t before : {0u, kFtz, kDaz, kFtz | kDaz}) {
    _mm_setcsr(saved | before);
    std::fesetround(FE_UPWARD);
    const Results flushed = {0u, 0u, 0x80000000u, std::bit_cast<uint32_t>(multiply(1e-18f, 1e-18f)), 0u};
    std::feclearexcept(FE_ALL_EXCEPT);
    {
      ScopedNoDenormals guard;
      EXPECT_TRUE(ScopedNoDenormals::isActiveOnThisThread()) << "before " << before;
      EXPECT_EQ(now(), flushed) << "before " << before;  // raises the inexact flag
      EXPECT_EQ(_mm_getcsr() & (kDaz | kFtz), kDaz | kFtz) << "before " << before;
      EXPECT_EQ(_mm_getcsr() & _MM_ROUND_MASK, unsigned(_MM_ROUND_UP)) << "before " << before;
    }
    EXPECT_EQ(ScopedNoDenormals::isActiveOnThisThread(), before == (kFtz | kDaz)) << "before " << before;
    EXPECT_EQ(_mm_getcsr() & (kDaz | kFtz), before);
    EXPECT_EQ(_mm_getcsr() & _MM_ROUND_MASK, unsigned(_MM_ROUND_UP)) << "before " << before;
    EXPECT_NE(std::fetestexcept(FE_INEXACT), 0) << "before " << before;
  }
  std::fesetround(FE_TONEAREST);
  std::feclearexcept(FE_ALL_EXCEPT);
  _mm_setcsr(saved);
  EXPECT_EQ(now(), outside);
}

#else

TEST(ScopedNoDenormals, DoesNothingWithoutTheModes) {
  ScopedNoDenormals guard;
  EXPECT_FALSE(ScopedNoDenormals::isActiveOnThisThread());
  EXPECT_NE(multiply(1e-20f, 1e-20f), 0.0f);
}

#endif

}  // namespace
