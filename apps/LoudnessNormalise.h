// process --normalise: a measuring pass over the processed programme, then
// a gain after the whole chain that brings it to the target, limited by a
// true-peak ceiling.
//
//   --normalise LUFS   integrated loudness to reach; "prefs" with --origin
//                      and --prefs takes it from the import preferences
//   --true-peak DBTP   the ceiling (default -1); the gain never takes the
//                      true peak above it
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

#include <string>

#include "tonebits/foundation/Aud__AudioPreferences.h"

namespace cli {

// Whether the command line asks process to normalise.
bool wantsNormalise(int argc, char** argv, int first);
// The whole of process with normalisation: the chain writes OUT, which is
// measured and then rewritten with the gain.
int runProcessNormalised(int argc, char** argv, int first);

// Puts the preferences of an INI file into the host's preference store.
void loadNormalisationPrefs(const std::string& path);
ShotOrigin::eShotOrigin parseOrigin(const std::string& text);

}  // namespace cli
