// The switch's cases as tables: a game folder before, the arguments, and the
// folder after, run on the real program.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

struct SwitchCase {
  const char* what;
  Snapshot before;
  std::vector<std::string> arguments;
  Snapshot after;  // empty: nothing may change, and the notice is shown
};

// Marks an entry that `Changed` removes.
inline const std::string kGone = "<gone>";

inline Snapshot Changed(Snapshot game, const Snapshot& changes) {
  for (const auto& [name, content] : changes) {
    if (content == kGone)
      game.erase(name);
    else
      game[name] = content;
  }
  return game;
}

// The stock game with `changes` applied.
inline Snapshot Game(const Snapshot& changes) { return Changed(StockGame(), changes); }

// The game with the night skin in use.
inline Snapshot NightInUse(const Snapshot& changes = {}) {
  return Changed(Game({{"Lgr/default.lgr", "night skin"},
                       {"Lgr/default.xlgr", "stock skin"},
                       {"Lgr/night.lgr", kGone},
                       {"Lgr/ActLgr.xdt", "night.lgr\r\n"}}),
                 changes);
}

// The game folder of runs at the same moment: skins with and without the
// suffix, and one outside the skin folder; and what those runs choose.
inline Snapshot ConcurrentGame() {
  Snapshot game = StockGame();
  game["Lgr/snow.lgr"] = "snow skin";
  game["Lgr/sky.old"] = "sky skin";
  game["extra/out.lgr"] = "outside skin";
  return game;
}

inline const char* const kConcurrentChoices[] = {"night", "rain", "snow.lgr", "sky.old", "default", "default.xlgr",
                                                 "gone", "../extra/out.lgr", "night.lgr", "unknown.lgr"};

inline void RunCase(const SwitchCase& c, const RunOptions& extra = {}) {
  SCOPED_TRACE(c.what);
  ScopedTempDir game;
  MakeEntries(game.path(), c.before);
  RunOptions options = extra;
  options.workingDirectory = game.path();
  RunResult result = RunSwitcher(options, c.arguments);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "");
  if (c.after.empty()) {
    EXPECT_PRED1(IsFailureReport, result.errors);
    EXPECT_EQ(TakeSnapshot(game.path()), c.before);
  } else {
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(TakeSnapshot(game.path()), c.after);
  }
}
