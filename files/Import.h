// Import as an editor imports: what kind of import a file is, how its tracks
// are grouped into the files written, the preferences that decide both, and
// whether what an earlier import wrote is still up to date.
//
// The kind of import (ShotOrigin::eShotOrigin), by the first rule that holds:
//   3 RecordingsWithVideo       the file holds a video stream beside its audio;
//   5 MP3Imports                its audio is MP3-coded;
//   4 AudioOnlyRecordings       a Broadcast WAVE from a recorder: a bext chunk
//                               with an originator or a time reference, or
//                               an iXML chunk (field recorders and 'record'
//                               write both);
//   6 CDImports                 44.1 kHz 16-bit PCM stereo without those;
//   1 StereoWavImports          a WAVE, RF64 or W64 file of 1 or 2 channels;
//   2 MultiTrackWavImports      one of more than 2 channels;
//   7 OtherStereoAudioImports   any other file of 1 or 2 channels in all;
//   8 OtherMultiTrackAudioImports  any other, more than 2.
// (kImportKindRule is this rule as the tool's help gives it.)
//
// Tracks are the channels of every audio stream of a file, in stream order.
// Grouping, when AudioTrackGrouping::getEnabled(), by the kind's condition:
//   1 "Same source and timecode": the tracks taken in pairs into stereo files
//     (an odd last one alone), a pair only of tracks of the same rate,
//     start and length: mono pairs joined into stereo;
//   2 "Same source": each stream one file of all its channels;
//   3 "Always": every track of the file in one multichannel file, streams of
//     another rate or length than the first in files of their own.
// With grouping off, every track is a mono file of its own. Groups hold at
// most kMaxGroupChannels tracks; a larger stream is split.
//
// The up-to-date check: an import key digests the source's identity (its
// canonical path, size and modification time to the nanosecond) and every
// setting that changes what is written; it is stamped into each output's
// iXML (<USER>tonebits-import-key=...). A source is up to date when every
// output it would write exists and carries its key.
//
// Errors: files::Error. loadImportPreferences: Io for a file that cannot be
// read, Invalid (naming the line's key) for an unknown section, key or kind
// and a value that is not one the key takes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/SoundFile.h"
#include "tonebits/foundation/Aud__AudioPreferences.h"

namespace tonebits::files {

extern const char* const kImportKindRule;
constexpr unsigned kMaxGroupChannels = 32;

// What the kind is decided by.
struct ImportFacts {
  bool video = false;       // a video stream beside the audio
  bool waveFamily = false;  // WAVE, RF64 or W64
  bool mp3 = false;
  bool recorder = false;  // bext with an originator or a time reference, or iXML
  unsigned channels = 0;  // of all the audio streams
  uint32_t rate = 0;      // of the first
  unsigned pcmBits = 0;   // integer PCM bits of the first; 0 for anything else
};

ImportFacts importFactsOf(const InputFile& file);
ShotOrigin::eShotOrigin classifyImport(const ImportFacts& facts);
// 1 to 8 or a key word (any case); Invalid otherwise.
ShotOrigin::eShotOrigin importKindFromName(const std::string& text);

struct ImportTrack {
  int stream = 0;        // the container's stream index
  unsigned channel = 0;  // within the stream
  uint32_t rate = 0;
  uint64_t frames = 0;
  double start = 0.0;  // seconds, as the stream list gives it
  std::string name;
};

struct ImportGroup {
  std::vector<std::size_t> tracks;  // indices into the track list, in order
  std::string label;                // 1-based track numbers: "A1", "A1-2", "A1-2+4-5"
};

std::vector<ImportGroup> groupTracks(const std::vector<ImportTrack>& tracks, bool enabled,
                                     AudioTrackGrouping::GroupingCondition::eGroupingCondition condition);
// The condition's display name, as the preferences show it.
std::string groupingName(bool enabled, AudioTrackGrouping::GroupingCondition::eGroupingCondition condition);

// The track names a source's iXML gives (TRACK_LIST), by channel index
// from 0; empty where it names none.
std::vector<std::string> ixmlTrackNames(const std::vector<unsigned char>& ixml, unsigned channels);

// Sixteen hex digits over the source's identity and the settings text.
std::string importKey(const std::string& sourcePath, const std::string& settings);
// The text stamped into an output's iXML for key.
std::string importKeyStamp(const std::string& key);
bool upToDate(const std::vector<std::string>& outputs, const std::string& key);
// The key stamp with the gain an output was given, and that gain read back
// from an output (none when it was given none or cannot be read).
std::string importKeyStamp(const std::string& key, double gainDb);
std::optional<double> importedGain(const std::string& output);

// Puts an INI file's import preferences into the host's preference store
// and configuration:
//   [AudioNormalisation]  AudioNormalisationApplicationMethod, ...UniformLevel,
//                         AudioNormalisationLevelFor_<key word>
//   [AudioTrackGrouping]  TrackGroupingEnabled (1, 0, true, false),
//                         TrackGroupingConditionFor_<key word> (1 to 3)
//   [Configuration]       video_in_film_pulldown (a whole number)
void loadImportPreferences(const std::string& path);

}  // namespace tonebits::files
