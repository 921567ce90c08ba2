// The lock on the record as another Windows process holds it: a copy of
// this test program, started to take the lock through the library and to
// keep it until it is ended by force, as a run that was killed keeps it.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "switch/os.h"
#include "switch_cases.h"
#include "test_support_windows.h"

namespace {

// Started with RUXO_HOLD_LOCK_IN naming a skin folder, this program takes
// its lock, says so by making the file RUXO_HOLD_LOCK_MARK, and waits to be
// ended; it never runs the tests.
[[maybe_unused]] const bool kHolding = [] {
  const char* folder = std::getenv("RUXO_HOLD_LOCK_IN");
  const char* mark = std::getenv("RUXO_HOLD_LOCK_MARK");
  if (folder == nullptr || mark == nullptr) return false;
  ::SetCurrentDirectoryW(PathFromUtf8(folder).c_str());
  SkinFolderLock lock = LockSkinFolder();
  WriteFile(PathFromUtf8(mark), lock.held() ? "held" : "not held");
  ::Sleep(60000);
  ::ExitProcess(0);
}();

fs::path ThisProgram() {
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

// Another process holding the lock of `skinFolder` from its construction
// until Terminate() or its end.
class LockHolder {
 public:
  explicit LockHolder(const fs::path& skinFolder)
      : mark_(marks_.path() / "held"),
        run_({.environment = {"RUXO_HOLD_LOCK_IN=" + Utf8FromPath(skinFolder), "RUXO_HOLD_LOCK_MARK=" + Utf8FromPath(mark_)},
              .program = ThisProgram()},
             {}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(mark_) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the mark's content written
  }
  bool held() const { return fs::exists(mark_) && ReadFile(mark_) == "held"; }
  void Terminate() { run_.Terminate(); }

 private:
  ScopedTempDir marks_;
  fs::path mark_;
  StartedRun run_;
};

const std::string kLockCause =
    "Lgr/ActLgr.xdt: cannot lock the record: another program has held a lock on it for 5 seconds";

TEST(SkinFolderLockWindowsTest, ALockWhoseHolderEndedWithoutReleasingItIsTakenAgain) {
  ScopedTempDir game;
  MakeEntries(game.path(), StockGame());
  LockHolder holder(game.path() / "Lgr");
  ASSERT_TRUE(holder.held());
  RunResult blocked = RunSwitcher({.workingDirectory = game.path()}, {"night"});
  EXPECT_EQ(blocked.status, 0);
  EXPECT_EQ(FailureCause(blocked.errors), kLockCause) << testing::PrintToString(blocked.errors);
  EXPECT_EQ(TakeSnapshot(game.path()), StockGame());
  // Ended by force, it never released the lock: the system does.
  holder.Terminate();
  RunResult run = RunSwitcher({.workingDirectory = game.path()}, {"night"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(TakeSnapshot(game.path()), NightInUse());
}

// Another run's switch sets the record aside and puts its new record, which
// it holds locked too, in its place: a run that waits meanwhile, on the old
// record, on the set-aside one or on the new one, never gets a turn before
// that run has ended, and then, here, gives up, changing nothing.
TEST(SkinFolderLockWindowsTest, ARunWaitingWhileTheRecordIsReplacedWaitsForTheNewOne) {
  ScopedTempDir game;
  MakeEntries(game.path(), Game({{"elsewhere/ActLgr.xdt", "night.lgr\r\n"}}));
  const fs::path skins = game.path() / "Lgr";
  LockHolder old(skins), fresh(game.path() / "elsewhere");
  ASSERT_TRUE(old.held());
  ASSERT_TRUE(fresh.held());
  StartedRun waiting({.workingDirectory = game.path()}, {"rain"});
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ASSERT_TRUE(::MoveFileExW((skins / "ActLgr.xdt").c_str(), (skins / ".ruxo-skins.old").c_str(), 0));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(::MoveFileExW((game.path() / "elsewhere/ActLgr.xdt").c_str(), (skins / "ActLgr.xdt").c_str(), 0));
  old.Terminate();
  RunResult result = waiting.Wait();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(FailureCause(result.errors), kLockCause) << testing::PrintToString(result.errors);
  EXPECT_EQ(TakeSnapshot(game.path()), Game({{"Lgr/.ruxo-skins.old", "default.xlgr\r\n"},
                                             {"Lgr/ActLgr.xdt", "night.lgr\r\n"},
                                             {"elsewhere", "<folder>"}}));
}

}  // namespace
