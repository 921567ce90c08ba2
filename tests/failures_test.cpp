// Real failures met by real users: rights that forbid a change, immutable
// files, a full file system. Each shows the notice and changes nothing, or,
// where space runs out part-way, completes or changes nothing.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>

#include "crash_points.h"
#include "spawn_run.h"
#include "switch_cases.h"
#include "test_support.h"

namespace {

#define REQUIRE_ROOT() \
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root to set up the failure for real"

// Sets or clears the immutable flag, as chattr +i / -i does. Returns 0, or
// the errno of the refusal: some file systems and containers have no such
// flag, or withhold the right to set it even from root.
int SetImmutable(const fs::path& path, bool immutable) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  int flags = 0;
  int error = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    error = errno;
  } else {
    flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) error = errno;
  }
  ::close(fd);
  return error;
}

struct PermissionCase {
  const char* what;
  Snapshot extra;                        // entries added to the stock game
  std::vector<std::string> arguments;
  std::vector<std::string> rootOwned;    // kept by root, not given to the user
  std::vector<std::pair<std::string, fs::perms>> modes;
};

TEST(FailuresTest, UnprivilegedUserMeetsRightsThatForbidTheSwitch) {
  REQUIRE_ROOT();
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  const fs::perms folderNoWrite = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  const PermissionCase cases[] = {
      // The control: the same user, with nothing forbidden, switches.
      {"nothing forbidden", {}, {"night"}, {}, {}},
      {"a read-only record", {}, {"night"}, {}, {{"Lgr/ActLgr.xdt", readOnly}}},
      {"a record the user may not read", {}, {"night"}, {}, {{"Lgr/ActLgr.xdt", fs::perms::none}}},
      {"a skin folder the user may not enter", {}, {"night"}, {}, {{"Lgr", fs::perms::owner_read}}},
      {"a skin folder the user may not change", {}, {"night"}, {}, {{"Lgr", folderNoWrite}}},
      {"a chosen skin in a folder the user may not change",
       {{"locked/snow.lgr", "snow skin"}},
       {"../locked/snow.lgr"},
       {"locked", "locked/snow.lgr"},
       {}},
  };
  for (const PermissionCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir temp;
    fs::path game = temp.path() / "game";
    Snapshot before = StockGame();
    before.insert(c.extra.begin(), c.extra.end());
    MakeEntries(game, before);
    GiveTo(game, kNobody);
    fs::permissions(temp.path(), fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
    for (const std::string& name : c.rootOwned) ASSERT_EQ(::chown((game / name).c_str(), 0, 0), 0);
    for (const auto& [name, mode] : c.modes) fs::permissions(game / name, mode);

    RunResult result = RunSwitcher({.workingDirectory = game, .user = kNobody}, c.arguments);
    EXPECT_EQ(result.status, 0);
    for (const auto& [name, mode] : c.modes) fs::permissions(game / name, fs::perms::owner_all);
    if (c.modes.empty() && c.rootOwned.empty()) {
      EXPECT_EQ(result.errors, "");
      EXPECT_EQ(ReadFile(game / "Lgr/default.lgr"), "night skin");
    } else {
      EXPECT_PRED1(IsFailureReport, result.errors);
      EXPECT_EQ(TakeSnapshot(game), before);
    }
  }
}

TEST(FailuresTest, ImmutableFilesStopTheSwitch) {
  REQUIRE_ROOT();
  std::string skipped;  // each case that cannot be tried here, with why
  for (const char* immutable : {"Lgr/ActLgr.xdt", "Lgr/night.lgr", "Lgr/default.lgr"}) {
    SCOPED_TRACE(immutable);
    ScopedTempDir game;
    MakeEntries(game.path(), StockGame());
    if (int error = SetImmutable(game.path() / immutable, true)) {
      skipped += std::string("\n") + immutable + ": no immutable files here: " + std::strerror(error);
      continue;
    }
    RunResult result = RunSwitcher({.workingDirectory = game.path()}, {"night"});
    ASSERT_EQ(SetImmutable(game.path() / immutable, false), 0);
    EXPECT_EQ(result.status, 0);
    EXPECT_PRED1(IsFailureReport, result.errors);
    EXPECT_EQ(TakeSnapshot(game.path()), StockGame());
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// A small tmpfs over a fresh folder, in a mount namespace of this process's
// own, so that nothing outside the test sees it.
//
// True once this process has a mount namespace of its own, in which mounts
// reach no other process but those it starts.
bool InPrivateMountNamespace() {
  static bool unshared = [] {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }();
  return unshared;
}

class ScopedTmpfs {
 public:
  ScopedTmpfs(const fs::path& where, const std::string& options) : where_(where) {
    mounted_ = InPrivateMountNamespace() && ::mount("ruxo-test", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~ScopedTmpfs() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path where_;
  bool mounted_ = false;
};

// Fills the file system holding `folder` with one file, until not one more
// byte fits, then frees `pages` pages of it again.
void FillUp(const fs::path& folder, int pages) {
  int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  std::string block(4096, 'f');
  off_t size = 0;
  for (size_t chunk = block.size(); chunk > 0; chunk /= 2) {
    while (::write(fd, block.data(), chunk) == static_cast<ssize_t>(chunk)) size += static_cast<off_t>(chunk);
  }
  ASSERT_EQ(::ftruncate(fd, size - pages * 4096 < 0 ? 0 : size - pages * 4096), 0);
  ::close(fd);
}

TEST(FailuresTest, FullFileSystemCompletesOrChangesNothing) {
  REQUIRE_ROOT();
  std::string skipped;  // each case that cannot be tried here, with why
  for (int freePages : {0, 1, 2}) {
    SCOPED_TRACE("pages free: " + std::to_string(freePages));
    ScopedTempDir temp;
    ScopedTmpfs tmpfs(temp.path(), "size=256k,mode=0755");
    if (!tmpfs.mounted()) {
      skipped += "\npages free: " + std::to_string(freePages) + ": no private mount namespace here";
      continue;
    }
    MakeEntries(temp.path(), StockGame());
    FillUp(temp.path(), freePages);
    Snapshot before = TakeSnapshot(temp.path());

    RunResult result = RunSwitcher({.workingDirectory = temp.path()}, {"night"});
    EXPECT_EQ(result.status, 0);
    Snapshot after = TakeSnapshot(temp.path());
    Snapshot completed = before;
    completed.erase("Lgr/night.lgr");
    completed["Lgr/default.lgr"] = "night skin";
    completed["Lgr/default.xlgr"] = "stock skin";
    completed["Lgr/ActLgr.xdt"] = "night.lgr\r\n";
    if (result.errors.empty()) {
      EXPECT_EQ(after, completed);
    } else {
      EXPECT_PRED1(IsFailureReport, result.errors);
      EXPECT_EQ(after, before);
    }
    if (freePages == 0) {
      EXPECT_PRED1(IsFailureReport, result.errors);
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// Without an inode to spare, neither the record's temporary file nor, where
// renames go by link, the placeholder a rename takes the old name away to
// can be made: the switch changes nothing.
TEST(FailuresTest, NoInodeLeftChangesNothing) {
  REQUIRE_ROOT();
  const struct {
    const char* what;
    std::vector<std::string> environment;
  } ways[] = {
      {"renames with RENAME_NOREPLACE", {}},
      {"renames by link", CrashPointsEnvironment({NoRenameNoReplaceSetting()})},
  };
  std::string skipped;  // each case that cannot be tried here, with why
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    ScopedTempDir temp;
    ScopedTmpfs tmpfs(temp.path(), "size=1m,nr_inodes=16,mode=0755");
    if (!tmpfs.mounted()) {
      skipped += std::string("\n") + way.what + ": no private mount namespace here";
      continue;
    }
    MakeEntries(temp.path(), StockGame());
    for (int i = 0;; ++i) {
      int fd = ::open((temp.path() / ("spare" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) break;
      ::close(fd);
    }
    Snapshot before = TakeSnapshot(temp.path());
    RunResult result = RunSwitcher({.workingDirectory = temp.path(), .environment = way.environment}, {"night"});
    EXPECT_EQ(result.status, 0);
    EXPECT_PRED1(IsFailureReport, result.errors);
    EXPECT_EQ(TakeSnapshot(temp.path()), before);
    struct stat stock;
    ASSERT_EQ(::stat((temp.path() / "Lgr/default.lgr").c_str(), &stock), 0);
    EXPECT_EQ(stock.st_nlink, 1u) << "the stock skin was left with a second name";
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// A run by root, or by another member of the game's group, leaves the record
// its owner's: the owner's next run may still write it.
TEST(FailuresTest, RecordKeepsItsOwnerAfterARunByRoot) {
  REQUIRE_ROOT();
  ScopedTempDir game;
  MakeEntries(game.path(), StockGame());
  GiveTo(game.path(), kNobody);
  RunResult byRoot = RunSwitcher({.workingDirectory = game.path()}, {"night"});
  EXPECT_EQ(byRoot.errors, "");
  struct stat record;
  ASSERT_EQ(::stat((game.path() / "Lgr/ActLgr.xdt").c_str(), &record), 0);
  EXPECT_EQ(record.st_uid, kNobody);
  EXPECT_EQ(record.st_gid, kNobody);
  RunResult byOwner = RunSwitcher({.workingDirectory = game.path(), .user = kNobody}, {"default"});
  EXPECT_EQ(byOwner.errors, "");
  EXPECT_EQ(ReadFile(game.path() / "Lgr/ActLgr.xdt"), "default.xlgr\r\n");
}

// The name the system gives this process, as another one sees it.
std::string ThisProcessName() {
  std::string name = ReadFile("/proc/self/comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// Every failed switch names its cause after the notice, one line a player
// can act on: the file, what could not be done and the system's reason.
TEST(FailuresTest, EachFailureNamesItsCause) {
  REQUIRE_ROOT();
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  struct CauseCase {
    const char* what;
    std::function<void(const fs::path& game)> setUp;
    std::vector<std::string> arguments = {"night"};
    std::vector<std::string> environment = {};
    std::optional<UserId> user = std::nullopt;
    int lockWith = 0;  // the fcntl command with which the test holds the record's lock
    std::string cause = "";
  };
  const CauseCase cases[] = {
      {.what = "no skin folder",
       .setUp = [](const fs::path& game) { fs::remove_all(game / "Lgr"); },
       .cause = "Lgr: cannot enter the skin folder: No such file or directory"},
      {.what = "a skin folder the user may not enter",
       .setUp = [](const fs::path& game) { fs::permissions(game / "Lgr", fs::perms::owner_read); },
       .user = kNobody,
       .cause = "Lgr: cannot enter the skin folder: Permission denied"},
      {.what = "no record",
       .setUp = [](const fs::path& game) { fs::remove(game / "Lgr/ActLgr.xdt"); },
       .cause = "Lgr/ActLgr.xdt: cannot read the record: No such file or directory"},
      {.what = "a record that is a folder",
       .setUp =
           [](const fs::path& game) {
             fs::remove(game / "Lgr/ActLgr.xdt");
             fs::create_directory(game / "Lgr/ActLgr.xdt");
           },
       .cause = "Lgr/ActLgr.xdt: cannot read the record: not a regular file"},
      {.what = "a record that is a link",
       .setUp =
           [](const fs::path& game) {
             fs::rename(game / "Lgr/ActLgr.xdt", game / "Lgr/record");
             fs::create_symlink("record", game / "Lgr/ActLgr.xdt");
           },
       .cause = "Lgr/ActLgr.xdt: cannot read the record: a symbolic link, which is never followed"},
      {.what = "a record the user may not write",
       .setUp = [&](const fs::path& game) { fs::permissions(game / "Lgr/ActLgr.xdt", readOnly); },
       .user = kNobody,
       .cause = "Lgr/ActLgr.xdt: cannot write the record: Permission denied"},
      // A drive letter is no Linux rule: "c:" is a folder in the skin folder.
      {.what = "a chosen skin in a folder named like a drive, which the user may not change",
       .setUp =
           [](const fs::path& game) {
             fs::create_directory(game / "Lgr/c:");
             WriteFile(game / "Lgr/c:/snow.lgr", "snow skin");
           },
       .arguments = {"c:/snow.lgr"},
       .user = kNobody,
       .cause = "Lgr/c:/snow.lgr: cannot put the chosen skin in use: Permission denied"},
      {.what = "the outgoing skin's own name and \"unknown.lgr\" both taken",
       .setUp =
           [](const fs::path& game) {
             WriteFile(game / "Lgr/default.xlgr", "another stock skin");
             WriteFile(game / "Lgr/unknown.lgr", "parked skin");
           },
       .cause = "Lgr/default.lgr: cannot park the skin in use: both its own name \"default.xlgr\" and "
                "\"unknown.lgr\" are taken"},
      {.what = "a missing skin, and no stock skin to fall back on",
       .setUp = [](const fs::path& game) { WriteFile(game / "Lgr/ActLgr.xdt", "old.lgr\r\n"); },
       .arguments = {"snow"},
       .cause = "Lgr/default.xlgr: cannot put the chosen skin in use: the file is missing"},
      // The lock is a write lock on the record; one that a process holds
      // (rather than an open file, as another run does: ConcurrencyTest)
      // names the process.
      {.what = "the lock kept by a process",
       .setUp = {},  // held below
       .lockWith = F_SETLK,
       .cause = "Lgr/ActLgr.xdt: cannot lock the record: process " + std::to_string(::getpid()) + " (" +
                ThisProcessName() + ") has held a lock on it for 5 seconds"},
      {.what = "a flush of the skin folder that fails",
       .setUp = {},
       // The first flush is the new record's data, the second the skin folder's.
       .environment = CrashPointsEnvironment({"CRASH_FSYNC_FAIL=2:" + std::to_string(EIO)}),
       .cause = "Lgr: cannot save the switch to disk: Input/output error"},
      {.what = "no skin named, and nobody to ask",
       .setUp = {},
       .arguments = {},
       .cause = "cannot ask for the skin's name: no terminal or desktop to ask on"},
  };
  for (const CauseCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir temp;
    const fs::path game = temp.path() / "game";
    MakeEntries(game, StockGame());
    if (c.user) {
      GiveTo(game, *c.user);
      fs::permissions(temp.path(), fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
    }
    if (c.setUp) c.setUp(game);
    const Snapshot before = TakeSnapshot(game);
    int held = -1;
    if (c.lockWith != 0) {
      held = ::open((game / "Lgr/ActLgr.xdt").c_str(), O_RDWR | O_CLOEXEC);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      ASSERT_EQ(::fcntl(held, c.lockWith, &lock), 0) << std::strerror(errno);
    }
    RunResult result =
        RunSwitcher({.workingDirectory = game, .user = c.user, .environment = c.environment}, c.arguments);
    if (held >= 0) ::close(held);
    if (fs::exists(game / "Lgr")) fs::permissions(game / "Lgr", fs::perms::owner_all);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, std::string(kNotice) + "ruxo-skins: " + c.cause + "\n");
    EXPECT_EQ(TakeSnapshot(game), before);
  }
}

// A folder mounted onto itself in this process's mount namespace, so that
// it can be made read-only, also while a run is in it.
class ScopedBindMount {
 public:
  explicit ScopedBindMount(const fs::path& where) : where_(where) {
    mounted_ = InPrivateMountNamespace() && ::mount(where.c_str(), where.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~ScopedBindMount() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  ScopedBindMount(const ScopedBindMount&) = delete;
  ScopedBindMount& operator=(const ScopedBindMount&) = delete;
  bool mounted() const { return mounted_; }
  // Returns 0, or the errno of the refused remount.
  int MakeReadOnly(bool readOnly) { return RemountBind(where_, readOnly); }
  // Remounts the mount last mounted on `where`, which a run in it is in.
  static int RemountBind(const fs::path& where, bool readOnly) {
    unsigned long flags = MS_REMOUNT | MS_BIND;
    if (readOnly) flags |= MS_RDONLY;
    return ::mount(nullptr, where.c_str(), nullptr, flags, nullptr) == 0 ? 0 : errno;
  }

 private:
  fs::path where_;
  bool mounted_ = false;
};

// Cleans up what a case set up (mounts, flags), in reverse, when the case
// is over.
class CaseScope {
 public:
  CaseScope() = default;
  CaseScope(const CaseScope&) = delete;
  CaseScope& operator=(const CaseScope&) = delete;
  ~CaseScope() {
    for (auto undo = undo_.rbegin(); undo != undo_.rend(); ++undo) (*undo)();
  }
  void Then(std::function<void()> undo) { undo_.push_back(std::move(undo)); }
  // Makes a T that lasts until the undos made after it have run.
  template <typename T, typename... Arguments>
  T& Keep(Arguments&&... arguments) {
    auto kept = std::make_shared<T>(std::forward<Arguments>(arguments)...);
    T& object = *kept;
    undo_.push_back([kept]() mutable { kept.reset(); });
    return object;
  }

 private:
  std::vector<std::function<void()>> undo_;
};

// Runs the program in `game` and stops it with SIGSTOP right before its
// call number `stopBefore` (as the crash-points library counts them), runs
// `whileStopped`, and lets it go on to its end.
RunResult RunStoppedAt(const fs::path& game, const std::vector<std::string>& arguments,
                       std::vector<std::string> settings, long stopBefore,
                       const std::function<void()>& whileStopped) {
  settings.push_back("CRASH_POINT=before:" + std::to_string(stopBefore));
  settings.push_back("CRASH_SIGNAL=STOP");
  const fs::path output = game.parent_path() / "stopped.out", errors = game.parent_path() / "stopped.err";
  const pid_t process = StartProgram({.workingDirectory = game,
                                      .arguments = arguments,
                                      .environment = CrashPointsEnvironment(settings),
                                      .output = output,
                                      .errors = errors});
  RunResult result;
  if (process < 0) return result;
  if (WaitUntilStopped(process)) {
    whileStopped();
    ::kill(process, SIGCONT);
  } else {
    ADD_FAILURE() << "the run ended before call " << stopBefore;
  }
  result.status = WaitForProgram(process);
  result.output = ReadFile(output);
  result.errors = ReadFile(errors);
  std::error_code ignored;
  fs::remove(output, ignored);
  fs::remove(errors, ignored);
  return result;
}

// The calls a run makes in a copy of `game`, which is left as it was.
std::vector<TracedCall> TraceOf(const fs::path& game, const std::vector<std::string>& arguments,
                                std::vector<std::string> settings = {}) {
  ScopedTempDir copy;
  fs::copy(game, copy.path() / "game", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  settings.push_back("CRASH_TRACE=" + (copy.path() / "trace").string());
  RunSwitcher({.workingDirectory = copy.path() / "game", .environment = CrashPointsEnvironment(settings)}, arguments);
  return ReadTrace(copy.path() / "trace");
}

// The number of the first call named `name` whose first argument is
// `first`; 0 when there is none.
long FirstCall(const std::vector<TracedCall>& calls, std::string_view name, std::string_view first) {
  for (const TracedCall& call : calls)
    if (call.call == name && call.first == first) return call.number;
  return 0;
}

// The flush of the skin folder once the new record has its name: its call
// number and which fsync of the run it is.
struct FolderFlush {
  long call = 0;
  long fsync = 0;
};
FolderFlush FlushAfterTheRecordSwap(const std::vector<TracedCall>& calls) {
  FolderFlush flush;
  bool swapped = false;
  for (const TracedCall& call : calls) {
    if (call.call.starts_with("rename") && call.first == ".ruxo-skins.new" && call.second == "ActLgr.xdt")
      swapped = true;
    if (call.call != "fsync") continue;
    ++flush.fsync;
    if (swapped) {
      flush.call = call.number;
      return flush;
    }
  }
  return {};
}

// The night skin in use under a record naming `recorded`, and rain chosen.
Snapshot NightRecordedAs(const std::string& recorded) {
  Snapshot game = StockGame();
  game.erase("Lgr/night.lgr");
  game["Lgr/default.lgr"] = "night skin";
  game["Lgr/default.xlgr"] = "stock skin";
  game["Lgr/ActLgr.xdt"] = recorded + "\r\n";
  return game;
}

struct RefusalCase {
  std::string what;
  std::string recorded;  // the own name of the night skin in use, as recorded
  // Made after the game folder; false, with `skip` set, when it cannot be
  // made here.
  std::function<bool(const fs::path& game, CaseScope& scope, std::string& skip)> setUp = {};
  std::vector<std::string> environment = {};
  std::optional<UserId> user = std::nullopt;
  // Where the night skin goes: its own name or "unknown.lgr"; empty: the
  // switch fails with the notice and nothing changes.
  std::string parkedAs = "";
  std::string reason = "";  // the system's words the cause line holds
  // Made while the run is stopped right before its first rename.
  std::function<void(const fs::path& game, CaseScope& scope)> beforeTheRename = {};
};

// Each refusal of the first rename, the one that parks the skin in use, made
// for real. A refusal that says the own name cannot be had (too long, its
// folder missing or not a folder, a folder outside the skin folder that
// refuses the runner) parks the skin as "unknown.lgr" and switches; one of
// the skin folder itself or of the device (no space, read-only, no rights,
// an I/O error) fails the switch with the notice and changes nothing.
TEST(FailuresTest, EachClassOfRefusalOfTheFirstRename) {
  REQUIRE_ROOT();
  const std::string longest = std::string(251, 'n') + ".lgr";
  const std::vector<std::string> reservedNames = CrashPointsEnvironment({NoRenameNoReplaceSetting(), NoLinkSetting()});
  const std::vector<std::string> byLinks = CrashPointsEnvironment({NoRenameNoReplaceSetting()});
  auto readOnlyBindMount = [](const std::string& folder) {
    return [folder](const fs::path& game, CaseScope& scope, std::string& skip) {
      fs::create_directory(game / folder);
      auto& mount = scope.Keep<ScopedBindMount>(game / folder);
      if (!mount.mounted() || mount.MakeReadOnly(true) != 0) {
        skip = "no bind mounts here";
        return false;
      }
      return true;
    };
  };
  const RefusalCase cases[] = {
      {.what = "a 255-byte own name", .recorded = longest, .parkedAs = longest},
      {.what = "a 256-byte own name (ENAMETOOLONG)", .recorded = "n" + longest, .parkedAs = "unknown.lgr"},
      {.what = "an own name whose folder is missing (ENOENT)", .recorded = "gone/night.lgr", .parkedAs = "unknown.lgr"},
      {.what = "an own name whose folder is a file (ENOTDIR)",
       .recorded = "sky.txt/night.lgr",
       .setUp = [](const fs::path& game, CaseScope&, std::string&) {
         WriteFile(game / "Lgr/sky.txt", "not a folder");
         return true;
       },
       .parkedAs = "unknown.lgr"},
      {.what = "an own name in a folder outside that the user may not change (EACCES)",
       .recorded = "../locked/night.lgr",
       .setUp = [](const fs::path& game, CaseScope&, std::string&) {
         fs::create_directory(game / "locked");
         return ::chown((game / "locked").c_str(), 0, 0) == 0;
       },
       .user = kNobody,
       .parkedAs = "unknown.lgr"},
      {.what = "an own name in an immutable folder outside (EPERM)",
       .recorded = "../frozen/night.lgr",
       .setUp = [](const fs::path& game, CaseScope& scope, std::string& skip) {
         fs::create_directory(game / "frozen");
         if (int error = SetImmutable(game / "frozen", true)) {
           skip = std::string("no immutable folders here: ") + std::strerror(error);
           return false;
         }
         scope.Then([game] { SetImmutable(game / "frozen", false); });
         return true;
       },
       .parkedAs = "unknown.lgr"},
      {.what = "an own name in a read-only mount outside, over a reserved name (EROFS)",
       .recorded = "../ro/night.lgr",
       .setUp = readOnlyBindMount("ro"),
       .environment = reservedNames,
       .parkedAs = "unknown.lgr"},
      {.what = "an own name in a read-only mount outside (EXDEV)",
       .recorded = "../ro/night.lgr",
       .setUp = readOnlyBindMount("ro"),
       .parkedAs = "unknown.lgr"},
      {.what = "no inode left for the placeholder of a rename by links (ENOSPC)",
       .recorded = "night.lgr",
       .setUp =
           [](const fs::path& game, CaseScope& scope, std::string& skip) {
             auto& tmpfs = scope.Keep<ScopedTmpfs>(game, "size=1m,nr_inodes=64,mode=0755");
             if (!tmpfs.mounted()) {
               skip = "no private mount namespace here";
               return false;
             }
             MakeEntries(game, NightRecordedAs("night.lgr"));
             // Room for the new record and the intent note, none for the
             // placeholder.
             for (int i = 0;; ++i) {
               struct statvfs space;
               if (::statvfs(game.c_str(), &space) != 0 || space.f_ffree <= 2) break;
               WriteFile(game / ("spare" + std::to_string(i)), "");
             }
             return true;
           },
       .environment = byLinks,
       .reason = "No space left on device"},
      {.what = "a skin folder the user may not change (EACCES)",
       .recorded = "night.lgr",
       .setUp = [](const fs::path& game, CaseScope&, std::string&) {
         return ::chown((game / "Lgr").c_str(), 0, 0) == 0;
       },
       .user = kNobody,
       .reason = "Permission denied"},
      // Linux refuses to make a mount read-only while a file on it is open
      // for writing (EBUSY), as the record is for its lock: the skin folder
      // can only be read-only from the start, where the new record cannot
      // be written either.
      {.what = "a skin folder on a read-only mount (EROFS)",
       .recorded = "night.lgr",
       .setUp = readOnlyBindMount("Lgr"),
       .reason = "Read-only file system"},
      {.what = "a skin folder made immutable right before the rename (EPERM)",
       .recorded = "night.lgr",
       .reason = "Operation not permitted",
       .beforeTheRename =
           [](const fs::path& game, CaseScope& scope) {
             EXPECT_EQ(SetImmutable(game / "Lgr", true), 0);
             scope.Then([game] { SetImmutable(game / "Lgr", false); });
           }},
      // No device here gives a real one: the crash-points library makes
      // renameat2 answer it.
      {.what = "an I/O error (EIO)",
       .recorded = "night.lgr",
       .environment = CrashPointsEnvironment({"CRASH_RENAMEAT2_ERRNO=" + std::to_string(EIO)}),
       .reason = "Input/output error"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir temp;
    const fs::path game = temp.path() / "game";
    fs::create_directory(game);
    CaseScope scope;
    MakeEntries(game, NightRecordedAs(c.recorded));
    if (c.user) {
      GiveTo(game, *c.user);
      fs::permissions(temp.path(), fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
    }
    std::string skip;
    if (c.setUp && !c.setUp(game, scope, skip)) {
      if (skip.empty()) ADD_FAILURE() << "cannot set the case up";
      else std::cout << "[  SKIPPED ] " << c.what << ": " << skip << "\n";
      continue;
    }
    const Snapshot before = TakeSnapshot(game);
    RunResult result;
    if (c.beforeTheRename) {
      const long rename = FirstCall(TraceOf(game, {"rain"}, c.environment), "renameat2", "default.lgr");
      ASSERT_NE(rename, 0) << "no rename of default.lgr";
      result = RunStoppedAt(game, {"rain"}, c.environment, rename, [&] { c.beforeTheRename(game, scope); });
    } else {
      result = RunSwitcher({.workingDirectory = game, .user = c.user, .environment = c.environment}, {"rain"});
    }
    EXPECT_EQ(result.status, 0);
    if (c.parkedAs.empty()) {
      EXPECT_PRED1(IsFailureReport, result.errors);
      const std::string cause = FailureCause(result.errors);
      EXPECT_NE(cause.find(c.reason), std::string::npos) << result.errors;
      // Where the folder refuses every change, the new record may have to
      // stay, but then the cause line says so.
      Snapshot after = TakeSnapshot(game);
      if (cause.find("Lgr/.ruxo-skins.new") != std::string::npos) after.erase("Lgr/.ruxo-skins.new");
      EXPECT_EQ(after, before);
    } else {
      EXPECT_EQ(result.errors, "");
      Snapshot expected = before;
      expected.erase("Lgr/rain.lgr");
      expected["Lgr/default.lgr"] = "rain skin";
      expected["Lgr/" + c.parkedAs] = "night skin";
      expected["Lgr/ActLgr.xdt"] = "rain.lgr\r\n";
      EXPECT_EQ(TakeSnapshot(game), expected);
    }
  }
}


// A folder flush that fails undoes the switch and puts back the very record
// file that was there, whatever its shape: never one written anew from the
// name that was read.
TEST(FailuresTest, AFailedFlushPutsBackTheVeryRecordWhateverItsShape) {
  const struct {
    const char* what;
    std::string record;
  } shapes[] = {
      {"a second line", "night.lgr\r\nsecond line\r\n"},
      {"a NUL byte", std::string("night.lgr\0\r\n", 12)},
      {"no line end", "night.lgr"},
      {"a carriage return only", "night.lgr\r"},
      {"a Ctrl-Z at the end", "night.lgr\x1a"},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.what);
    ScopedTempDir temp;
    const fs::path game = temp.path() / "game";
    MakeEntries(game, Changed(NightRecordedAs("night.lgr"), {{"Lgr/ActLgr.xdt", shape.record}}));
    const Snapshot before = TakeSnapshot(game);
    const std::optional<FileIdentity> record = IdentityOf(game / "Lgr/ActLgr.xdt");
    const FolderFlush flush = FlushAfterTheRecordSwap(TraceOf(game, {"rain"}));
    ASSERT_NE(flush.fsync, 0) << "no flush after the record's swap";
    RunResult result = RunSwitcher(
        {.workingDirectory = game,
         .environment = CrashPointsEnvironment({"CRASH_FSYNC_FAIL=" + std::to_string(flush.fsync) + ":" +
                                                std::to_string(EIO)})},
        {"rain"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(FailureCause(result.errors), "Lgr: cannot save the switch to disk: Input/output error");
    EXPECT_EQ(TakeSnapshot(game), before);
    EXPECT_EQ(IdentityOf(game / "Lgr/ActLgr.xdt"), record) << "the record is another file now";
  }
}

// An undo that the system refuses leaves each file where it is, and the
// cause line says which file was left where; the next run goes on from
// there and loses nothing. Made while the run waits to flush the skin
// folder, whose flush then fails. (Linux never makes a mount read-only while
// a file on it is open for writing, as the record is for the lock: the
// remount is refused with EBUSY, so the folder is made immutable instead.)
TEST(FailuresTest, AnUndoThatIsRefusedNamesWhatWasLeftWhere) {
  REQUIRE_ROOT();
  const struct {
    const char* what;
    std::function<void(const fs::path& game)> meanwhile, after;
    std::vector<std::string> left;  // in the cause line
    Snapshot leftAs;                // the game folder after the failed run
    Snapshot next;                  // after the next run, choosing "default"
  } cases[] = {
      {"the skin folder made immutable",
       [](const fs::path& game) { EXPECT_EQ(SetImmutable(game / "Lgr", true), 0); },
       [](const fs::path& game) { SetImmutable(game / "Lgr", false); },
       {"; Lgr/rain.lgr was left as Lgr/default.lgr: Operation not permitted",
        "; Lgr/default.lgr was left as Lgr/night.lgr: \"default.lgr\" is taken",
        "; the old record was left as Lgr/.ruxo-skins.old: Operation not permitted"},
       NightInUse({{"Lgr/default.lgr", "rain skin"},
                   {"Lgr/night.lgr", "night skin"},
                   {"Lgr/rain.lgr", kGone},
                   {"Lgr/ActLgr.xdt", "rain.lgr\r\n"},
                   {"Lgr/.ruxo-skins.old", "night.lgr\r\n"}}),
       StockGame()},
      {"the chosen skin's name taken meanwhile",
       [](const fs::path& game) { WriteFile(game / "Lgr/rain.lgr", "new rain"); },
       [](const fs::path&) {},
       {"; Lgr/rain.lgr was left as Lgr/default.lgr: \"rain.lgr\" is taken",
        "; Lgr/default.lgr was left as Lgr/night.lgr: \"default.lgr\" is taken"},
       NightInUse({{"Lgr/default.lgr", "rain skin"}, {"Lgr/night.lgr", "night skin"}, {"Lgr/rain.lgr", "new rain"}}),
       Game({{"Lgr/rain.lgr", "new rain"}, {"Lgr/unknown.lgr", "rain skin"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir temp;
    const fs::path game = temp.path() / "game";
    MakeEntries(game, NightInUse());
    const FolderFlush flush = FlushAfterTheRecordSwap(TraceOf(game, {"rain"}));
    ASSERT_NE(flush.call, 0) << "no flush after the record's swap";
    RunResult result =
        RunStoppedAt(game, {"rain"}, {"CRASH_FSYNC_FAIL=" + std::to_string(flush.fsync) + ":" + std::to_string(EIO)},
                     flush.call, [&] { c.meanwhile(game); });
    c.after(game);
    EXPECT_EQ(result.status, 0);
    const std::string cause = FailureCause(result.errors);
    EXPECT_TRUE(cause.starts_with("Lgr: cannot save the switch to disk: Input/output error; ")) << result.errors;
    for (const std::string& left : c.left)
      EXPECT_NE(cause.find(left), std::string::npos) << left << "\nnot in: " << cause;
    // Each file is where the cause line says.
    EXPECT_EQ(TakeSnapshot(game), c.leftAs);
    RunResult next = RunSwitcher({.workingDirectory = game}, {"default"});
    EXPECT_EQ(next.errors, "");
    EXPECT_EQ(TakeSnapshot(game), c.next);
  }
}

// The placeholder that a rename over a reserved name made under
// "default.lgr" is taken back when the rename onto it is refused (a skin of
// root's in a sticky folder outside the skin folder, run as nobody): the
// notice, and the stock skin in use as before, never an empty file.
TEST(FailuresTest, ThePlaceholderIsTakenBackWhenTheRenameAfterItIsRefused) {
  REQUIRE_ROOT();
  const struct {
    const char* what;
    std::vector<std::string> settings;
  } ways[] = {
      {"renames with RENAME_NOREPLACE", {}},
      {"renames by link", {NoRenameNoReplaceSetting()}},
      {"renames over a reserved name", {NoRenameNoReplaceSetting(), NoLinkSetting()}},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    ScopedTempDir temp;
    const fs::path game = temp.path() / "game";
    MakeEntries(game, StockGame());
    GiveTo(game, kNobody);
    fs::permissions(temp.path(), fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
    // Root's, as the skin in it.
    MakeEntries(game, {{"sticky/snow.lgr", "snow skin"}});
    fs::permissions(game / "sticky", fs::perms::all | fs::perms::sticky_bit);
    ScopedTempDir traces;
    ASSERT_EQ(::chown(traces.path().c_str(), kNobody, kNobody), 0);
    const Snapshot before = TakeSnapshot(game);
    std::vector<std::string> settings = way.settings;
    settings.push_back("CRASH_TRACE=" + (traces.path() / "trace").string());
    RunResult result = RunSwitcher(
        {.workingDirectory = game, .user = kNobody, .environment = CrashPointsEnvironment(settings)},
        {"../sticky/snow.lgr"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(FailureCause(result.errors),
              "Lgr/../sticky/snow.lgr: cannot put the chosen skin in use: Operation not permitted");
    EXPECT_FALSE(ReadTrace(traces.path() / "trace").empty()) << "the crash-points library was not loaded";
    EXPECT_EQ(TakeSnapshot(game), before);
  }
}

// Copies `program` and the libraries it loads into the folder `root`, each
// under its own path, so that it can run with `root` as its root folder.
void CopyProgramInto(const fs::path& program, const fs::path& root) {
  fs::copy_file(program, root / program.filename());
  FILE* listing = ::popen(("ldd '" + program.string() + "'").c_str(), "r");
  ASSERT_NE(listing, nullptr);
  char line[4096];
  while (std::fgets(line, sizeof line, listing) != nullptr) {
    std::string text(line);
    const size_t slash = text.find('/');
    if (slash == std::string::npos) continue;
    const std::string library = text.substr(slash, text.find_first_of(" \t\n", slash) - slash);
    fs::create_directories(root / fs::path(library).relative_path().parent_path());
    fs::copy_file(library, root / fs::path(library).relative_path(), fs::copy_options::skip_existing);
  }
  ::pclose(listing);
}

// Runs the program copied into `root` with `root` as its root folder, in
// `workingDirectory` there.
RunResult RunInRoot(const fs::path& root, const std::string& program, const std::string& workingDirectory,
                    const std::vector<std::string>& arguments) {
  ScopedTempDir outputs;
  const fs::path output = outputs.path() / "out", errors = outputs.path() / "err";
  std::vector<std::string> argumentStrings{program};
  argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environment = ChildEnvironment({});
  std::vector<char*> argv = NullTerminated(argumentStrings), envp = NullTerminated(environment);
  const pid_t child = ::fork();
  if (child == 0) {
    const int in = ::open("/dev/null", O_RDONLY), out = ::open(output.c_str(), O_WRONLY | O_CREAT, 0644),
              err = ::open(errors.c_str(), O_WRONLY | O_CREAT, 0644);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    if (::chroot(root.c_str()) != 0 || ::chdir(workingDirectory.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  RunResult result;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.output = ReadFile(output);
  result.errors = ReadFile(errors);
  return result;
}

// A skin named in the root folder ("/x.lgr") is put in use and parked back
// under that very name, in the root folder. Tried with a root of the test's
// own: a tmpfs in a private mount namespace, with the program copied in.
TEST(FailuresTest, ASkinInTheRootFolderSwitchesAndParksBack) {
  REQUIRE_ROOT();
  ScopedTempDir temp;
  ScopedTmpfs tmpfs(temp.path(), "size=256m,mode=0755");
  if (!tmpfs.mounted()) GTEST_SKIP() << "no private mount namespace here";
  const fs::path& root = temp.path();
  CopyProgramInto(SwitcherBinary(), root);
  // A sanitized build reads its own maps there.
  fs::create_directory(root / "proc");
  if (::mount("proc", (root / "proc").c_str(), "proc", 0, nullptr) != 0)
    GTEST_SKIP() << "cannot mount /proc in the new root: " << std::strerror(errno);
  struct Unmount {
    fs::path where;
    ~Unmount() { ::umount2(where.c_str(), MNT_DETACH); }
  } proc{root / "proc"};
  const std::string program = "/" + SwitcherBinary().filename().string();
  MakeEntries(root / "game", StockGame());
  WriteFile(root / "x.lgr", "x skin");

  RunResult in = RunInRoot(root, program, "/game", {"/x.lgr"});
  EXPECT_EQ(in.status, 0);
  EXPECT_EQ(in.errors, "");
  EXPECT_FALSE(fs::exists(root / "x.lgr"));
  EXPECT_EQ(TakeSnapshot(root / "game"),
            Game({{"Lgr/default.lgr", "x skin"}, {"Lgr/default.xlgr", "stock skin"}, {"Lgr/ActLgr.xdt", "/x.lgr\r\n"}}));

  RunResult back = RunInRoot(root, program, "/game", {"night"});
  EXPECT_EQ(back.status, 0);
  EXPECT_EQ(back.errors, "");
  EXPECT_EQ(ReadFile(root / "x.lgr"), "x skin");
  EXPECT_EQ(TakeSnapshot(root / "game"), NightInUse());
}

}  // namespace
