#include "tonebits/overview/Aud__OverviewQuantise.h"

#include <cmath>

#include "host/Log.h"

namespace Aud::Overview {

int16_t quantise(float x, eResolution bits) noexcept {
  if (bits != e8Bit && bits != e16Bit) {
    vel_splat("Aud::Overview::quantise: resolution is not 8 or 16 bits");
    return 0;
  }
  if (x != x) return 0;
  const float top = bits == e16Bit ? 32768.0f : 128.0f;
  // A power of two scales exactly; the clamp comes before the conversion,
  // which would be undefined out of range.
  const float r = std::round(x * top);
  const float c = r > top - 1.0f ? top - 1.0f : (r < -top ? -top : r);
  return static_cast<int16_t>(c);
}

Quantised quantise(Extent e, eResolution bits) noexcept {
  if (isEmpty(e)) {
    if (bits != e8Bit && bits != e16Bit) vel_splat("Aud::Overview::quantise: resolution is not 8 or 16 bits");
    return {};
  }
  return {quantise(e.min, bits), quantise(e.max, bits)};
}

}  // namespace Aud::Overview
