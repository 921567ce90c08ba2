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
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "crash_points.h"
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
  for (const char* immutable : {"Lgr/ActLgr.xdt", "Lgr/night.lgr", "Lgr/default.lgr"}) {
    SCOPED_TRACE(immutable);
    ScopedTempDir game;
    MakeEntries(game.path(), StockGame());
    if (int error = SetImmutable(game.path() / immutable, true))
      GTEST_SKIP() << "no immutable files here: " << std::strerror(error);
    RunResult result = RunSwitcher({.workingDirectory = game.path()}, {"night"});
    ASSERT_EQ(SetImmutable(game.path() / immutable, false), 0);
    EXPECT_EQ(result.status, 0);
    EXPECT_PRED1(IsFailureReport, result.errors);
    EXPECT_EQ(TakeSnapshot(game.path()), StockGame());
  }
}

// A small tmpfs over a fresh folder, in a mount namespace of this process's
// own, so that nothing outside the test sees it.
class ScopedTmpfs {
 public:
  ScopedTmpfs(const fs::path& where, const std::string& options) : where_(where) {
    static bool unshared = [] {
      return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    mounted_ = unshared && ::mount("ruxo-test", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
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
  for (int freePages : {0, 1, 2}) {
    SCOPED_TRACE("pages free: " + std::to_string(freePages));
    ScopedTempDir temp;
    ScopedTmpfs tmpfs(temp.path(), "size=256k,mode=0755");
    if (!tmpfs.mounted()) GTEST_SKIP() << "no private mount namespace here";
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
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    ScopedTempDir temp;
    ScopedTmpfs tmpfs(temp.path(), "size=1m,nr_inodes=16,mode=0755");
    if (!tmpfs.mounted()) GTEST_SKIP() << "no private mount namespace here";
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
      // The lock is a write lock on the record: another run's is an open
      // file description's, which names no process.
      {.what = "the lock kept by another run",
       .setUp = {},  // held below
       .lockWith = F_OFD_SETLK,
       .cause = "Lgr/ActLgr.xdt: cannot lock the record: another program has held a lock on it for 5 seconds"},
      {.what = "the lock kept by a process",
       .setUp = {},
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

}  // namespace
