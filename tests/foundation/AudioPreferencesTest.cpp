/*
 * Checks the audio normalisation and track grouping preference accessors against the raw
 * preference keys they store under: each per-origin setter writes a key whose suffix names the
 * shot origin, and each getter reads it back, clamping levels and replacing out-of-range choices.
 * SetUp and TearDown both reset the host preferences, so every test starts from the defaults and
 * leaves nothing stored for the next. The stored and storedInt helpers read keys directly, past
 * the accessors, to show what was actually written.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <tuple>

#include "host/Config.h"
#include "host/HostHooks.h"
#include "tonebits/foundation/Aud__AudioPreferences.h"

namespace {

using namespace AudioNormalisation;
using namespace AudioTrackGrouping;
using ShotOrigin::eShotOrigin;

struct AudioPreferences : testing::Test {
  void SetUp() override { host::resetPreferences(); }
  void TearDown() override { host::resetPreferences(); }
  // The defaults 12345.0 and 99 are values no setter writes, so a key that was never stored shows
  // up as a mismatch rather than as a plausible level or choice.
  static double stored(const std::string& key) { return prefs().getPreference(String(key.c_str()), 12345.0); }
  static int storedInt(const std::string& key) { return prefs().getPreference(String(key.c_str()), 99); }
};

TEST_F(AudioPreferences, DefaultsAndEachKindsOwnKeys) {
  EXPECT_EQ(getApplicationMethod(), eLevelPerOrigin);
  EXPECT_EQ(getUniformLevel(), -18.0f);
  EXPECT_EQ(getLevelFor(eShotOrigin(5)), -18.0f);
  EXPECT_EQ(getGroupingCondition(eShotOrigin(5)), GroupingCondition::eAlways);
  EXPECT_TRUE(getEnabled());
  // Origin k gets level -k and condition k % 3 + 1, so the conditions cycle through 1 to 3; origin
  // 4, for example, stores level -4 and condition 2.
  for (int origin = 1; origin <= 8; ++origin) {
    setLevelFor(-float(origin), eShotOrigin(origin));
    setGroupingCondition(eShotOrigin(origin), GroupingCondition::eGroupingCondition(origin % 3 + 1));
  }
  // The key suffixes for origins 1 to 8, in order, so the loop below pairs the k-th word with
  // origin k.
  std::istringstream words(
      "StereoWavImports MultiTrackWavImports RecordingsWithVideo AudioOnlyRecordings MP3Imports CDImports "
      "OtherStereoAudioImports OtherMultiTrackAudioImports");
  std::string word;
  for (int origin = 1; words >> word; ++origin) {
    EXPECT_EQ(stored("AudioNormalisationLevelFor_" + word), -double(origin)) << word;
    EXPECT_EQ(storedInt("TrackGroupingConditionFor_" + word), origin % 3 + 1) << word;
    EXPECT_EQ(getLevelFor(eShotOrigin(origin)), -float(origin)) << word;
    EXPECT_EQ(getGroupingCondition(eShotOrigin(origin)), origin % 3 + 1) << word;
  }
  // Values that name no kind use the bare prefix, all sharing one key.
  setLevelFor(-30.0f, eShotOrigin(0));
  EXPECT_EQ(stored("AudioNormalisationLevelFor_"), -30.0);
  EXPECT_EQ(getLevelFor(eShotOrigin(-7)), -30.0f);
  setGroupingCondition(eShotOrigin(100), GroupingCondition::eSameSource);
  EXPECT_EQ(storedInt("TrackGroupingConditionFor_"), 2);
  EXPECT_EQ(getGroupingCondition(eShotOrigin(0)), GroupingCondition::eSameSource);
}

TEST_F(AudioPreferences, LevelsAreClampedOnTheWayInAndOut) {
  // A level, and what the uniform and the per-kind keys hold once it is
  // written, or read when others stored it. Only the per-kind one may be the
  // invalid level 999, exactly.
  const std::tuple<double, double, double> rows[] = {
      {6.0, 0.0, 0.0},           {-40.0, -36.0, -36.0}, {-36.0, -36.0, -36.0},
      {-12.5, -12.5, -12.5},     {999.0, 0.0, 999.0},   {998.0, 0.0, 0.0},
      {-INFINITY, -36.0, -36.0}, {INFINITY, 0.0, 0.0},  {NAN, -18.0, -18.0}};
  for (const auto& [level, uniform, perKind] : rows) {
    SCOPED_TRACE(level);
    setUniformLevel(float(level));
    setLevelFor(float(level), ShotOrigin::eMP3Import);
    EXPECT_EQ(stored("AudioNormalisationUniformLevel"), uniform);
    EXPECT_EQ(stored("AudioNormalisationLevelFor_MP3Imports"), perKind);
    // Writing the raw keys skips the setters, so the getters must apply the same clamping when
    // they read.
    prefs().setPreference(String("AudioNormalisationUniformLevel"), level);
    prefs().setPreference(String("AudioNormalisationLevelFor_CDImports"), level);
    EXPECT_EQ(getUniformLevel(), float(uniform));
    EXPECT_EQ(getLevelFor(ShotOrigin::eCDImport), float(perKind));
  }
  // A value only near 999 is not the invalid level and is clamped to 0 like any other level above
  // 0.
  prefs().setPreference(String("AudioNormalisationLevelFor_CDImports"), 999.0000001);
  EXPECT_EQ(getLevelFor(ShotOrigin::eCDImport), 0.0f);
}

TEST_F(AudioPreferences, ChoicesOutsideOneToThreeReadAsThree) {
  for (int value : {-1, 0, 1, 2, 3, 4, 1 << 30}) {
    SCOPED_TRACE(value);
    // Values 1 to 3 read back as themselves; anything else, such as -1, 0, 4 or 2^30, reads as 3.
    const int expected = value >= 1 && value <= 3 ? value : 3;
    setApplicationMethod(Application(value));
    EXPECT_EQ(storedInt("AudioNormalisationApplicationMethod"), value);  // stored unchecked
    EXPECT_EQ(getApplicationMethod(), expected);
    setGroupingCondition(ShotOrigin::eCDImport, GroupingCondition::eGroupingCondition(value));
    EXPECT_EQ(storedInt("TrackGroupingConditionFor_CDImports"), value);
    EXPECT_EQ(getGroupingCondition(ShotOrigin::eCDImport), expected);
  }
  setEnabled(false);
  // The stored default is true, so reading false shows that setEnabled really wrote the key.
  EXPECT_FALSE(prefs().getPreference(String("TrackGroupingEnabled"), true));
  EXPECT_FALSE(getEnabled());
}

TEST_F(AudioPreferences, GroupingConditionDisplayTexts) {
  // Text 2451 is replaced so that the display text for value 2 can only match if it is looked up
  // in the resources.
  host::setResourceText(2451, L"Gleiche Quelle");
  const wchar_t* texts[] = {L"", L"Same source and timecode", L"Gleiche Quelle", L"Always", L""};
  // Only values 1 to 3 have a text; 0, 4 and 2449 give an empty string.
  for (int value : {0, 1, 2, 3, 4, 2449})
    EXPECT_EQ(getDisplayString(GroupingCondition::eGroupingCondition(value)), value <= 4 ? texts[value] : L"")
        << value;
  // Resets text 2451 because resource texts are shared host state that later tests also read.
  host::setResourceText(2451, L"Same source");
}

}  // namespace
