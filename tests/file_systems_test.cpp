// Switches on every kind of file system a player may keep a game on: with
// renameat2's RENAME_NOREPLACE, with links only, and with neither (FAT and
// exFAT, mounted from real image files through FUSE), and skin names as
// long as a file system allows.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "crash_points.h"
#include "switch_cases.h"
#include "test_support.h"

namespace {

// The three ways a rename that never replaces can be made. The crash-points
// library stands in for file systems that lack the first or both.
struct Way {
  const char* what;
  std::vector<std::string> environment;
};

std::vector<Way> Ways() {
  return {{"renames with RENAME_NOREPLACE", {}},
          {"renames by link", CrashPointsEnvironment({NoRenameNoReplaceSetting()})},
          {"renames over a reserved name",
           CrashPointsEnvironment({NoRenameNoReplaceSetting(), NoLinkSetting()})}};
}

// Runs in `game` that go through the worked runs and back, with a skin whose
// name is as long as a file name may be (255 bytes), and one from a folder
// beside the skin folder.
void SwitchBackAndForth(const fs::path& game, const std::vector<std::string>& environment) {
  const std::string longest = std::string(251, 'n') + ".lgr";
  Snapshot stock = Game({{"Lgr/" + longest, "long skin"}, {"extra/snow.lgr", "snow skin"}});
  MakeEntries(game, stock);
  const struct {
    std::string argument;
    Snapshot after;
  } steps[] = {
      {"night", Changed(stock, {{"Lgr/default.lgr", "night skin"},
                                {"Lgr/default.xlgr", "stock skin"},
                                {"Lgr/night.lgr", kGone},
                                {"Lgr/ActLgr.xdt", "night.lgr\r\n"}})},
      {longest, Changed(stock, {{"Lgr/default.lgr", "long skin"},
                                {"Lgr/default.xlgr", "stock skin"},
                                {"Lgr/" + longest, kGone},
                                {"Lgr/ActLgr.xdt", longest + "\r\n"}})},
      {"../extra/snow.lgr", Changed(stock, {{"Lgr/default.lgr", "snow skin"},
                                            {"Lgr/default.xlgr", "stock skin"},
                                            {"extra/snow.lgr", kGone},
                                            {"extra", "<folder>"},
                                            {"Lgr/ActLgr.xdt", "../extra/snow.lgr\r\n"}})},
      {"default", stock},
      {"snow", stock},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.argument.substr(0, 20));
    RunResult result = RunSwitcher({.workingDirectory = game, .environment = environment}, {step.argument});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(TakeSnapshot(game), step.after);
  }
}

TEST(FileSystemsTest, EveryWayOfRenamingSwitchesWithTheLongestNames) {
  for (const Way& way : Ways()) {
    SCOPED_TRACE(way.what);
    ScopedTempDir game;
    SwitchBackAndForth(game.path(), way.environment);
  }
}

// Where neither way but the last is there, a name that is taken is never
// replaced: the reserving create finds it taken.
TEST(FileSystemsTest, RenameOverAReservedNameNeverReplaces) {
  const Way last = Ways().back();
  const SwitchCase cases[] = {
      {"the outgoing skin's own name and \"unknown.lgr\" taken",
       NightInUse({{"Lgr/night.lgr", "second night"}, {"Lgr/unknown.lgr", "unknown skin"}}), {"rain"}, {}},
      {"the outgoing skin parked as \"unknown.lgr\"", NightInUse({{"Lgr/night.lgr", "second night"}}), {"rain"},
       NightInUse({{"Lgr/night.lgr", "second night"},
                   {"Lgr/unknown.lgr", "night skin"},
                   {"Lgr/default.lgr", "rain skin"},
                   {"Lgr/rain.lgr", kGone},
                   {"Lgr/ActLgr.xdt", "rain.lgr\r\n"}})},
  };
  for (const SwitchCase& c : cases) RunCase(c, {.environment = last.environment});
}

// A file system image mounted through FUSE for the length of a test, in a
// fresh folder.
class ScopedImageMount {
 public:
  // `format` makes the file system in the image file; `mount` mounts it.
  // All three are shell commands that find the image file in $IMAGE and the
  // mount point in $MOUNT.
  ScopedImageMount(const fs::path& folder, const std::string& format, const std::string& mount,
                   const std::string& unmount)
      : folder_(folder), unmount_(unmount) {
    fs::create_directory(folder / "mnt");
    const std::string environment =
        "IMAGE='" + (folder / "image").string() + "'; MOUNT='" + (folder / "mnt").string() + "'; ";
    if (std::system((environment + "truncate -s 16M \"$IMAGE\" && " + format + " >/dev/null 2>&1").c_str()) != 0) {
      reason_ = "cannot make the file system: " + format;
      return;
    }
    if (std::system((environment + mount + " >/dev/null 2>&1").c_str()) != 0) {
      reason_ = "cannot mount it: " + mount;
      return;
    }
    mounted_ = true;
    unmount_ = environment + unmount;
  }
  ~ScopedImageMount() {
    if (mounted_ && std::system((unmount_ + " >/dev/null 2>&1").c_str()) != 0)
      ADD_FAILURE() << "cannot unmount " << folder_ / "mnt";
  }
  ScopedImageMount(const ScopedImageMount&) = delete;
  ScopedImageMount& operator=(const ScopedImageMount&) = delete;

  // Empty when mounted; otherwise why not.
  const std::string& reason() const { return reason_; }
  fs::path where() const { return folder_ / "mnt"; }

 private:
  fs::path folder_;
  std::string unmount_;
  std::string reason_;
  bool mounted_ = false;
};

TEST(FileSystemsTest, FatAndExfatThroughFuseSwitch) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root to mount images";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse here";
  const struct {
    const char* what;
    const char* format;
    const char* mount;
    const char* unmount;
  } kinds[] = {
      // fusefat opens the image file itself.
      {"FAT through fusefat", "mkfs.vfat \"$IMAGE\"", "fusefat -o rw+ \"$IMAGE\" \"$MOUNT\"",
       "fusermount -u \"$MOUNT\""},
      // exfat-fuse wants a block device: the image on a loop device, freed
      // again once it is unmounted.
      {"exFAT through exfat-fuse", "mkfs.exfat \"$IMAGE\"",
       "loop=$(losetup --find --show \"$IMAGE\") && { mount.exfat-fuse -o umask=022 \"$loop\" \"$MOUNT\" || "
       "{ losetup -d \"$loop\"; false; }; }",
       "loop=$(findmnt -n -o SOURCE \"$MOUNT\"); umount \"$MOUNT\"; losetup -d \"$loop\""},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.what);
    ScopedTempDir temp;
    ScopedImageMount mount(temp.path(), kind.format, kind.mount, kind.unmount);
    if (!mount.reason().empty()) GTEST_SKIP() << kind.what << ": " << mount.reason();
    // Neither RENAME_NOREPLACE nor links: only the last way works here.
    SwitchBackAndForth(mount.where() / "game", {});
  }
}

}  // namespace
