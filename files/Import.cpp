/*
 * Decides what kind of import a source file is from facts read off its InputFile, groups its
 * tracks into sets under the chosen grouping condition, and labels each set by its track numbers.
 * A digest of the source's real path, size, modification time and the import settings keys each
 * import. The key is stamped into the outputs' iXML, so upToDate can tell whether outputs were
 * written from the same source and settings, and importedGain can read back a stored gain. Import
 * preferences come from an INI file whose known keys are checked and passed to prefs() or the host
 * configuration.
 */
#include "files/Import.h"

#include <strings.h>
#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "files/Error.h"
#include "host/Config.h"
#include "host/HostHooks.h"
#include "host/IniFile.h"

namespace tonebits::files {

namespace GC = AudioTrackGrouping::GroupingCondition;

// The text follows classifyImport's order of tests, so the two change together.
const char* const kImportKindRule =
    "The kind of import is the first of these that holds:\n"
    "  3 RecordingsWithVideo        the file holds a video stream beside its audio\n"
    "  5 MP3Imports                 its audio is MP3\n"
    "  4 AudioOnlyRecordings        a Broadcast WAVE from a recorder: bext with an\n"
    "                               originator or a time reference, or iXML\n"
    "  6 CDImports                  44.1 kHz 16-bit PCM stereo without those\n"
    "  1 StereoWavImports           WAVE, RF64 or W64 of 1 or 2 channels\n"
    "  2 MultiTrackWavImports       WAVE, RF64 or W64 of more\n"
    "  7 OtherStereoAudioImports    any other file of 1 or 2 channels\n"
    "  8 OtherMultiTrackAudioImports  any other\n";

namespace {

// Substring tests on the coding name, so any name containing one of these three spellings counts.
bool isMp3(const std::string& coding) {
  return coding.find("Layer III") != std::string::npos || coding.find("MP3") != std::string::npos ||
         coding.find("layer 3") != std::string::npos;
}

[[noreturn]] void bad(const std::string& path, const std::string& what) {
  throw Error(Error::Kind::Invalid, quoted(path) + ": " + what);
}

// Tries each value from eStereoWavImport to eOtherMultiTrackAudioImport against its keyWord,
// ignoring case.
std::optional<ShotOrigin::eShotOrigin> kindOfWord(const std::string& word) {
  for (int k = ShotOrigin::eStereoWavImport; k <= ShotOrigin::eOtherMultiTrackAudioImport; ++k) {
    const auto origin = static_cast<ShotOrigin::eShotOrigin>(k);
    if (strcasecmp(word.c_str(), ShotOrigin::keyWord(origin)) == 0) return origin;
  }
  return std::nullopt;
}

// The whole text must be consumed and the value finite: "1.5" passes, while "1.5x", "", "inf" and
// "nan" give nothing.
std::optional<double> numberOf(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// A value with no fraction inside [lo, hi]: "3" and "3.0" give 3, while "3.5", and "9" for the
// range 1 to 8, give nothing.
std::optional<int> wholeOf(const std::string& text, int lo, int hi) {
  const auto v = numberOf(text);
  if (!v || *v != std::floor(*v) || *v < lo || *v > hi) return std::nullopt;
  return static_cast<int>(*v);
}

// FNV-1a, 64 bits: a digest for noticing change, not for security.
uint64_t fnv(const std::string& text, uint64_t h = 1469598103934665603ull) {
  // The seed parameter lets digests chain: importKey hashes the identity, then hashes the settings
  // starting from that result.
  for (const unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

// 1-based track numbers, runs of consecutive ones as ranges: "A1-2+4-5".
std::string labelOf(const std::vector<std::size_t>& tracks) {
  // Tracks are taken as ascending; a lone index 2 gives "A3", and an empty list leaves "A".
  std::string label = "A";
  for (std::size_t i = 0; i < tracks.size();) {
    std::size_t j = i;
    while (j + 1 < tracks.size() && tracks[j + 1] == tracks[j] + 1) ++j;
    // Appended piece by piece: GCC 12 at -O3 misreads "+" + to_string(...)
    // as an overlapping copy and warns.
    if (i) label += '+';
    label += std::to_string(tracks[i] + 1);
    if (j > i) {
      label += '-';
      label += std::to_string(tracks[j] + 1);
    }
    i = j + 1;
  }
  return label;
}

// Rate and frames must match exactly and starts must differ by under 0.5 / rate, about 1.04e-5 at
// 48000; the max with 1 keeps a zero rate from dividing by zero.
bool sameTiming(const ImportTrack& a, const ImportTrack& b) {
  return a.rate == b.rate && a.frames == b.frames &&
         std::fabs(a.start - b.start) < 0.5 / std::max(a.rate, 1u);
}

}  // namespace

ImportFacts importFactsOf(const InputFile& file) {
  ImportFacts f;
  f.video = file.hasVideo();
  const std::string container = file.containerName();
  // Only files not read through the media path can count as the WAVE family, and only those are
  // looked at for bext and iXML.
  f.waveFamily = !file.viaMedia() &&
                 (container.find("WAV") != std::string::npos || container.find("RF64") != std::string::npos ||
                  container.find("W64") != std::string::npos);
  f.mp3 = isMp3(file.codingName());
  if (!file.viaMedia()) {
    const auto bext = file.broadcastInfo();
    const CarriedChunks chunks = file.carriedChunks();
    f.recorder = (bext && (!bext->originator.empty() || bext->timeReference != 0)) || !chunks.ixml.empty();
  }
  // Channels are summed over every stream the file lists.
  for (const AudioStreamInfo& s : file.streams()) f.channels += s.channels;
  f.rate = file.sampleRate();
  const Aud::Metadata& m = file.metadata();
  // pcmBits is set only for raw PCM data; otherwise it keeps ImportFacts' default.
  if (file.raw() && m.getDataType() == Aud::eDataTypePCM) f.pcmBits = m.getBitsPerSample();
  return f;
}

// The tests run in kImportKindRule's order, so a 44.1 kHz 16-bit stereo WAVE without recorder
// chunks is a CD import, not a stereo WAVE one.
ShotOrigin::eShotOrigin classifyImport(const ImportFacts& f) {
  using namespace ShotOrigin;
  if (f.video) return eRecordingWithVideo;
  if (f.mp3) return eMP3Import;
  if (f.recorder) return eAudioOnlyRecording;
  if (f.rate == 44100 && f.pcmBits == 16 && f.channels == 2) return eCDImport;
  if (f.waveFamily) return f.channels <= 2 ? eStereoWavImport : eMultiTrackWavImport;
  return f.channels <= 2 ? eOtherStereoAudioImport : eOtherMultiTrackAudioImport;
}

ShotOrigin::eShotOrigin importKindFromName(const std::string& text) {
  if (const auto k = kindOfWord(text)) return *k;
  // A number from 1 to 8 is cast straight to the enum value.
  if (const auto n = wholeOf(text, 1, 8)) return static_cast<ShotOrigin::eShotOrigin>(*n);
  throw Error(Error::Kind::Invalid,
              "unknown kind of import '" + text +
                  "' (1 to 8, or StereoWavImports, MultiTrackWavImports, RecordingsWithVideo, "
                  "AudioOnlyRecordings, MP3Imports, CDImports, OtherStereoAudioImports, "
                  "OtherMultiTrackAudioImports)");
}

std::vector<ImportGroup> groupTracks(const std::vector<ImportTrack>& tracks, bool enabled,
                                     GC::eGroupingCondition condition) {
  std::vector<std::vector<std::size_t>> sets;
  if (!enabled) {
    // With grouping disabled, each track is a set of its own.
    for (std::size_t i = 0; i < tracks.size(); ++i) sets.push_back({i});
  } else if (condition == GC::eSameSourceAndTimecode) {
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      // Pairs are taken greedily from the left: three tracks of equal timing give {0, 1} and {2}.
      if (i + 1 < tracks.size() && sameTiming(tracks[i], tracks[i + 1])) {
        sets.push_back({i, i + 1});
        ++i;
      } else {
        sets.push_back({i});
      }
    }
  } else if (condition == GC::eSameSource) {
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      // A new set starts at each change of stream and whenever the current set has reached
      // kMaxGroupChannels.
      if (i == 0 || tracks[i].stream != tracks[i - 1].stream || sets.back().size() == kMaxGroupChannels)
        sets.emplace_back();
      sets.back().push_back(i);
    }
  } else {
    // Always: with the first track where the timing matches, else with the
    // first of a set of its own timing.
    std::vector<std::size_t> heads;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      std::size_t s = 0;
      // Each track joins the first set whose first track has its timing and which still has room;
      // a full set makes a later set of the same timing.
      while (s < sets.size() &&
             !(sameTiming(tracks[heads[s]], tracks[i]) && sets[s].size() < kMaxGroupChannels))
        ++s;
      if (s == sets.size()) {
        sets.emplace_back();
        heads.push_back(i);
      }
      sets[s].push_back(i);
    }
  }
  std::vector<ImportGroup> groups;
  for (auto& set : sets) groups.push_back({set, labelOf(set)});
  return groups;
}

std::string groupingName(bool enabled, GC::eGroupingCondition condition) {
  if (!enabled) return "Off";
  return std::string(String(getDisplayString(condition)).view());
}

// A plain text search, not an XML parse: within each <TRACK>...</TRACK>, a CHANNEL_INDEX from 1 to
// channels gives slot index - 1 that track's NAME; a later track with the same index overwrites
// it, and slots never named stay empty.
std::vector<std::string> ixmlTrackNames(const std::vector<unsigned char>& ixml, unsigned channels) {
  std::vector<std::string> names(channels);
  const std::string text(ixml.begin(), ixml.end());
  const auto inner = [&text](std::size_t from, std::size_t to,
                             const char* tag) -> std::optional<std::string> {
    const std::string open = std::string("<") + tag + ">", close = std::string("</") + tag + ">";
    const std::size_t a = text.find(open, from);
    if (a == std::string::npos || a >= to) return std::nullopt;
    const std::size_t b = text.find(close, a);
    // The closing tag must come before </TRACK>, so a tag is never taken from the next track.
    if (b == std::string::npos || b > to) return std::nullopt;
    return text.substr(a + open.size(), b - a - open.size());
  };
  for (std::size_t at = text.find("<TRACK>"); at != std::string::npos; at = text.find("<TRACK>", at + 1)) {
    const std::size_t end = text.find("</TRACK>", at);
    // An unclosed <TRACK> ends the search.
    if (end == std::string::npos) break;
    const auto index = inner(at, end, "CHANNEL_INDEX");
    const auto name = inner(at, end, "NAME");
    const auto n = index ? wholeOf(*index, 1, int(channels)) : std::nullopt;
    if (n && name) names[std::size_t(*n - 1)] = *name;
  }
  return names;
}

std::string importKey(const std::string& sourcePath, const std::string& settings) {
  // realpath's buffer is allocated with malloc, hence the free; when it fails the given path is
  // used instead.
  char* real = ::realpath(sourcePath.c_str(), nullptr);
  const std::string canonical = real ? real : sourcePath;
  std::free(real);
  struct stat st {};
  if (::stat(sourcePath.c_str(), &st) != 0)
    throw Error(Error::Kind::Io, quoted(sourcePath) + ": cannot be read");
  // Any change of path, size or modification time (to the nanosecond) alters the digest barring a
  // hash collision; a stat failure is an Io error.
  const std::string identity = canonical + '\n' + std::to_string(st.st_size) + '\n' +
                               std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec);
  char hex[17];
  // Sixteen lower-case hex digits of the chained digest of identity then settings.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv(settings, fnv(identity))));
  return hex;
}

