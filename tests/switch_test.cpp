// The program's switches, run for real on game folders in fresh temporary
// folders: the worked runs chained, and the edge cases of the rules.

#include <gtest/gtest.h>

#include "switch_cases.h"

namespace {

TEST(SwitchTest, WorkedRunsChained) {
  ScopedTempDir game;
  MakeEntries(game.path(), StockGame());
  struct Step {
    std::vector<std::string> arguments;
    Snapshot after;
  } steps[] = {
      {{"night"}, NightInUse()},
      {{"rain.lgr"},
       Game({{"Lgr/default.lgr", "rain skin"},
             {"Lgr/default.xlgr", "stock skin"},
             {"Lgr/rain.lgr", kGone},
             {"Lgr/ActLgr.xdt", "rain.lgr\r\n"}})},
      // A cancelled prompt gives "default", which means the stock skin.
      {{"default"}, StockGame()},
      // A missing skin falls back to the stock skin, which stays where it is.
      {{"snow"}, StockGame()},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("run " + std::to_string(i + 1));
    RunResult result = RunSwitcher({.workingDirectory = game.path()}, steps[i].arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(TakeSnapshot(game.path()), steps[i].after);
  }
}

TEST(SwitchTest, ChosenNameRules) {
  const SwitchCase cases[] = {
      {"a name with a dot gets no suffix", Game({{"Lgr/night.old", "old night"}}), {"night.old"},
       Game({{"Lgr/night.old", kGone},
             {"Lgr/default.lgr", "old night"},
             {"Lgr/default.xlgr", "stock skin"},
             {"Lgr/ActLgr.xdt", "night.old\r\n"}})},
      {"a name without a dot does not match a file without the suffix", Game({{"Lgr/night", "bare"}}), {"night"},
       Game({{"Lgr/night", "bare"},
             {"Lgr/default.lgr", "night skin"},
             {"Lgr/night.lgr", kGone},
             {"Lgr/default.xlgr", "stock skin"},
             {"Lgr/ActLgr.xdt", "night.lgr\r\n"}})},
      {"spaces are part of the name", Game({{"Lgr/night sky.lgr", "sky"}}), {"night sky"},
       Game({{"Lgr/night sky.lgr", kGone},
             {"Lgr/default.lgr", "sky"},
             {"Lgr/default.xlgr", "stock skin"},
             {"Lgr/ActLgr.xdt", "night sky.lgr\r\n"}})},
      {"an empty argument is skipped", StockGame(), {"", "night"}, NightInUse()},
      {"a second argument is ignored", StockGame(), {"night", "rain"}, NightInUse()},
      {"\"default\" brings the stock skin back", NightInUse(), {"default"}, StockGame()},
      {"\"default.lgr\" brings the stock skin back", NightInUse(), {"default.lgr"}, StockGame()},
      {"\"default.xlgr\" brings the stock skin back", NightInUse(), {"default.xlgr"}, StockGame()},
      {"\"default.xlgr\" with the stock skin in use moves nothing", StockGame(), {"default.xlgr"}, StockGame()},
      {"the skin in use chosen again brings the stock skin back", NightInUse(), {"night"}, StockGame()},
      {"a missing skin brings the stock skin back", NightInUse(), {"snow"}, StockGame()},
      {"a folder counts as missing", NightInUse({{"Lgr/rain.lgr", "<folder>"}}), {"rain"},
       Game({{"Lgr/rain.lgr", "<folder>"}})},
      {"an empty typed name is \".lgr\" when that file exists", Game({{"Lgr/.lgr", "dot skin"}}), {".lgr"},
       Game({{"Lgr/.lgr", kGone},
             {"Lgr/default.lgr", "dot skin"},
             {"Lgr/default.xlgr", "stock skin"},
             {"Lgr/ActLgr.xdt", ".lgr\r\n"}})},
  };
  for (const SwitchCase& c : cases) RunCase(c);
}

TEST(SwitchTest, ActiveNameRules) {
  const SwitchCase cases[] = {
      {"a record of \"default.lgr\" stands for the stock skin", Game({{"Lgr/ActLgr.xdt", "default.lgr\r\n"}}),
       {"night"}, NightInUse()},
      {"a taken own name parks the skin as \"unknown.lgr\"",
       NightInUse({{"Lgr/night.lgr", "second night"}}), {"rain"},
       Game({{"Lgr/night.lgr", "second night"},
             {"Lgr/unknown.lgr", "night skin"},
             {"Lgr/default.lgr", "rain skin"},
             {"Lgr/rain.lgr", kGone},
             {"Lgr/default.xlgr", "stock skin"},
             {"Lgr/ActLgr.xdt", "rain.lgr\r\n"}})},
      {"an empty record parks the skin as \"unknown.lgr\"", Game({{"Lgr/ActLgr.xdt", ""}}), {"night"},
       Game({{"Lgr/unknown.lgr", "stock skin"},
             {"Lgr/default.lgr", "night skin"},
             {"Lgr/night.lgr", kGone},
             {"Lgr/ActLgr.xdt", "night.lgr\r\n"}})},
      {"an own name in a folder that is gone parks the skin as \"unknown.lgr\"",
       Game({{"Lgr/ActLgr.xdt", "gone/old.lgr\r\n"}}), {"night"},
       Game({{"Lgr/unknown.lgr", "stock skin"},
             {"Lgr/default.lgr", "night skin"},
             {"Lgr/night.lgr", kGone},
             {"Lgr/ActLgr.xdt", "night.lgr\r\n"}})},
      {"the record's first line only counts", Game({{"Lgr/ActLgr.xdt", "default.xlgr\r\nrain.lgr\r\n"}}),
       {"night"}, NightInUse()},
      {"nothing under \"default.lgr\" leaves nothing to park", Game({{"Lgr/default.lgr", kGone}}), {"night"},
       Game({{"Lgr/default.lgr", "night skin"}, {"Lgr/night.lgr", kGone}, {"Lgr/ActLgr.xdt", "night.lgr\r\n"}})},
  };
  for (const SwitchCase& c : cases) RunCase(c);
}

TEST(SwitchTest, SkinsOutsideTheSkinFolder) {
  ScopedTempDir game;
  MakeEntries(game.path(), Game({{"extra/snow.lgr", "snow skin"}, {"skins.d/night", "dotted folder"}}));
  // In: the skin moves into the skin folder and the record keeps its path.
  RunResult in = RunSwitcher({.workingDirectory = game.path()}, {"../extra/snow.lgr"});
  EXPECT_EQ(in.errors, "");
  EXPECT_EQ(TakeSnapshot(game.path()), Game({{"extra", "<folder>"},
                                             {"skins.d/night", "dotted folder"},
                                             {"Lgr/default.lgr", "snow skin"},
                                             {"Lgr/default.xlgr", "stock skin"},
                                             {"Lgr/ActLgr.xdt", "../extra/snow.lgr\r\n"}}));
  // Out: the next switch parks it back where it came from. A dot in a folder
  // part counts, so "../skins.d/night" gets no suffix.
  RunResult out = RunSwitcher({.workingDirectory = game.path()}, {"../skins.d/night"});
  EXPECT_EQ(out.errors, "");
  EXPECT_EQ(TakeSnapshot(game.path()), Game({{"extra/snow.lgr", "snow skin"},
                                             {"skins.d", "<folder>"},
                                             {"Lgr/default.lgr", "dotted folder"},
                                             {"Lgr/default.xlgr", "stock skin"},
                                             {"Lgr/ActLgr.xdt", "../skins.d/night\r\n"}}));
  // An absolute name works the same way.
  fs::path absolute = game.path() / "extra" / "snow.lgr";
  RunResult back = RunSwitcher({.workingDirectory = game.path()}, {absolute.string()});
  EXPECT_EQ(back.errors, "");
  EXPECT_EQ(ReadFile(game.path() / "Lgr/default.lgr"), "snow skin");
  EXPECT_EQ(ReadFile(game.path() / "skins.d/night"), "dotted folder");
  EXPECT_EQ(ReadFile(game.path() / "Lgr/ActLgr.xdt"), absolute.string() + "\r\n");
}

// Each of these shows the notice and leaves the game folder as it was.
TEST(SwitchTest, FailuresChangeNothing) {
  const SwitchCase cases[] = {
      {"no skin folder", {{"Other/default.lgr", "stock skin"}}, {"night"}, {}},
      {"a file where the skin folder should be", {{"Lgr", "not a folder"}}, {"night"}, {}},
      {"no record", Game({{"Lgr/ActLgr.xdt", kGone}}), {"night"}, {}},
      {"a folder where the record should be", Game({{"Lgr/ActLgr.xdt", "<folder>"}}), {"night"}, {}},
      {"\"unknown.lgr\" taken while the own name is taken",
       NightInUse({{"Lgr/night.lgr", "second night"}, {"Lgr/unknown.lgr", "parked before"}}), {"rain"}, {}},
      {"an empty record while \"unknown.lgr\" is taken",
       Game({{"Lgr/ActLgr.xdt", "\r\n"}, {"Lgr/unknown.lgr", "parked before"}}), {"night"}, {}},
      {"neither the chosen skin nor the stock skin exists", Game({{"Lgr/default.lgr", kGone}}), {"snow"}, {}},
      {"the stock skin's name is a folder", NightInUse({{"Lgr/default.xlgr", "<folder>"}}), {"snow"}, {}},
      {"the chosen name is \"default.lgr\" by another path", StockGame(), {"./default.lgr"}, {}},
      {"no argument and nobody to ask", StockGame(), {}, {}},
      {"only empty arguments and nobody to ask", StockGame(), {"", ""}, {}},
  };
  for (const SwitchCase& c : cases) RunCase(c);
}

}  // namespace
