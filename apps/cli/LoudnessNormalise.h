// process --normalise: a measuring pass runs the whole chain and the rate
// conversion over the input and measures their result; the processing pass
// then applies a gain after both that brings it to the target, limited by a
// true-peak ceiling.
//
//   --normalise LUFS   integrated loudness to reach; "prefs" with --origin
//                      and --prefs takes it from the import preferences
//   --true-peak DBTP   the ceiling (default -1); the gain never takes the
//                      true peak above it. An output that clamps its
//                      samples (every integer type) holds nothing above
//                      full scale, so there a ceiling above 0 dBTP is
//                      capped at 0 dBTP, saying so, and the gain never
//                      takes a sample past the largest the type holds: no
//                      sample is clipped
//   --origin KIND      the kind of import: 1 to 8 or its key word
//                      (StereoWavImports, MultiTrackWavImports,
//                      RecordingsWithVideo, AudioOnlyRecordings, MP3Imports,
//                      CDImports, OtherStereoAudioImports,
//                      OtherMultiTrackAudioImports)
//   --prefs FILE       the import preferences as an INI file:
//                        [AudioNormalisation]
//                        AudioNormalisationApplicationMethod=3
//                        AudioNormalisationUniformLevel=-18
//                        AudioNormalisationLevelFor_MP3Imports=-16
//                      (method 1: no normalisation, 2: the uniform level for
//                      every kind, 3: each kind its own level; a level of
//                      999 leaves that kind unchanged)
#pragma once

#include <optional>
#include <string>

#include "cli/Cli.h"
#include "tonebits/loudness/Aud__LoudnessMeter.h"

#include "tonebits/foundation/Aud__AudioPreferences.h"

namespace cli {

// The options process takes for it, all with a value.
inline constexpr const char* kNormaliseOptions[] = {"normalise", "true-peak", "origin", "prefs"};

struct NormaliseRequest {
  double target = -23.0;  // integrated loudness, LUFS
  double ceiling = -1.0;  // true peak, dBTP
};

// What the measuring pass found: the reading, and the largest |sample| of
// the signal the gain will be applied to.
struct Measured {
  Aud::Loudness::Reading reading;
  float samplePeak = 0.0f;
};

// The request the options make; none without --normalise.
std::optional<NormaliseRequest> normaliseRequest(const Args& args);
// The largest sample an output of sampleType holds, or infinity for one that
// does not clamp.
float largestSampleHeld(int sampleType);
// The gain (linear, as it will be applied in float) that brings a programme
// measured as `before` to the request in an output of sampleType; says on
// standard output whether the target or the ceiling decided it, and what
// the true peak then is.
float normaliseGain(const NormaliseRequest& request, const Measured& before, int sampleType);

// Puts the preferences of an INI file into the host's preference store.
void loadNormalisationPrefs(const std::string& path);
ShotOrigin::eShotOrigin parseOrigin(const std::string& text);

}  // namespace cli
