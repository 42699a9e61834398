/*
 * Reads a mixer state saved as an INI-style attribute=value file and applies it to an
 * Aud::SimpleMixState. Callers parse the text with loadMixStateFile and can reject malformed lines
 * with checkMixStateComplete. They then size the mixer with layoutOf from the highest indices the
 * keys name, and finally call applyMixStateFile. That call resets the state, loads the compatible
 * configuration, then sets mute and solo switches within the layout.
 */
#include "files/MixStateFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files/Error.h"
#include "files/TextFile.h"

namespace tonebits::files {

namespace {

// The largest index a section's keys use, by the key's leading number or
// by the number after "->".
int largestIndex(const KvIniFile& ini, const char* section, bool afterArrow) {
  // Stays -1 when no key has a usable index, so a caller adding 1 gets 0.
  int largest = -1;
  for (const Kv::AttribValuePair& pair : ini[section]) {
    if (!pair.valid()) continue;
    const char* key = pair.attrib();
    if (afterArrow) {
      const char* arrow = std::strstr(key, "->");
      if (!arrow) continue;
      key = arrow + 2;
    }
    char* end = nullptr;
    const long v = std::strtol(key, &end, 10);
    // Keys whose number is missing, negative, or 4096 or above are ignored; for "3->12",
    // afterArrow gives 12 and otherwise strtol stops at '-' and gives 3.
    if (end != key && v >= 0 && v < 4096) largest = std::max(largest, static_cast<int>(v));
  }
  return largest;
}

void applySwitches(const KvIniFile& ini, Aud::SimpleMixState& state, int inputs, int mixRows) {
  struct Section {
    const char* name;
    bool input, mute;
  };
  const Section sections[] = {{"SimpleMixState.InputChannels.Mute", true, true},
                              {"SimpleMixState.InputChannels.Solo", true, false},
                              {"SimpleMixState.MixChannels.Mute", false, true},
                              {"SimpleMixState.MixChannels.Solo", false, false}};
  for (const Section& s : sections) {
    for (const Kv::AttribValuePair& pair : ini[s.name]) {
      int index = -1, on = 0;
      if (!pair.valid() || std::sscanf(pair.attrib(), "%d", &index) != 1 ||
          std::sscanf(pair.value(), "%d", &on) != 1)
        continue;
      // Lines without an integer key and value, and indices outside the layout, are skipped
      // without error.
      if (s.input && index >= 0 && index < inputs) {
        s.mute ? state.setInputMuteState(index, on != 0) : state.setInputSoloState(index, on != 0);
      } else if (!s.input && index >= 0 && index < mixRows) {
        // Mix switches are set at the key minus one, so key 1 sets mix switch 0.
        s.mute ? state.setMixMuteState(index - 1, on != 0) : state.setMixSoloState(index - 1, on != 0);
      }
    }
  }
}

}  // namespace

void loadMixStateFile(const std::string& path, KvIniFile& ini) {
  ini.parse(readTextFile(path, "mixer state"));
}

void checkMixStateComplete(const KvIniFile& ini, const std::string& path) {
  // Each failure throws Invalid naming the path, so the first bad line ends the check.
  const auto fail = [&path](const std::string& why) {
    throw Error(Error::Kind::Invalid, quoted(path) + ": " + why);
  };
  bool any = false;
  for (const String& name : ini.sectionNames()) {
    const std::string_view section = name.view();
    // Only sections beginning "SimpleMixState." need numeric values; lines elsewhere need only be
    // attribute=value lines.
    const bool data = section.rfind("SimpleMixState.", 0) == 0;
    for (const Kv::AttribValuePair& pair : ini[name]) {
      // Appended piece by piece: GCC 12 at -O3 misreads "[" + string(...) as
      // an overlapping copy and warns.
      std::string where = "[";
      where.append(section).append("] '").append(pair.line().view()).append("'");
      if (!pair.valid()) fail(where + " is not an attribute=value line");
      if (section.empty()) fail(where + " comes before any section");
      any = true;
      if (!data) continue;
      const char* value = pair.value();
      char* end = nullptr;
      const double v = std::strtod(value, &end);
      // The whole value must parse as a finite number: "0.5" passes, while "0.5dB", "" and "inf"
      // fail.
      if (end == value || *end != '\0' || !std::isfinite(v)) fail(where + " does not hold a number");
    }
  }
  // A file with no lines under any section is refused as well.
  if (!any) fail("holds no mixer state");
}

MixLayout layoutOf(const KvIniFile& ini, int inputs) {
  MixLayout layout;
  layout.inputs = inputs;
  // One past the larger of the largest fader index and the largest RouteToMix target, at least 1;
  // a largest fader of 3 and a route target of 5 give 6 rows, and no such keys give 1.
  layout.mixRows = std::max(1, std::max(largestIndex(ini, "SimpleMixState.MixChannels.Fader", false),
                                        largestIndex(ini, "SimpleMixState.InputChannels.RouteToMix", true)) +
                                   1);
  // The largest RouteToOutput target minus one, at least 2; a target of 7 gives 6, and none gives
  // 2.
  layout.outputs = std::max(2, largestIndex(ini, "SimpleMixState.MixChannels.RouteToOutput", true) - 1);
  return layout;
}

void applyMixStateFile(const KvIniFile& ini, const MixLayout& layout, Aud::SimpleMixState& state) {
  // Reset comes before loading, so settings the file lacks start from the defaults rather than
  // from the state's earlier contents.
  state.resetToDefaultConfiguration(false);
  state.retrieveCompatibleConfigurationInformation(ini);
  // Switches come last and are bounded by the layout's inputs and mix rows.
  applySwitches(ini, state, layout.inputs, layout.mixRows);
}

}  // namespace tonebits::files
