#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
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

const Results kFlushed = {0u, 0u, 0x80000000u, std::bit_cast<uint32_t>(1e-18f * 1e-18f), 0u};

TEST(ScopedNoDenormals, FlushesOnlyInsideTheScope) {
  ASSERT_EQ(_mm_getcsr() & (kDaz | kFtz), 0u) << "the test starts with both modes off";
  const Results outside = now();
  EXPECT_EQ(outside.denormalIn, std::bit_cast<uint32_t>(1e-39f));
  EXPECT_NE(outside.underflow, 0u);
  EXPECT_NE(outside.doubleUnderflow, 0u);
  {
    ScopedNoDenormals guard;
    EXPECT_TRUE(ScopedNoDenormals::isActiveOnThisThread());
    EXPECT_EQ(now(), kFlushed);
  }
  EXPECT_FALSE(ScopedNoDenormals::isActiveOnThisThread());
  EXPECT_EQ(now(), outside);
}

// The destructor restores the two modes as the caller had them, one by one;
// the rounding mode and the flags raised inside are the caller's business.
TEST(ScopedNoDenormals, RestoresTheCallersModesAndKeepsFlags) {
  const uint32_t saved = _mm_getcsr();
  for (const uint32_t before : {0u, kFtz, kDaz, kFtz | kDaz}) {
    _mm_setcsr((saved & ~(kDaz | kFtz)) | before);
    std::fesetround(FE_UPWARD);
    std::feclearexcept(FE_ALL_EXCEPT);
    {
      ScopedNoDenormals guard;
      EXPECT_EQ(_mm_getcsr() & (kDaz | kFtz), kDaz | kFtz) << "before " << before;
      EXPECT_EQ(_mm_getcsr() & _MM_ROUND_MASK, unsigned(_MM_ROUND_UP)) << "before " << before;
      volatile float inexact = multiply(1.0f, 3.0f) / 7.0f;  // raises the flag
      (void)inexact;
    }
    EXPECT_EQ(_mm_getcsr() & (kDaz | kFtz), before);
    EXPECT_EQ(_mm_getcsr() & _MM_ROUND_MASK, unsigned(_MM_ROUND_UP)) << "before " << before;
    EXPECT_NE(std::fetestexcept(FE_INEXACT), 0) << "before " << before;
  }
  std::fesetround(FE_TONEAREST);
  std::feclearexcept(FE_ALL_EXCEPT);
  _mm_setcsr(saved);
}

#else

TEST(ScopedNoDenormals, DoesNothingWithoutTheModes) {
  ScopedNoDenormals guard;
  EXPECT_FALSE(ScopedNoDenormals::isActiveOnThisThread());
  EXPECT_NE(multiply(1e-20f, 1e-20f), 0.0f);
}

#endif

}  // namespace