std::string importKeyStamp(const std::string& key) { return "tonebits-import-key=" + key; }

std::string importKeyStamp(const std::string& key, double gainDb) {
  char gain[48];
  // Four decimals: -3.5 gives " gain_db=-3.5000".
  std::snprintf(gain, sizeof gain, " gain_db=%.4f", gainDb);
  return importKeyStamp(key) + gain;
}

std::optional<double> importedGain(const std::string& output) {
  try {
    const std::vector<unsigned char> ixml = InputFile::open(output).carriedChunks().ixml;
    const std::string text(ixml.begin(), ixml.end());
    const std::size_t at = text.find(" gain_db=");
    // When " gain_db=" is absent, at is npos and so is this find; 9 is the length of " gain_db=".
    const std::size_t end = text.find('<', at);
    if (at == std::string::npos || end == std::string::npos) return std::nullopt;
    return numberOf(text.substr(at + 9, end - at - 9));
  } catch (const Error&) {
    return std::nullopt;
  }
}

bool upToDate(const std::vector<std::string>& outputs, const std::string& key) {
  const std::string stamp = importKeyStamp(key);
  for (const std::string& out : outputs) {
    try {
      const InputFile file = InputFile::open(out);
      const std::vector<unsigned char> ixml = file.carriedChunks().ixml;
      // A stamp that carries a gain still begins with the plain stamp, so this search matches it.
      if (std::string(ixml.begin(), ixml.end()).find(stamp) == std::string::npos) return false;
    } catch (const Error&) {
      return false;  // missing, damaged or not ours: written again
    }
  }
  // An empty list of outputs is never up to date.
  return !outputs.empty();
}

