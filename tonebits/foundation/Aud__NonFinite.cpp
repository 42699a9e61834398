#include "tonebits/foundation/Aud__NonFinite.h"

namespace Aud {

// Integer compares on the bits, so that the compiler vectorises the loops
// and every instruction-set level counts the same.
std::size_t countNonFinite(const float* x, std::size_t n) noexcept {
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) count += isNonFinite(x[i]) ? 1 : 0;
  return count;
}

std::size_t silenceNonFinite(float* x, std::size_t n) noexcept {
  const std::size_t count = countNonFinite(x, n);
  if (count > 0)
    for (std::size_t i = 0; i < n; ++i)
      if (isNonFinite(x[i])) x[i] = 0.0f;
  return count;
}

std::size_t copySilencingNonFinite(const float* from, float* to, std::size_t n) noexcept {
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const bool bad = isNonFinite(from[i]);
    count += bad ? 1 : 0;
    to[i] = bad ? 0.0f : from[i];
  }
  return count;
}

}  // namespace Aud
