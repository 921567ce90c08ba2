// Real failures met on Windows: a read-only record, and files that another
// program (here the test itself) holds open with a share mode that forbids
// the switch. Each shows the notice and changes nothing.

#include <gtest/gtest.h>
#include <windows.h>

#include "switch_cases.h"

namespace {

// A file held open by "another program" for the length of a run.
struct HeldFile {
  const char* path;
  DWORD access;
  DWORD share;
};

HANDLE Hold(const fs::path& game, const HeldFile& held) {
  return ::CreateFileW((game / held.path).c_str(), held.access, held.share, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(FailuresWindowsTest, FilesHeldOpenStopTheSwitch) {
  const struct {
    const char* what;
    HeldFile held;
  } cases[] = {
      {"the record locked against every other use", {"Lgr/ActLgr.xdt", GENERIC_READ, 0}},
      {"the record open where others may only read it", {"Lgr/ActLgr.xdt", GENERIC_READ, FILE_SHARE_READ}},
      // Writing it is allowed, but the new record cannot take its place.
      {"the record open without delete sharing",
       {"Lgr/ActLgr.xdt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE}},
      {"the chosen skin in use", {"Lgr/night.lgr", GENERIC_READ, FILE_SHARE_READ}},
      {"the skin in use held by the game", {"Lgr/default.lgr", GENERIC_READ, FILE_SHARE_READ}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir game;
    MakeEntries(game.path(), StockGame());
    HANDLE file = Hold(game.path(), c.held);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    RunResult result = RunSwitcher({.workingDirectory = game.path()}, {"night"});
    ::CloseHandle(file);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, kNotice);
    EXPECT_EQ(TakeSnapshot(game.path()), StockGame());
  }
}

TEST(FailuresWindowsTest, ReadOnlyRecordStopsTheSwitch) {
  ScopedTempDir game;
  MakeEntries(game.path(), NightInUse());
  const fs::path record = game.path() / "Lgr/ActLgr.xdt";
  ASSERT_TRUE(::SetFileAttributesW(record.c_str(), FILE_ATTRIBUTE_READONLY));
  RunResult result = RunSwitcher({.workingDirectory = game.path()}, {"rain"});
  EXPECT_TRUE(::GetFileAttributesW(record.c_str()) & FILE_ATTRIBUTE_READONLY);
  ::SetFileAttributesW(record.c_str(), FILE_ATTRIBUTE_NORMAL);  // so that the folder can be removed
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, kNotice);
  EXPECT_EQ(TakeSnapshot(game.path()), NightInUse());
}

}  // namespace
