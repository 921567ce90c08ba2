// The skin folder's lock and the removal of leftovers, through the library's
// own operations: a lock that this test holds keeps the real program out,
// and a killed run's leftovers go while whatever could be a skin stays.

#include <gtest/gtest.h>

#include "switch/os.h"
#include "switch/record.h"
#include "test_support.h"

namespace {

TEST(SkinFolderLockTest, ARunThatCannotGetTheLockShowsTheNoticeAndChangesNothing) {
  ScopedTempDir game;
  MakeEntries(game.path(), StockGame());
  {
    ScopedWorkingDirectory inSkinFolder(game.path() / "Lgr");
    SkinFolderLock lock = LockSkinFolder();
    ASSERT_TRUE(lock.held());
    RunResult blocked = RunSwitcher({.workingDirectory = game.path()}, {"night"});
    EXPECT_EQ(blocked.status, 0);
    EXPECT_PRED1(IsFailureReport, blocked.errors);
    EXPECT_EQ(TakeSnapshot(game.path()), StockGame());
  }
  // Released with the lock's end, it lets the next run switch.
  RunResult run = RunSwitcher({.workingDirectory = game.path()}, {"night"});
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(ReadFile(game.path() / "Lgr/ActLgr.xdt"), "night.lgr\r\n");
}

TEST(SkinFolderLockTest, RemoveLeftoversTakesOnlyWhatAKilledRunLeft) {
  struct Leftover {
    const char* name;
    const char* content;
    bool removed;
  };
  const Leftover kLeftovers[] = {
#ifdef _WIN32
      {"ActLgr.xdt.1234-0.tmp", "night.lgr\r\n", true},  // a whole new line
      {"ActLgr.xdt.1234-7.tmp", "", true},               // killed before it was written
      {"ActLgr.xdt.1234-1.tmp", "nig", false},           // torn: could be anything
      {"ActLgr.xdt.12a4-1.tmp", "", false},              // not a process number
      {"ActLgr.xdt.1234.tmp", "", false},                // no attempt number
      {"night.lgr.1234-0.tmp", "", false},               // not the record's
      {".ActLgr.xdt-Q1w2E3", "night.lgr\r\n", false},    // the POSIX build's name
#else
      {".ActLgr.xdt-Q1w2E3", "night.lgr\r\n", true},
      {".ActLgr.xdt-a1B2c3", "", true},
      {".ruxo-skins-zZ9yY8", "", true},                 // a placeholder of a rename by link
      {".ActLgr.xdt-Q1w2E4", "nig", false},
      {".ruxo-skins-zZ9yY9", "a skin", false},          // a skin caught in a rename by link
      {"ActLgr.xdt.1234-0.tmp", "night.lgr\r\n", false}, // the Windows build's name
#endif
      {"night.lgr", "", false},
      {"ActLgr.xdt", "night.lgr\r\n", false},
  };
  ScopedTempDir game;
  Snapshot entries;
  for (const Leftover& leftover : kLeftovers) entries[std::string("Lgr/") + leftover.name] = leftover.content;
  MakeEntries(game.path(), entries);
  {
    ScopedWorkingDirectory inSkinFolder(game.path() / "Lgr");
    RemoveLeftovers(IsActiveSkinRecordLine);
  }
  Snapshot after = TakeSnapshot(game.path());
  for (const Leftover& leftover : kLeftovers) {
    SCOPED_TRACE(leftover.name);
    EXPECT_EQ(after.count(std::string("Lgr/") + leftover.name), leftover.removed ? 0u : 1u);
  }
}

}  // namespace
