#include <cstdio>

#include "engine/Backend.h"
#include "files/Error.h"
#include "host/host.h"
#include "tonebits/tonebits.h"

int main() {
  const float in[2] = {0.5f, -1.0f};
  unsigned char out[4];
  if (!Aud::convertFromFloat(Aud::kSampleTypeInt16, in, out, 2)) return 1;
  std::printf("tonebits %s: %s\n", tonebitsDllVersionStr(), Aud::getDebugString(Aud::sSuccess));
  // The layers link and answer: the file layer's errors, the engine's backends.
  const tonebits::files::Error error(tonebits::files::Error::Kind::Truncated, "cut short");
  std::printf(
      "file layer: %s; engine: %s\n", error.what(),
      tonebits::engine::hasServerBackend() ? "with an audio server backend" : "without an audio server");
  return out[3] == 0x80 ? 0 : 1;
}
