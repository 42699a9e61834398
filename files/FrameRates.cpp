/*
 * Maps frame-rate names to a fixed table of rates, counts video frames over the library's
 * per-frame sample cadence for a sample rate, and formats a frame count as timecode, adding the
 * drop-frame label skips before splitting it into fields.
 */
#include "files/FrameRates.h"

#include <cstdio>

#include "files/Error.h"
#include "tonebits/foundation/Aud__FrameCadence.h"

namespace tonebits::files {

const FrameRateName& parseFrameRate(const std::string& text) {
  // Each df name shares its Kv rate and fps with the plain name; only drop differs, and only
  // timecodeLabel reads it.
  static const FrameRateName kRates[] = {
      {"23.976", Kv::fr23_976, 24000.0 / 1001, 24, false},
      {"24", Kv::fr24, 24, 24, false},
      {"25", Kv::fr25, 25, 25, false},
      {"29.97", Kv::fr29_97, 30000.0 / 1001, 30, false},
      {"29.97df", Kv::fr29_97, 30000.0 / 1001, 30, true},
      {"30", Kv::fr30, 30, 30, false},
      {"47.952", Kv::fr47_952, 48000.0 / 1001, 48, false},
      {"50", Kv::fr50, 50, 50, false},
      {"59.94", Kv::fr59_94, 60000.0 / 1001, 60, false},
      {"59.94df", Kv::fr59_94, 60000.0 / 1001, 60, true},
      {"60", Kv::fr60, 60, 60, false},
  };
  for (const FrameRateName& r : kRates)
    if (text == r.name) return r;
  throw Error(Error::Kind::Invalid, "unknown frame rate '" + text +
                   "' (23.976 24 25 29.97 29.97df 30 47.952 50 59.94 59.94df 60; df: drop-frame)");
}

uint64_t framesAt(uint64_t samples, const Aud::SampleRate& rate, const FrameRateName& frameRate) {
  const auto cadence = Aud::Util::getSMPTE_FrameSequence(rate, frameRate.rate);
  uint64_t cycle = 0;
  for (unsigned n : cadence) cycle += n;
  if (cycle == 0)
    throw Error(Error::Kind::Invalid, std::string("no frame cadence at ") + frameRate.name + " fps for this rate");
  // Whole cycles give cadence.size() frames each; the remainder then counts each cadence entry it
  // fully covers. With a cadence {3, 2} (cycle 5) and 12 samples, 2 cycles give 4 frames, and the
  // rest of 2 is short of 3, so the result is 4.
  uint64_t frames = samples / cycle * cadence.size();
  uint64_t rest = samples % cycle;
  for (unsigned n : cadence) {
    if (rest < n) break;
    rest -= n;
    ++frames;
  }
  return frames;
}

std::string timecodeLabel(uint64_t frames, const FrameRateName& fr) {
  const uint64_t nominal = fr.nominal;
  if (fr.drop) {
    // Labels 0 and 1 (0 to 3 at 59.94) of each minute are skipped, except
    // in every tenth minute.
    const uint64_t dropped = nominal / 15, perMinute = nominal * 60 - dropped;
    // At 29.97df, nominal 30 gives dropped 2, perMinute 1798 and perTen 17982; frame 1800 becomes
    // label 1802, shown as 00:01:00;02.
    const uint64_t perTen = perMinute * 10 + dropped;
    const uint64_t tens = frames / perTen, rest = frames % perTen;
    frames += dropped * 9 * tens + (rest > dropped ? dropped * ((rest - dropped) / perMinute) : 0);
  }
  const uint64_t ff = frames % nominal, seconds = frames / nominal;
  char text[32];
  std::snprintf(
      text, sizeof text, "%02llu:%02llu:%02llu%c%02llu", static_cast<unsigned long long>(seconds / 3600 % 24),
      static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60),
      fr.drop ? ';' : ':', static_cast<unsigned long long>(ff));
  return text;
}

}  // namespace tonebits::files
