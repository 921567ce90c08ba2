// The kinds of switch that the crash and power-cut tests run: each a game
// folder and the arguments of one run.
#pragma once

#include <string>
#include <vector>

#include "test_support.h"

struct CrashScenario {
  const char* what;
  Snapshot game;
  std::vector<std::string> arguments;
};

inline Snapshot With(Snapshot game, const Snapshot& changes) {
  for (const auto& [name, content] : changes) {
    if (content.empty())
      game.erase(name);
    else
      game[name] = content;
  }
  return game;
}

inline const Snapshot kNightInUse = With(StockGame(), {{"Lgr/default.lgr", "night skin"},
                                                       {"Lgr/default.xlgr", "stock skin"},
                                                       {"Lgr/night.lgr", ""},
                                                       {"Lgr/ActLgr.xdt", "night.lgr\r\n"}});

inline const CrashScenario kScenarios[] = {
    {"a skin chosen while the stock skin is in use", StockGame(), {"night"}},
    {"another skin chosen", kNightInUse, {"rain"}},
    {"the stock skin chosen back", kNightInUse, {"default"}},
    {"the outgoing skin parked as \"unknown.lgr\"", With(kNightInUse, {{"Lgr/night.lgr", "second night"}}), {"rain"}},
    {"the stock skin chosen while in use", StockGame(), {"default.xlgr"}},
    {"a skin from outside the skin folder", With(StockGame(), {{"extra/snow.lgr", "snow skin"}}), {"../extra/snow.lgr"}},
    {"a skin from a folder in the skin folder", With(StockGame(), {{"Lgr/sub/ice.lgr", "ice skin"}}), {"sub/ice.lgr"}},
};

