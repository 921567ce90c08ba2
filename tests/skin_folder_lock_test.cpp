// The skin folder's lock and the removal of leftovers, through the library's
// own operations: a lock that this test holds keeps the real program out,
// and a killed run's placeholders go while whatever could be a skin stays.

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

TEST(SkinFolderLockTest, OnlyAnEmptyFileTheIntentNoteNamesIsTakenBack) {
  struct Entry {
    const char* name;
    const char* content;
    bool removed;
  };
  const Entry kEntries[] = {
      {".ruxo-skins.note", "default.lgr\r\n.ruxo-skins.hold1\r\nnight.lgr\r\nsub/rain.lgr\r\nmissing.lgr\r\ncut.lgr", true},
      {"default.lgr", "", true},             // a reserved name a killed run left empty
      {".ruxo-skins.hold1", "", true},       // a placeholder of a rename by links
      {"night.lgr", "a skin", false},        // named, but a skin took the name
      {"sub/rain.lgr", "", true},            // in a folder the player named
      {"cut.lgr", "", false},                // on a line cut short by the kill
      {".ruxo-skins.hold2", "", false},      // empty, but not named
      {".ActLgr.xdt-Q1w2E3", "", false},     // looks like an old temporary file: a player's now
      {".ruxo-skins-zZ9yY8", "", false},
      {"ActLgr.xdt.1234-0.tmp", "night.lgr\r\n", false},
      {"ActLgr.xdt", "night.lgr\r\n", false},
  };
  ScopedTempDir game;
  Snapshot entries;
  for (const Entry& entry : kEntries) entries[std::string("Lgr/") + entry.name] = entry.content;
  MakeEntries(game.path(), entries);
  {
    ScopedWorkingDirectory inSkinFolder(game.path() / "Lgr");
    RemoveLeftoverPlaceholders();
  }
  Snapshot after = TakeSnapshot(game.path());
  for (const Entry& entry : kEntries) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(after.count(std::string("Lgr/") + entry.name), entry.removed ? 0u : 1u);
  }
}

}  // namespace
