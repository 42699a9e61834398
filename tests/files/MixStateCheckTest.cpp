/*
 * Checks which INI texts checkMixStateComplete accepts as a whole saved mix state. Complete texts
 * with an entry under a section pass, however few entries they have. Empty text, text cut off
 * part-way through a save, an entry before any section, and values that are not usable numbers are
 * refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "files/Error.h"
#include "files/MixStateFile.h"

namespace {

namespace files = tonebits::files;

// Parses the text and runs the check. A refusal must also be an Invalid error naming the file, so
// a refusal of any other kind fails the test.
bool complete(const std::string& text) {
  KvIniFile ini;
  ini.parse(text);
  try {
    files::checkMixStateComplete(ini, "state.ini");
    return true;
  } catch (const files::Error& e) {
    EXPECT_EQ(e.kind(), files::Error::Kind::Invalid);
    EXPECT_NE(std::string(e.what()).find("'state.ini'"), std::string::npos) << e.what();
    return false;
  }
}

// A save read half-way must not stand for the mix; a whole file, however
// few entries it has, does.
TEST(MixStateComplete, HalfSavedTextIsRefusedAndPartialStatesPass) {
  // The cuts below stop at five places: at the start (empty text), inside "Version", inside the
  // brackets of a section header, after the partial key "00", and right after "001=" with no
  // value.
  const std::string whole =
      "[SimpleMixState]\nVersion=1.1\nAuthorAppVersion=11.1.0.0\n"
      "[SimpleMixState.InputChannels.Fader]\n000=0.8\n001=1.1\n"
      "[SimpleMixState.MixChannels.RouteToOutput]\n00L->02=1\n";
  EXPECT_TRUE(complete(whole));
  EXPECT_TRUE(complete("[SimpleMixState.InputChannels.Fader]\n000=0.3\n"));
  EXPECT_TRUE(complete("; a comment\n[SimpleMixState.InputChannels.Pan]\n000 = 0.5\n"));
  // Each place a save can stop.
  for (std::size_t cut : {std::size_t(0), whole.find("Version") + 3, whole.find("[SimpleMixState.In") + 9,
                          whole.find("001=") + 2, whole.find("001=") + 4})
    EXPECT_FALSE(complete(whole.substr(0, cut))) << "cut at " << cut << ": " << whole.substr(0, cut);
  EXPECT_FALSE(complete("\n\n; nothing\n"));
  EXPECT_FALSE(complete("000=0.5\n[SimpleMixState.InputChannels.Fader]\n001=0.5\n"));  // before any section
  EXPECT_FALSE(complete("[SimpleMixState.InputChannels.Fader]\n000=loud\n"));
  EXPECT_FALSE(complete("[SimpleMixState.InputChannels.Fader]\n000=0.5x\n"));
  // Values that read as NaN or overflow to infinity are refused just like text that is not a
  // number.
  EXPECT_FALSE(complete("[SimpleMixState.InputChannels.Fader]\n000=nan\n"));
  EXPECT_FALSE(complete("[SimpleMixState.InputChannels.Fader]\n000=1e999\n"));
}

}  // namespace
