// Switches whose meaning rests on a POSIX file system: names that differ
// only in case, symbolic links, bytes Windows forbids in names, file modes,
// and /proc/self/exe.

#include <gtest/gtest.h>

#include "switch_cases.h"

namespace {

TEST(SwitchPosixTest, CaseAndLinks) {
  const SwitchCase cases[] = {
      {"another case is not the fixed name", Game({{"Lgr/Default.lgr", "other case"}}), {"Default.lgr"},
       Game({{"Lgr/Default.lgr", kGone},
             {"Lgr/default.lgr", "other case"},
             {"Lgr/default.xlgr", "stock skin"},
             {"Lgr/ActLgr.xdt", "Default.lgr\r\n"}})},
      {"a link to a skin is a skin", Game({{"Lgr/link.lgr", "-> night.lgr"}}), {"link"},
       Game({{"Lgr/link.lgr", kGone},
             {"Lgr/default.lgr", "-> night.lgr"},
             {"Lgr/default.xlgr", "stock skin"},
             {"Lgr/ActLgr.xdt", "link.lgr\r\n"}})},
  };
  for (const SwitchCase& c : cases) RunCase(c);
}

// The record ends a name at a carriage return or Ctrl-Z: a skin named with
// one could not be given its own name back, so it is not put in use.
TEST(SwitchPosixTest, NamesTheRecordCannotHoldChangeNothing) {
  const SwitchCase cases[] = {
      {"a carriage return in the name", Game({{"Lgr/night\rsky.lgr", "sky skin"}}), {"night\rsky.lgr"}, {}},
      {"a Ctrl-Z in the name", Game({{"Lgr/night\x1asky.lgr", "sky skin"}}), {"night\x1asky.lgr"}, {}},
  };
  for (const SwitchCase& c : cases) RunCase(c);
  // A line feed is an ordinary byte of a recorded name.
  RunCase({"a line feed in the name", Game({{"Lgr/night\nsky.lgr", "sky skin"}}), {"night\nsky.lgr"},
           Game({{"Lgr/night\nsky.lgr", kGone},
                 {"Lgr/default.lgr", "sky skin"},
                 {"Lgr/default.xlgr", "stock skin"},
                 {"Lgr/ActLgr.xdt", "night\nsky.lgr\r\n"}})});
}

TEST(SwitchPosixTest, RecordKeepsItsModeAndNoTemporaryFileIsLeft) {
  ScopedTempDir game;
  MakeEntries(game.path(), StockGame());
  fs::permissions(game.path() / "Lgr/ActLgr.xdt", fs::perms::owner_read | fs::perms::owner_write |
                                                      fs::perms::group_read);
  RunResult result = RunSwitcher({.workingDirectory = game.path()}, {"night"});
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(TakeSnapshot(game.path()), NightInUse());
  EXPECT_EQ(fs::status(game.path() / "Lgr/ActLgr.xdt").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// The title in the notice comes from the real file the process runs.
TEST(SwitchPosixTest, NoticeTitleComesFromTheRealExecutable) {
  ScopedTempDir place;
  fs::copy_file(SwitcherBinary(), place.path() / "Ruxo-SKINS.v2.bin");
  fs::create_symlink(place.path() / "Ruxo-SKINS.v2.bin", place.path() / "launcher");
  for (const char* program : {"Ruxo-SKINS.v2.bin", "launcher"}) {
    SCOPED_TRACE(program);
    RunResult result = RunSwitcher({.workingDirectory = place.path(), .program = place.path() / program}, {"x"});
    EXPECT_EQ(result.status, 0);
    // The cause line is the program's own, whatever the executable is called.
    EXPECT_EQ(result.errors,
              "Ruxo-skins: There was a problem changing the LRGs!\n"
              "ruxo-skins: Lgr: cannot enter the skin folder: No such file or directory\n");
  }
}

}  // namespace
