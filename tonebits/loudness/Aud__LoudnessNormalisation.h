// The gain that brings a measured programme to a level: the editor's import
// normalisation, with the level taken from the audio import preferences
// (Aud__AudioPreferences.h) or given by the caller.
//
// The application method of the preferences decides the level:
//   1 eNoNormalisation  no import is normalised: the gain is 0 dB;
//   2 eUniformLevel     every import goes to getUniformLevel();
//   3 eLevelPerOrigin   each kind of import goes to its getLevelFor(origin),
//                       and a kind whose level is the invalid level 999.0
//                       is left as it is.
// A level of 999.0 (invalidAudioNormalLevel()) always means "leave it
// unchanged", whichever way it arrives.
//
// The level is, by basis:
//   eIntegrated  the programme's integrated loudness in LUFS (the default);
//   eSamplePeak  its sample peak in dBFS;
//   eTruePeak    its true peak in dBTP.
// The gain is level minus the measured value, then limited so that the true
// peak after the gain does not exceed the ceiling (default -1 dBTP); when
// the limit lowers the gain, ceilingDecided is set. A programme whose
// measure is minus infinity (silence) or not a number keeps 0 dB, and so
// does one whose true peak is unknown when a ceiling must be kept (a NaN
// ceiling means none).
//
// The preference calls read the host's preference store at the moment of
// the call; the rest is pure. Any thread.
#pragma once

#include "tonebits/export.h"
#include "tonebits/foundation/Aud__AudioPreferences.h"
#include "tonebits/loudness/Aud__LoudnessMeter.h"

namespace Aud::Loudness {

enum eNormalisationBasis : int32_t { eIntegrated = 0, eSamplePeak = 1, eTruePeak = 2 };

struct NormalisationGain {
  double gainDb = 0.0;          // to apply; 0.0 when unchanged
  double target = 0.0;          // the level aimed at, or 999.0
  bool unchanged = true;        // no gain: no level, or nothing to measure
  bool ceilingDecided = false;  // the ceiling, not the target, set gainDb
  double linear() const noexcept;
};

constexpr double kDefaultCeilingDbtp = -1.0;
constexpr double kNoLevel = 999.0;

// The level the preferences give imports of this origin, or 999.0.
TONEBITS_API double preferredLevel(ShotOrigin::eShotOrigin origin);

TONEBITS_API NormalisationGain normalisationGain(const Reading& programme, double level,
                                                 eNormalisationBasis basis = eIntegrated,
                                                 double ceilingDbtp = kDefaultCeilingDbtp) noexcept;
// As normalisationGain with level = preferredLevel(origin).
TONEBITS_API NormalisationGain normalisationGainFor(const Reading& programme, ShotOrigin::eShotOrigin origin,
                                                    eNormalisationBasis basis = eIntegrated,
                                                    double ceilingDbtp = kDefaultCeilingDbtp);

}  // namespace Aud::Loudness
