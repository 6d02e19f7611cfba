/*
 * Checks that plot settings survive being written as text and read back, first the signal list
 * alone and then the settings as a whole through an in-memory profile. The used flag, set by the
 * caller or by Load, decides whether Save touches the profile.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/MemoryProfile.h"
#include "ui/PlotSettings.h"

namespace tarvik {
namespace {

TEST(PlotSettings, TheSignalListReadsBackAndOddItemsAreLeftOut) {
  const std::vector<plot::SignalName> names = {{"Engine", "EngineSpeed"}, {"Body", "Lights"}};
  EXPECT_EQ(SignalListText(names), L"Engine.EngineSpeed,Body.Lights");
  EXPECT_EQ(ParseSignalList(L"Engine.EngineSpeed,Body.Lights"), names);
  // An item needs text on both sides of its dot, and blanks around it are dropped.
  EXPECT_EQ(ParseSignalList(L" Engine.EngineSpeed , NoDot,.Lead,Trail., ,Body.Lights"), names);
  EXPECT_TRUE(ParseSignalList(L"").empty());
}

TEST(PlotSettings, WrittenOnlyOnceUsedAndKeptWhenTheFileHadIt) {
  test::MemoryProfile profile;
  const std::string untouched = "[Global]\r\nLeft=24\r\n";
  profile.SetBytes(untouched);
  PlotSettings settings;
  settings.Load(profile, L"Tarvik.ini");
  EXPECT_FALSE(settings.used);
  settings.Save(profile, L"Tarvik.ini");
  EXPECT_EQ(profile.Bytes(), untouched);

  settings.used = true;
  settings.signals = {{"Engine", "EngineSpeed"}};
  settings.Save(profile, L"Tarvik.ini");
  PlotSettings again;
  again.Load(profile, L"Tarvik.ini");
  EXPECT_TRUE(again.used);
  EXPECT_EQ(again.signals, settings.signals);

  // An empty list is a section the file had: it stays.
  again.signals.clear();
  // Load had set used, so Save writes even with no signals.
  again.Save(profile, L"Tarvik.ini");
  PlotSettings third;
  third.Load(profile, L"Tarvik.ini");
  EXPECT_TRUE(third.used);
  EXPECT_TRUE(third.signals.empty());
}

}  // namespace
}  // namespace tarvik
