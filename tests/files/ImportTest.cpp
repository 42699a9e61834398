// Import's rules: the kind of a file, the grouping of its tracks, the
// preferences file, the up-to-date check, and the stamp written into each
// output (its bext layout and the time reference of a timecode).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "files/Error.h"
#include "files/Import.h"
#include "files/ImportStamp.h"
#include "files/SoundFile.h"
#include "files/XmlText.h"
#include "host/Config.h"
#include "host/HostHooks.h"
#include "support/ScratchFiles.h"
#include "support/Thrown.h"
#include "tonebits/foundation/Aud__AudioPreferences.h"

namespace {

namespace f = tonebits::files;
namespace GC = AudioTrackGrouping::GroupingCondition;
using namespace ShotOrigin;

// A file of the folder holding text, by its path.
std::string put(const tbtest::ScratchFolder& dir, const std::string& name, const std::string& text) {
  // The temporary stream is destroyed at the end of the statement. That flushes and closes the
  // file, so the text is on disk before the path is returned; an existing file of that name is
  // replaced.
  std::ofstream(dir / name) << text;
  return dir / name;
}

// Only 44.1 kHz 16-bit stereo gives eCDImport. Changing the depth, the channel count or the rate
// each gives eStereoWavImport instead.
TEST(ImportKind, FirstRuleThatHoldsDecides) {
  // video, wave, mp3, recorder, channels, rate, bits -> kind
  struct Row {
    f::ImportFacts facts;
    eShotOrigin kind;
  };
  const Row rows[] = {
      {{true, false, true, false, 2, 48000, 0}, eRecordingWithVideo},   // video before MP3
      {{false, false, true, true, 2, 44100, 0}, eMP3Import},            // MP3 before a recorder's bext
      {{false, true, false, true, 2, 44100, 16}, eAudioOnlyRecording},  // a recorder before CD
      {{false, true, false, false, 2, 44100, 16}, eCDImport},
      {{false, false, false, false, 2, 44100, 16}, eCDImport},  // in any container
      {{false, true, false, false, 2, 44100, 24}, eStereoWavImport},
      {{false, true, false, false, 1, 44100, 16}, eStereoWavImport},
      {{false, true, false, false, 2, 48000, 16}, eStereoWavImport},
      {{false, true, false, false, 3, 48000, 24}, eMultiTrackWavImport},
      {{false, false, false, false, 2, 48000, 0}, eOtherStereoAudioImport},
      {{false, false, false, false, 6, 48000, 0}, eOtherMultiTrackAudioImport},
  };
  for (const Row& r : rows) EXPECT_EQ(f::classifyImport(r.facts), r.kind) << int(r.kind);
  // A kind is found by its name or by its number. Zero, nine, a fraction, an empty string and a
  // name it does not know each throw f::Error.
  EXPECT_EQ(f::importKindFromName("cdimports"), eCDImport);
  EXPECT_EQ(f::importKindFromName("8"), eOtherMultiTrackAudioImport);
  for (const char* badName : {"0", "9", "2.5", "", "Video"})
    EXPECT_THROW(f::importKindFromName(badName), f::Error);
}

// Tracks written as "stream:channels@rate/frames" per stream.
std::vector<f::ImportTrack> tracks(const std::vector<std::string>& streams) {
  // Each stream becomes one track per channel, numbered from 0 within the stream. For example,
  // "2:6@48000/96000" gives six tracks of stream 2 at 48000 Hz and 96000 frames. A string sscanf
  // cannot read leaves channels at 0 and adds nothing.
  std::vector<f::ImportTrack> out;
  for (const std::string& s : streams) {
    int stream = 0;
    unsigned channels = 0, rate = 0;
    unsigned long long frames = 0;
    std::sscanf(s.c_str(), "%d:%u@%u/%llu", &stream, &channels, &rate, &frames);
    for (unsigned c = 0; c < channels; ++c) out.push_back({stream, c, rate, frames, 0.0, ""});
  }
  return out;
}

// Joins the labels with single spaces and none in front, the form each row's expected string
// takes.
std::string labels(const std::vector<f::ImportGroup>& groups) {
  std::string s;
  for (const f::ImportGroup& g : groups) s += (s.empty() ? "" : " ") + g.label;
  return s;
}

TEST(ImportGrouping, EachConditionAndOff) {
  struct Row {
    std::vector<std::string> streams;
    bool enabled;
    GC::eGroupingCondition condition;
    const char* groups;
  };
  const std::vector<std::string> fourMono = {"1:1@48000/96000", "2:1@48000/96000", "3:1@48000/96000",
                                             "4:1@48000/96000"};  // as an MXF holds them
  // Track 1 runs 96000 frames while tracks 2 and 3 run 95000, so under the timecode condition
  // track 1 stands alone.
  const std::vector<std::string> oddTimings = {"1:1@48000/96000", "2:1@48000/95000", "3:1@48000/95000"};
  // With four mono streams of one rate and length, the timecode condition pairs neighbours,
  // same-source keeps each stream alone, and Always joins all four. Grouping switched off leaves
  // every track alone even with Always set.
  const Row rows[] = {
      {fourMono, false, GC::eAlways, "A1 A2 A3 A4"},
      {fourMono, true, GC::eSameSourceAndTimecode, "A1-2 A3-4"},
      {fourMono, true, GC::eSameSource, "A1 A2 A3 A4"},
      {fourMono, true, GC::eAlways, "A1-4"},
      // Pairs only of one timing; an odd track alone.
      {oddTimings, true, GC::eSameSourceAndTimecode, "A1 A2-3"},
      {{"1:3@48000/96000"}, true, GC::eSameSourceAndTimecode, "A1-2 A3"},
      // A stereo stream and a 5.1 one.
      {{"1:2@48000/96000", "2:6@48000/96000"}, true, GC::eSameSource, "A1-2 A3-8"},
      // Always: a stream of another length apart, the rest together.
      {{"1:2@48000/96000", "2:1@44100/88200", "3:2@48000/96000"}, true, GC::eAlways, "A1-2+4-5 A3"},
  };
  // In the Always row the 44100 Hz stream (tracks 3) differs in timing. Tracks 1-2 and 4-5
  // therefore form one group, whose label joins its ranges with '+'.
  for (const Row& r : rows)
    EXPECT_EQ(labels(f::groupTracks(tracks(r.streams), r.enabled, r.condition)), r.groups)
        << r.streams.size() << " streams, condition " << int(r.condition) << (r.enabled ? "" : " off");
  // A stream of more channels than a file holds is split.
  const auto big = f::groupTracks(tracks({"1:40@48000/10"}), true, GC::eSameSource);
  ASSERT_EQ(big.size(), 2u);
  EXPECT_EQ(big[0].tracks.size(), f::kMaxGroupChannels);
  EXPECT_EQ(f::groupingName(true, GC::eSameSource), "Same source");
  EXPECT_EQ(f::groupingName(false, GC::eSameSource), "Off");
}

TEST(ImportTrackNames, FromTheSourcesIxml) {
  const std::string x =
      "<BWFXML><TRACK_LIST><TRACK_COUNT>3</TRACK_COUNT>"
      "<TRACK><CHANNEL_INDEX>2</CHANNEL_INDEX><NAME>Boom</NAME></TRACK>"
      "<TRACK><CHANNEL_INDEX>1</CHANNEL_INDEX><NAME>Lav &amp; 1</NAME></TRACK>"
      "<TRACK><CHANNEL_INDEX>9</CHANNEL_INDEX><NAME>beyond</NAME></TRACK>"
      "<TRACK><NAME>no index</NAME></TRACK></TRACK_LIST></BWFXML>";
  // Names land by CHANNEL_INDEX counted from 1, so index 2 fills the second place. Index 9 is past
  // the count of 3, and a track without an index is skipped, which leaves the third place empty.
  // Entities stay as written, with &amp; not decoded.
  const auto names = f::ixmlTrackNames({x.begin(), x.end()}, 3);
  EXPECT_EQ(names, (std::vector<std::string>{"Lav &amp; 1", "Boom", ""}));
  // Empty iXML still gives one empty name per track, and a NAME with no closing tag counts as no
  // name.
  EXPECT_EQ(f::ixmlTrackNames({}, 2), (std::vector<std::string>{"", ""}));
  const std::string cut = "<TRACK><CHANNEL_INDEX>1</CHANNEL_INDEX><NAME>open";
  EXPECT_EQ(f::ixmlTrackNames({cut.begin(), cut.end()}, 1), (std::vector<std::string>{""}));
}

TEST(ImportPreferences, KnownKeysStoredAndEverythingElseRefused) {
  const tbtest::ScratchFolder dir("import");
  // A per-kind level of 999 is stored as given, whereas the uniform level is held to the range -36
  // to 0, as the refused rows show.
  f::loadImportPreferences(put(dir, "good.ini",
                               "[AudioNormalisation]\n"
                               "AudioNormalisationApplicationMethod=2\n"
                               "AudioNormalisationUniformLevel=-23\n"
                               "AudioNormalisationLevelFor_MP3Imports=999\n"
                               "[AudioTrackGrouping]\n"
                               "TrackGroupingEnabled=false\n"
                               "TrackGroupingConditionFor_cdimports=1\n"
                               "[Configuration]\nvideo_in_film_pulldown=0\n"));
  EXPECT_EQ(AudioNormalisation::getApplicationMethod(), AudioNormalisation::eUniformLevel);
  EXPECT_EQ(AudioNormalisation::getUniformLevel(), -23.0f);
  EXPECT_EQ(AudioNormalisation::getLevelFor(eMP3Import), 999.0f);
  EXPECT_FALSE(AudioTrackGrouping::getEnabled());
  // The value 1 for a kind stands for eSameSourceAndTimecode.
  EXPECT_EQ(AudioTrackGrouping::getGroupingCondition(eCDImport), GC::eSameSourceAndTimecode);
  EXPECT_EQ(config_int("video_in_film_pulldown", 1), 0);
  // Loading fills process-wide configuration and preferences. Both are reset here so that the
  // refused files below, and the tests that follow, start from defaults.
  host::clearConfig();
  host::resetPreferences();

  // Each row pairs a file's text with a fragment its error message must contain. Every one is
  // refused as Invalid, while a file that does not exist is an Io error.
  const char* const refused[][2] = {
      {"[AudioNormalisation]\nAudioNormalisationApplicationMethod=4\n", "is 1, 2 or 3"},
      {"[AudioNormalisation]\nAudioNormalisationUniformLevel=-40\n", "from -36 to 0"},
      {"[AudioNormalisation]\nAudioNormalisationLevelFor_Tapes=-20\n", "unknown kind of import 'Tapes'"},
      {"[AudioNormalisation]\nNormalise=1\n", "unknown preference 'Normalise'"},
      {"[AudioTrackGrouping]\nTrackGroupingEnabled=yes\n", "1, 0, true or false"},
      {"[AudioTrackGrouping]\nTrackGroupingConditionFor_CDImports=0\n", "is 1, 2 or 3"},
      {"[Configuration]\nvideo_in_film_pulldown=x\n", "a whole number"},
      {"[Configuration]\nother=1\n", "unknown configuration key 'other'"},
      {"[Audio]\nx=1\n", "unknown section [Audio]"},
      {"[AudioTrackGrouping]\nnot a pair\n", "not key=value"},
  };
  for (const auto& r : refused) {
    const auto e = tbtest::thrown<f::Error>([&] { f::loadImportPreferences(put(dir, "bad.ini", r[0])); });
    ASSERT_TRUE(e) << r[0];
    EXPECT_EQ(e->kind(), f::Error::Kind::Invalid);
    EXPECT_NE(std::string(e->what()).find(r[1]), std::string::npos) << e->what();
  }
  EXPECT_EQ(tbtest::kindOf<f::Error>([&] { f::loadImportPreferences(dir / "absent.ini"); }),
            f::Error::Kind::Io);
}

// A tiny WAVE whose iXML carries text.
void writeWave(const std::string& path, const std::string& ixml) {
  // The frame count given up front matches the four frames written: 8 bytes of mono 16-bit
  // silence.
  f::OutputOptions options;
  options.frames = 4;
  options.carried.ixml.assign(ixml.begin(), ixml.end());
  f::OutputFile out(path, 1, 48000, 16, options);
  const unsigned char zeros[8] = {};
  out.write(zeros, 4);
  out.commit();
}

TEST(ImportUpToDate, OutputsMustAllCarryTheKeyOfTheSameSourceAndSettings) {
  const tbtest::ScratchFolder dir("import");
  const std::string source = put(dir, "take.mov", "not really a movie");
  const std::string key = f::importKey(source, "settings 1");
  EXPECT_NE(f::importKey(source, "settings 2"), key);
  const std::string a = dir / "a.wav", b = dir / "b.wav";
  EXPECT_FALSE(f::upToDate({a, b}, key)) << "nothing written yet";
  writeWave(a, "<BWFXML><USER>" + f::importKeyStamp(key) + "</USER></BWFXML>");
  EXPECT_FALSE(f::upToDate({a, b}, key)) << "one output missing";
  writeWave(b, "<BWFXML><USER>" + f::importKeyStamp(key) + "</USER></BWFXML>");
  EXPECT_TRUE(f::upToDate({a, b}, key));
  // An empty list of outputs is never up to date.
  EXPECT_FALSE(f::upToDate({}, key));
  // Overwriting an output with text that is not a WAVE makes it unreadable, so the check fails
  // again.
  put(dir, "b.wav", "damaged");
  EXPECT_FALSE(f::upToDate({a, b}, key));

  // The source touched: a new modification time is a new key.
  const std::string before = f::importKey(source, "settings 1");
  ::usleep(20000);
  // The pause before rewriting lets the modification time move on, so the same content and
  // settings still yield a new key. A source that does not exist throws.
  put(dir, "take.mov", "not really a movie");
  EXPECT_NE(f::importKey(source, "settings 1"), before);
  EXPECT_THROW(f::importKey(dir / "gone.mov", ""), f::Error);
}

TEST(ImportStamp, TimeReferenceOfATimecodeAtAnyRate) {
  // Video frames since midnight, frame rate, sample rate -> samples.
  const std::tuple<uint64_t, unsigned, unsigned, uint32_t, uint64_t> rows[] = {
      {900000, 25, 1, 48000, 1728000000u},  // 10:00:00:00 at 25 fps
      {900000, 25, 1, 44100, 1587600000u},
      {107892, 30000, 1001, 48000, 172799827u},  // 01:00:00;00 drop-frame: 172799827.2
      // A day of frames at a frame rate of large terms stays exact in 64 bits.
      {24 * 3600 * 60, 2000000000, 33333333, 768000, 66355199336u},
      {900000, 0, 1, 48000, 0u},
  };
  // Expected samples are frames times den over num times rate. For example, 900000 / 25 = 36000 s,
  // and 36000 × 48000 = 1728000000. For drop-frame, 107892 × 1001 / 30000 × 48000 = 172799827.2,
  // stored without its fraction. In the large row, frames × rate × den is about 1.3e20, past 2^64,
  // so that row catches any direct 64-bit product of the three. A frame rate of 0 gives 0.
  for (const auto& [frames, num, den, rate, samples] : rows) {
    f::MediaTimecode tc;
    tc.frames = frames, tc.fpsNum = num, tc.fpsDen = den;
    EXPECT_EQ(f::timeReferenceAt(tc, rate), samples) << frames;
  }
}

TEST(ImportStamp, BextFieldsWhereTheFormatHasThem) {
  f::Stamp s;
  s.broadcast.description = std::string(300, 'd');  // longer than its 256 bytes
  s.broadcast.originator = "tonebits import";
  s.broadcast.date = "2026-12-08";
  s.broadcast.time = "01:02:03";
  s.broadcast.timeReference = (uint64_t{5} << 32) | 7;
  const std::vector<unsigned char> b = f::bextChunkOf(s);
  // Fields sit at fixed offsets in the 602 bytes. The description is cut to its 256 bytes, and the
  // originator starts at 256 with a NUL after its text. Date then time start at 320, the time
  // reference at 338 and the version at 346.
  ASSERT_EQ(b.size(), 602u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 256), std::string(256, 'd'));
  EXPECT_EQ(std::string(b.begin() + 256, b.begin() + 271), "tonebits import");
  EXPECT_EQ(b[271], 0);
  EXPECT_EQ(std::string(b.begin() + 320, b.begin() + 338), "2026-12-0801:02:03");
  // The 64-bit time reference is written low word first, so 7 is at 338 and the high word 5 is at
  // 342.
  EXPECT_EQ(b[338], 7);
  EXPECT_EQ(b[342], 5);
  EXPECT_EQ(b[346], 1) << "version";
  // Markup characters in names are escaped, and the control characters 0x01 and newline each
  // become one space.
  s.trackNames = {"Lav <1>", "boom\x01 1\n2"};
  s.user = "k";
  const std::vector<unsigned char> x = f::ixmlChunkOf(s);
  const std::string text(x.begin(), x.end());
  EXPECT_NE(text.find("<NAME>Lav &lt;1&gt;</NAME>"), std::string::npos) << text;
  // A control character as a space, as a take writes it.
  EXPECT_NE(text.find("<NAME>boom  1 2</NAME>"), std::string::npos) << text;
  // xmlText escapes the quote and the ampersand, keeps the tab, and turns 0x1F into a space. It
  // passes 0x7F and the two UTF-8 bytes through unchanged.
  EXPECT_EQ(f::xmlText("a\"&\t\x1f\x7f\xc3\xa9"), "a&quot;&amp;\t \x7f\xc3\xa9");
  EXPECT_NE(text.find("<TRACK_COUNT>2</TRACK_COUNT>"), std::string::npos);
  EXPECT_NE(text.find("<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>5<"), std::string::npos);
  EXPECT_NE(text.find("<USER>k</USER>"), std::string::npos);
}

}  // namespace
