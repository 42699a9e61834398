#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "host/StreamClassRegistry.h"
#include "host/Streamable.h"
#include "tonebits/mixer/Aud__SimpleMixState.h"

namespace {

// The library's mixer state serves as the Taggable with a layer of its own;
// the bytes of its chunks are checked with the mixer.
using State = Aud::SimpleMixState;
using T = StreamableTraitsBase;

TEST(Streamable, AMessageAlreadyInTheStreamFailsThePackThoughEveryByteIsWritten) {
  const State state(2, 1, 2);
  PStream clean, troubled;
  troubled.messageText().append("earlier trouble");
  EXPECT_EQ(state.STRM_hierarchyPack(clean), T::ePacked);
  EXPECT_EQ(state.STRM_hierarchyPack(troubled), T::eFailed);
  EXPECT_EQ(troubled.size(), clean.size());
}

TEST(Streamable, NamesTheirAdjustmentAndClonesPerTag) {
  State p(1, 1, 1);
  EXPECT_STREQ(p.hierarchyName(true, true).c_str(), "$.TG.AS");
  EXPECT_STREQ(Taggable::subHierarchyName(true, false).c_str(), "Streamable.Taggable");
  EXPECT_STREQ(p.asString().c_str(), "Taggable.Aud__SimpleMixState");  // through printOn
  // Adjusted names hold only name characters; nullptr: whatever the exact text.
  const char* rows[][2] = {{typeid(std::string).name(), nullptr},
                           {"N3Aud14SimpleMixStateE", "Aud__SimpleMixState"},
                           {"class Aud::Thing", "Aud__Thing"},
                           {"struct X<int, 2>", "X_int__2_"},
                           {"", ""}};
  for (const auto& [in, out] : rows) {
    const std::string adjusted = Streamable::adjustName(in).c_str();
    EXPECT_EQ(adjusted, out ? out : adjusted) << in;
    const char* nameChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
    EXPECT_EQ(adjusted.find_first_not_of(nameChars), std::string::npos) << in;
  }

  p.setInputLevel(0, 0.25f);  // a clone per tag, however often it is reached
  TagMarkerTable table, destroyed;
  std::vector<Taggable*> clones;
  p.cloneWithChildren(clones, table);
  p.cloneWithChildren(clones, table);
  ASSERT_EQ(clones.size(), 1u);
  std::unique_ptr<Taggable> owned(clones[0]);
  EXPECT_EQ(static_cast<State&>(*owned).getInputLevel(0), 0.25f);
  EXPECT_TRUE(table.isMarked(p.tag()));
  p.destroyChildren(destroyed);
  EXPECT_EQ(destroyed.size(), 1u);
}

TEST(Streamable, RegistrarsComeAndGoWithTheirLifetime) {
  State p(1, 1, 1);
  p.setInputLevel(0, 0.5f);
  PStream s;
  EXPECT_EQ(StreamClassRegistry::writeObject(s, p), T::ePacked);
  s.position(0);
  std::unique_ptr<Streamable> back = StreamClassRegistry::readObject(s);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(static_cast<State&>(*back).getInputLevel(0), 0.5f);
  {
    // A later registrar shadows, then uncovers, the earlier one.
    StreamClassRegistrar shadow("Taggable.Aud__SimpleMixState", "TG.AS", nullptr);
    StreamClassRegistrar other("Taggable.Other", "TG.OT", &State::STRM_L_SimpleMixState_builder);
    EXPECT_EQ(StreamClassRegistry::find("TG.AS"), nullptr);
    EXPECT_EQ(StreamClassRegistry::find("Taggable.Other"), &State::STRM_L_SimpleMixState_builder);
    s.position(0);
    EXPECT_EQ(StreamClassRegistry::readObject(s), nullptr);
    EXPECT_STREQ(s.messageText().c_str(), "Unknown class 'TG.AS' in object stream.");
  }
  EXPECT_EQ(StreamClassRegistry::find("TG.OT"), nullptr);
  EXPECT_EQ(StreamClassRegistry::find("TG.AS"), &State::STRM_L_SimpleMixState_builder);
  PStream empty;
  EXPECT_EQ(StreamClassRegistry::readObject(empty), nullptr);
  EXPECT_FALSE(empty.messageText().isEmpty());
}

}  // namespace
