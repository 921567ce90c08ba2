// Real failures met on Windows: a read-only record, and files that another
// program (here the test itself) holds open with a share mode that forbids
// the switch. Each shows the notice and changes nothing; a file held only
// for a moment, as a scanner holds it, does not stop the switch.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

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
    EXPECT_PRED1(IsFailureReport, result.errors);
    EXPECT_EQ(TakeSnapshot(game.path()), StockGame());
  }
}

// True once `ready` holds, looked at every few milliseconds for at most
// half a minute.
template <typename Ready>
bool AwaitBriefly(Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The file is held, as a scanner holds a file it looks at, until the run
// has met the refusal (the moment `met` shows), and let go a moment later:
// the run tries again and switches.
TEST(FailuresWindowsTest, FilesHeldForAMomentDoNotStopTheSwitch) {
  const struct {
    const char* what;
    HeldFile held;
    // What the folder shows once the run is refused and tries again.
    bool (*met)(const fs::path& game);
  } cases[] = {
      {"the record held without delete sharing while it is replaced",
       {"Lgr/ActLgr.xdt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE},
       // The new line waits beside the record until the record is set aside.
       [](const fs::path& game) { return fs::exists(game / "Lgr/.ruxo-skins.new"); }},
      {"the chosen skin held while it is put in use",
       {"Lgr/night.lgr", GENERIC_READ, FILE_SHARE_READ},
       [](const fs::path& game) { return fs::exists(game / "Lgr/default.xlgr"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir game;
    MakeEntries(game.path(), StockGame());
    HANDLE file = Hold(game.path(), c.held);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    std::atomic<bool> seen{false};
    std::thread scanner([&] {
      seen = AwaitBriefly([&] { return c.met(game.path()); });
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ::CloseHandle(file);
    });
    RunResult result = RunSwitcher({.workingDirectory = game.path()}, {"night"});
    scanner.join();
    EXPECT_TRUE(seen) << "the run never met the held file";
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(TakeSnapshot(game.path()), NightInUse());
  }
}

// A record that is a symbolic link is not followed, even to a good record.
// Wine itself opens no file through such a link, so there the case shows
// only that the switch stops; on Windows it shows the program's own check.
TEST(FailuresWindowsTest, RecordThatIsALinkStopsTheSwitch) {
  ScopedTempDir game;
  Snapshot before = StockGame();
  before["Lgr/real.xdt"] = before["Lgr/ActLgr.xdt"];
  before.erase("Lgr/ActLgr.xdt");
  MakeEntries(game.path(), before);
  if (!::CreateSymbolicLinkW((game.path() / "Lgr/ActLgr.xdt").c_str(), L"real.xdt",
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
    GTEST_SKIP() << "no symbolic links here: error " << ::GetLastError();
  if (!(::GetFileAttributesW((game.path() / "Lgr/ActLgr.xdt").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT))
    GTEST_SKIP() << "the link is not a reparse point here";
  RunResult result = RunSwitcher({.workingDirectory = game.path()}, {"night"});
  EXPECT_EQ(result.status, 0);
  EXPECT_PRED1(IsFailureReport, result.errors);
  EXPECT_EQ(ReadFile(game.path() / "Lgr/default.lgr"), "stock skin");
  EXPECT_EQ(ReadFile(game.path() / "Lgr/night.lgr"), "night skin");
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
  EXPECT_PRED1(IsFailureReport, result.errors);
  EXPECT_EQ(TakeSnapshot(game.path()), NightInUse());
}

// The cause line after the notice. Where the reason is the system's own
// words (Wine's differ from Windows'), the line is checked up to them.
TEST(FailuresWindowsTest, EachFailureNamesItsCause) {
  const struct {
    const char* what;
    Snapshot changes;  // to the stock game; an empty content removes the entry
    std::vector<std::string> arguments;
    const char* cause;
    bool systemReason;  // `cause` then ends before the system's words
  } cases[] = {
      {"no skin folder", {}, {"night"}, "Lgr: cannot enter the skin folder", true},
      {"no record", {{"Lgr/ActLgr.xdt", ""}}, {"night"}, "Lgr/ActLgr.xdt: cannot read the record", true},
      {"the outgoing skin's own name and \"unknown.lgr\" both taken",
       {{"Lgr/default.xlgr", "another stock skin"}, {"Lgr/unknown.lgr", "parked skin"}},
       {"night"},
       "Lgr/default.lgr: cannot park the skin in use: both its own name \"default.xlgr\" and \"unknown.lgr\" are "
       "taken",
       false},
      {"a missing skin, and no stock skin to fall back on",
       {{"Lgr/ActLgr.xdt", "old.lgr\r\n"}},
       {"snow"},
       "Lgr/default.xlgr: cannot put the chosen skin in use: the file is missing",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir game;
    Snapshot before = StockGame();
    if (std::string_view(c.what) == "no skin folder") before = {{"Other/default.lgr", "stock skin"}};
    for (const auto& [name, content] : c.changes) {
      if (content.empty()) before.erase(name);
      else before[name] = content;
    }
    MakeEntries(game.path(), before);
    RunResult result = RunSwitcher({.workingDirectory = game.path()}, c.arguments);
    EXPECT_EQ(result.status, 0);
    const std::string cause = FailureCause(result.errors);
    if (c.systemReason) {
      EXPECT_EQ(cause.rfind(std::string(c.cause) + ": ", 0), 0u) << testing::PrintToString(result.errors);
      EXPECT_GT(cause.size(), std::string(c.cause).size() + 2) << testing::PrintToString(result.errors);
    } else {
      EXPECT_EQ(cause, c.cause) << testing::PrintToString(result.errors);
    }
    EXPECT_EQ(TakeSnapshot(game.path()), before);
  }
}

}  // namespace
