// The removal of leftovers through the library's own operations: a killed
// run's placeholders go while whatever could be a skin stays; and a lock
// given another's place lets go of its own. (A lock that keeps a run out:
// ConcurrencyTest, with a real run holding it.)

#include <gtest/gtest.h>

#include "switch/os.h"
#include "switch/record.h"
#include "test_support.h"

namespace {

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

// As every owner of a handle here: the lock a move-assignment replaces is
// released then, not handed to the lock it came from.
TEST(SkinFolderLockTest, ALockMovedOntoAHeldOneReleasesThatOne) {
  ScopedTempDir first, second;
  for (const ScopedTempDir* game : {&first, &second}) MakeEntries(game->path(), {{"Lgr/ActLgr.xdt", "night.lgr\r\n"}});
  SkinFolderLock lock, other;
  {
    ScopedWorkingDirectory inSkinFolder(first.path() / "Lgr");
    lock = LockSkinFolder();
  }
  {
    ScopedWorkingDirectory inSkinFolder(second.path() / "Lgr");
    other = LockSkinFolder();
  }
  ASSERT_TRUE(lock.held());
  ASSERT_TRUE(other.held());
  lock = std::move(other);
  EXPECT_TRUE(lock.held());
  // The first folder's record is free again: this process can lock it anew.
  ScopedWorkingDirectory inSkinFolder(first.path() / "Lgr");
  EXPECT_TRUE(LockSkinFolder().held());
}

}  // namespace
