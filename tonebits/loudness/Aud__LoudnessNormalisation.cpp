#include "tonebits/loudness/Aud__LoudnessNormalisation.h"

#include <cmath>

namespace Aud::Loudness {

double NormalisationGain::linear() const noexcept { return std::pow(10.0, gainDb / 20.0); }

double preferredLevel(ShotOrigin::eShotOrigin origin) {
  switch (AudioNormalisation::getApplicationMethod()) {
    case AudioNormalisation::eNoNormalisation: return kNoLevel;
    case AudioNormalisation::eUniformLevel: return AudioNormalisation::getUniformLevel();
    case AudioNormalisation::eLevelPerOrigin: break;
  }
  return AudioNormalisation::getLevelFor(origin);
}

NormalisationGain normalisationGain(const Reading& programme, double level, eNormalisationBasis basis,
                                    double ceilingDbtp) noexcept {
  NormalisationGain g;
  g.target = level;
  if (level == kNoLevel || !std::isfinite(level)) return g;
  const double measured = basis == eSamplePeak ? programme.samplePeak
                          : basis == eTruePeak ? programme.truePeak
                                               : programme.integrated;
  if (!std::isfinite(measured)) return g;
  double gain = level - measured;
  if (!std::isnan(ceilingDbtp)) {
    if (std::isnan(programme.truePeak) || programme.truePeak == HUGE_VAL) return g;
    const double room = ceilingDbtp - programme.truePeak;
    if (room < gain) {
      gain = room;
      g.ceilingDecided = true;
    }
  }
  g.gainDb = gain;
  g.unchanged = false;
  return g;
}

NormalisationGain normalisationGainFor(const Reading& programme, ShotOrigin::eShotOrigin origin,
                                       eNormalisationBasis basis, double ceilingDbtp) {
  return normalisationGain(programme, preferredLevel(origin), basis, ceilingDbtp);
}

}  // namespace Aud::Loudness