void loadImportPreferences(const std::string& path) {
  KvIniFile ini;
  if (!ini.load(path.c_str())) throw Error(Error::Kind::Io, quoted(path) + ": cannot read the preferences");
  // Settings are applied as they are read, so the first bad line throws with every earlier one
  // already set.
  for (const String& section : ini.sectionNames()) {
    const std::string name(section.view());
    for (const Kv::AttribValuePair& pair : ini[section]) {
      const std::string key(pair.attrib().view()), value(pair.value().view());
      if (!pair.valid())
        bad(path,
            "a line that is not key=value in [" + name + "]: '" + std::string(pair.line().view()) + "'");
      // The key with its kind's word as the preferences spell it.
      const auto withKind = [&](const char* prefix) {
        const std::string word = key.substr(std::strlen(prefix));
        const auto kind = kindOfWord(word);
        if (!kind) bad(path, "'" + key + "': unknown kind of import '" + word + "'");
        // An unknown word is refused; a key whose word differs only in case is stored under
        // keyWord's spelling.
        return std::string(prefix) + ShotOrigin::keyWord(*kind);
      };
      if (name == "AudioNormalisation") {
        if (key == "AudioNormalisationApplicationMethod") {
          const auto v = wholeOf(value, 1, 3);
          if (!v) bad(path, "'" + key + "' is 1, 2 or 3, not '" + value + "'");
          prefs().setPreference(String(key), *v);
        } else if (key == "AudioNormalisationUniformLevel" ||
                   key.rfind("AudioNormalisationLevelFor_", 0) == 0) {
          const std::string stored =
              key == "AudioNormalisationUniformLevel" ? key : withKind("AudioNormalisationLevelFor_");
          const auto v = numberOf(value);
          // 999 is accepted as the no-level value besides the range -36 to 0.
          if (!v || (*v != 999.0 && (*v < -36.0 || *v > 0.0)))
            bad(path, "'" + key + "' is a level from -36 to 0 dB (or 999 for none), not '" + value + "'");
          prefs().setPreference(String(stored), *v);
        } else {
          bad(path, "unknown preference '" + key + "' in [AudioNormalisation]");
        }
      } else if (name == "AudioTrackGrouping") {
        if (key == "TrackGroupingEnabled") {
          // Only 1, 0, true and false (in any case) are taken.
          const bool on = value == "1" || strcasecmp(value.c_str(), "true") == 0;
          if (!on && value != "0" && strcasecmp(value.c_str(), "false") != 0)
            bad(path, "'" + key + "' is 1, 0, true or false, not '" + value + "'");
          prefs().setPreference(String(key), on);
        } else if (key.rfind("TrackGroupingConditionFor_", 0) == 0) {
          const std::string stored = withKind("TrackGroupingConditionFor_");
          const auto v = wholeOf(value, 1, 3);
          if (!v) bad(path, "'" + key + "' is 1, 2 or 3, not '" + value + "'");
          prefs().setPreference(String(stored), *v);
        } else {
          bad(path, "unknown preference '" + key + "' in [AudioTrackGrouping]");
        }
      } else if (name == "Configuration") {
        // This is the section's only key; any whole int value is passed to the host configuration.
        if (key != "video_in_film_pulldown") bad(path, "unknown configuration key '" + key + "'");
        const auto v = wholeOf(value, INT_MIN, INT_MAX);
        if (!v) bad(path, "'" + key + "' is a whole number, not '" + value + "'");
        host::setConfigInt(key.c_str(), *v);
      } else {
        bad(path, "unknown section [" + name +
                      "] (the sections are AudioNormalisation, AudioTrackGrouping and Configuration)");
      }
    }
  }
}

}  // namespace tonebits::files
