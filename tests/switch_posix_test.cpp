// Switches whose meaning rests on a POSIX file system: names that differ
// only in case, symbolic links, file modes, and /proc/self/exe.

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
    EXPECT_EQ(result.errors, "Ruxo-skins: There was a problem changing the LRGs!\n");
  }
}

}  // namespace
