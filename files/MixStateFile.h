// A mixer state read from its configuration-file form for the tool: the
// layout the file implies (mix rows, physical outputs) and the state itself,
// mutes and solos included (the state's own reader leaves those out; a mix
// honours them).
#pragma once

#include <string>

#include "host/IniFile.h"
#include "tonebits/mixer/Aud__SimpleMixState.h"

namespace tonebits::files {

struct MixLayout {
  int inputs = 0;
  int mixRows = 1;  // the main mix and the further mixes
  int outputs = 2;  // physical outputs
};

// Reads through readTextFile (TextFile.h), which says what it refuses.
void loadMixStateFile(const std::string& path, KvIniFile& ini);
// Throws Error (Invalid) unless the text read is a whole mixer state: not
// empty, every line a section header, a comment or an attribute=value pair,
// every value of the state's own sections a finite number. For a file saved
// while it is in use, where a half-written save must not stand for the mix.
void checkMixStateComplete(const KvIniFile& ini, const std::string& path);
// The rows and outputs the file uses, at least the main mix and two outputs.
MixLayout layoutOf(const KvIniFile& ini, int inputs);
// The default state of the layout with every entry of the file that fits it.
void applyMixStateFile(const KvIniFile& ini, const MixLayout& layout, Aud::SimpleMixState& state);

}  // namespace tonebits::files
