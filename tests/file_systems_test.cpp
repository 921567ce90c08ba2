// Switches on every kind of file system a player may keep a game on: with
// renameat2's RENAME_NOREPLACE, with links only, and with neither (FAT and
// exFAT, mounted from real image files through FUSE), and skin names as
// long as a file system allows.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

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

// The file systems a game may lie on, each mounted for one test where it
// needs mounting. Those that fold case make "Default.lgr" and "default.lgr"
// one name.
struct FileSystemKind {
  const char* name;  // the test's name
  const char* what;
  bool foldsCase;
  // Shell commands as ScopedImageMount takes them; no format: the test's
  // own temporary folder, as it is.
  const char* format;
  const char* mount;
  const char* unmount;
  const char* kernelType;  // the driver a kernel mount needs, if any
  bool fuse;
};

const FileSystemKind kTemporaryFolder = {"TemporaryFolder", "the temporary folder's own file system", false,
                                         nullptr, nullptr, nullptr, nullptr, false};
const FileSystemKind kTmpfs = {"Tmpfs", "tmpfs", false, "true", "mount -t tmpfs -o size=32m ruxo-test \"$MOUNT\"",
                               "umount \"$MOUNT\"", "tmpfs", false};
// fusefat opens the image file itself.
const FileSystemKind kFusefat = {"FatThroughFuse", "FAT through fusefat", true, "mkfs.vfat \"$IMAGE\"",
                                 "fusefat -o rw+ \"$IMAGE\" \"$MOUNT\"", "fusermount -u \"$MOUNT\"", nullptr, true};
// exfat-fuse wants a block device: the image on a loop device, freed again
// once it is unmounted.
const FileSystemKind kExfatFuse = {
    "ExfatThroughFuse", "exFAT through exfat-fuse", true, "mkfs.exfat \"$IMAGE\"",
    "loop=$(losetup --find --show \"$IMAGE\") && { mount.exfat-fuse -o umask=022 \"$loop\" \"$MOUNT\" || "
    "{ losetup -d \"$loop\"; false; }; }",
    "loop=$(findmnt -n -o SOURCE \"$MOUNT\"); umount \"$MOUNT\"; losetup -d \"$loop\"", nullptr, true};
const FileSystemKind kKernelVfat = {"KernelVfat", "FAT with the kernel's vfat driver", true, "mkfs.vfat \"$IMAGE\"",
                                    "mount -o loop -t vfat \"$IMAGE\" \"$MOUNT\"", "umount \"$MOUNT\"", "vfat", false};
const FileSystemKind kKernelExfat = {"KernelExfat", "exFAT with the kernel's exfat driver", true,
                                     "mkfs.exfat \"$IMAGE\"", "mount -o loop -t exfat \"$IMAGE\" \"$MOUNT\"",
                                     "umount \"$MOUNT\"", "exfat", false};

// True when the running kernel has the file system `type`.
bool KernelHas(const std::string& type) {
  std::istringstream lines(ReadFile("/proc/filesystems"));
  for (std::string line; std::getline(lines, line);)
    if (line.size() >= type.size() && line.substr(line.size() - type.size()) == type &&
        (line.size() == type.size() || line[line.size() - type.size() - 1] == '\t'))
      return true;
  return false;
}

// A folder on the file system `kind`, for the length of a test; or why
// there is none here.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(const FileSystemKind& kind) {
    if (kind.format == nullptr) {
      where_ = temp_.path();
      return;
    }
    if (!RunningAsRoot()) {
      reason_ = std::string("needs root to mount ") + kind.what;
      return;
    }
    if (kind.fuse && ::access("/dev/fuse", R_OK | W_OK) != 0) {
      reason_ = "no /dev/fuse here";
      return;
    }
    if (kind.kernelType != nullptr && !KernelHas(kind.kernelType)) {
      reason_ = std::string("the kernel has no ") + kind.kernelType + " driver (not in /proc/filesystems)";
      return;
    }
    mount_.emplace(temp_.path(), kind.format, kind.mount, kind.unmount);
    reason_ = mount_->reason();
    where_ = mount_->where();
  }
  // Empty when the folder is there; otherwise why not.
  const std::string& reason() const { return reason_; }
  const fs::path& where() const { return where_; }

 private:
  ScopedTempDir temp_;
  std::optional<ScopedImageMount> mount_;
  std::string reason_;
  fs::path where_;
};

std::string KindName(const testing::TestParamInfo<FileSystemKind>& kind) { return kind.param.name; }

void PrintTo(const FileSystemKind& kind, std::ostream* out) { *out << kind.what; }

// A case of the fixed names spelled in another case.
struct FoldingCase {
  std::string what;
  Snapshot before;
  std::vector<std::string> arguments;
  Snapshot folded;  // the folder after, where case folds; empty: the notice, nothing changed
  // The folder after on a file system that keeps case, where it differs.
  std::optional<Snapshot> exact = std::nullopt;
  // Made after the entries, where links can be made; the case is tried only
  // on file systems that keep case.
  std::function<void(const fs::path& game)> links = {};
};

// The program's own files, as they are fixed and in capitals.
const char* const kOwnNames[][2] = {{".ruxo-skins.new", ".RUXO-SKINS.NEW"},
                                    {".ruxo-skins.old", ".Ruxo-Skins.Old"},
                                    {".ruxo-skins.note", ".RUXO-SKINS.NOTE"},
                                    {".ruxo-skins.hold1", ".Ruxo-Skins.HOLD1"},
                                    {".ruxo-skins.hold2", ".RUXO-skins.hold2"}};

std::vector<FoldingCase> FoldingCases() {
  // The night skin in use whose own name the record cannot give: it is
  // parked as "unknown.lgr" where case folds.
  const Snapshot nightUnnamed = Game({{"Lgr/default.lgr", "night skin"}, {"Lgr/night.lgr", kGone}});
  auto parkedAs = [&](const std::string& name) {
    return Changed(nightUnnamed, {{"Lgr/" + name, "night skin"},
                                  {"Lgr/default.lgr", "rain skin"},
                                  {"Lgr/rain.lgr", kGone},
                                  {"Lgr/ActLgr.xdt", "rain.lgr\r\n"}});
  };
  std::vector<FoldingCase> cases;
  for (const char* record : {"actlgr.xdt", "ACTLGR.XDT", "ActLgr.XDT"})
    cases.push_back({std::string("choosing the record as \"") + record + "\"", NightInUse(), {record}, StockGame()});
  for (const char* stock : {"Default.lgr", "DEFAULT.LGR", "DEFAULT"}) {
    cases.push_back({std::string("choosing \"") + stock + "\" with night in use", NightInUse(), {stock}, StockGame()});
    cases.push_back({std::string("choosing \"") + stock + "\" with the stock skin in use", StockGame(), {stock},
                     StockGame()});
  }
  cases.push_back({"choosing \"Default.xlgr\"", NightInUse(), {"Default.xlgr"}, StockGame()});
  cases.push_back({"choosing \"Unknown.lgr\" with unknown.lgr a skin",
                   NightInUse({{"Lgr/unknown.lgr", "unknown skin"}}),
                   {"Unknown.lgr"},
                   NightInUse({{"Lgr/unknown.lgr", kGone},
                               {"Lgr/default.lgr", "unknown skin"},
                               {"Lgr/night.lgr", "night skin"},
                               {"Lgr/ActLgr.xdt", "unknown.lgr\r\n"}}),
                   NightInUse({{"Lgr/unknown.lgr", "unknown skin"}, {"Lgr/default.lgr", "stock skin"},
                               {"Lgr/default.xlgr", kGone}, {"Lgr/night.lgr", "night skin"},
                               {"Lgr/ActLgr.xdt", "default.xlgr\r\n"}})});
  for (const auto& own : kOwnNames) {
    cases.push_back({std::string("choosing \"") + own[1] + "\"", NightInUse(), {own[1]}, StockGame()});
    // Ours in any spelling, on every file system: where case folds, any
    // spelling is the file the program writes and removes.
    cases.push_back({std::string("a record naming \"") + own[1] + "\"",
                     Changed(nightUnnamed, {{"Lgr/ActLgr.xdt", std::string(own[1]) + "\r\n"}}),
                     {"rain"},
                     parkedAs("unknown.lgr")});
  }
  for (const char* record : {"DEFAULT.LGR", "Default.lgr"})
    cases.push_back({std::string("a record naming \"") + record + "\"",
                     Game({{"Lgr/ActLgr.xdt", std::string(record) + "\r\n"}}),
                     {"night"},
                     NightInUse(),
                     NightInUse({{"Lgr/default.xlgr", kGone}, {"Lgr/" + std::string(record), "stock skin"}})});
  for (const char* record : {"actlgr.xdt", "ACTLGR.XDT"})
    cases.push_back({std::string("a record naming the record as \"") + record + "\"",
                     Changed(nightUnnamed, {{"Lgr/ActLgr.xdt", std::string(record) + "\r\n"}}),
                     {"rain"},
                     parkedAs("unknown.lgr"),
                     parkedAs(record)});
  // Where case is kept, another spelling is just another name; a link under
  // it is one too, on any file system.
  cases.push_back({"a skin of its own named \"Default.lgr\"",
                   Game({{"Lgr/Default.lgr", "capital skin"}}),
                   {"Default.lgr"},
                   {},
                   Game({{"Lgr/Default.lgr", kGone},
                         {"Lgr/default.lgr", "capital skin"},
                         {"Lgr/default.xlgr", "stock skin"},
                         {"Lgr/ActLgr.xdt", "Default.lgr\r\n"}}),
                   [](const fs::path&) {}});
  cases.push_back({"\"Default.lgr\" a hard link of default.lgr",
                   StockGame(),
                   {"Default.lgr"},
                   {},
                   Game({{"Lgr/default.xlgr", "stock skin"}, {"Lgr/ActLgr.xdt", "Default.lgr\r\n"}}),
                   [](const fs::path& game) { fs::create_hard_link(game / "Lgr/default.lgr", game / "Lgr/Default.lgr"); }});
  // Once the stock skin is parked the link leads nowhere: the chosen skin is
  // missing, and the switch is undone.
  cases.push_back({"\"Default.lgr\" a symbolic link to default.lgr",
                   StockGame(),
                   {"Default.lgr"},
                   {},
                   Snapshot{},
                   [](const fs::path& game) { fs::create_symlink("default.lgr", game / "Lgr/Default.lgr"); }});
  cases.push_back({"\"actlgr.xdt\" a hard link of the record",
                   NightInUse(),
                   {"actlgr.xdt"},
                   {},
                   NightInUse({{"Lgr/default.lgr", "night.lgr\r\n"},
                               {"Lgr/night.lgr", "night skin"},
                               {"Lgr/ActLgr.xdt", "actlgr.xdt\r\n"}}),
                   [](const fs::path& game) { fs::create_hard_link(game / "Lgr/ActLgr.xdt", game / "Lgr/actlgr.xdt"); }});
  return cases;
}

// FAT and exFAT through FUSE, each a test of its own so that each says
// why it was skipped. Neither has RENAME_NOREPLACE nor links: only the last
// way works there.
class FuseSwitchTest : public testing::TestWithParam<FileSystemKind> {};

TEST_P(FuseSwitchTest, SwitchesBackAndForth) {
  const FileSystemKind& kind = GetParam();
  ScopedFileSystem where(kind);
  if (!where.reason().empty()) GTEST_SKIP() << kind.what << ": " << where.reason();
  SwitchBackAndForth(where.where() / "game", {});
}

class CaseFoldingTest : public testing::TestWithParam<FileSystemKind> {};

// Where case folds, a fixed name in another case that is one file with it
// is that fixed name: the record is never put in use, "default.lgr" in
// other letters brings the stock skin back (never an empty one), a record
// naming "DEFAULT.LGR" is the stock skin's, and one naming one of the
// program's own files parks the skin as "unknown.lgr". Where case is kept,
// nothing changes.
TEST_P(CaseFoldingTest, FixedNamesInOtherCases) {
  const FileSystemKind& kind = GetParam();
  ScopedFileSystem where(kind);
  if (!where.reason().empty()) GTEST_SKIP() << kind.what << ": " << where.reason();
  int number = 0;
  for (const FoldingCase& c : FoldingCases()) {
    if (c.links && kind.foldsCase) continue;  // no such folder can be laid out there
    SCOPED_TRACE(c.what);
    const fs::path game = where.where() / ("game" + std::to_string(++number));
    MakeEntries(game, c.before);
    if (c.links) c.links(game);
    const Snapshot before = TakeSnapshot(game);
    const Snapshot& expected = kind.foldsCase || !c.exact ? c.folded : *c.exact;
    RunResult result = RunSwitcher({.workingDirectory = game}, c.arguments);
    EXPECT_EQ(result.status, 0);
    if (expected.empty()) {
      EXPECT_PRED1(IsFailureReport, result.errors);
      EXPECT_EQ(TakeSnapshot(game), before);
    } else {
      EXPECT_EQ(result.errors, "");
      EXPECT_EQ(TakeSnapshot(game), expected);
    }
    std::error_code ignored;
    fs::remove_all(game, ignored);
  }
}


// Switches made on FAT and exFAT, where every rename goes over a reserved
// name, from each kind of place a skin can lie.
std::vector<SwitchCase> KillCases() {
  const Snapshot snowOutside = Game({{"extra/snow.lgr", "snow skin"}});
  const Snapshot snowInUse = Changed(snowOutside, {{"Lgr/default.lgr", "snow skin"},
                                                   {"Lgr/default.xlgr", "stock skin"},
                                                   {"extra/snow.lgr", kGone},
                                                   {"extra", "<folder>"},
                                                   {"Lgr/ActLgr.xdt", "../extra/snow.lgr\r\n"}});
  return {
      {"the stock skin parked, night put in use", StockGame(), {"night"}, NightInUse()},
      {"night parked, rain put in use", NightInUse(), {"rain"},
       NightInUse({{"Lgr/night.lgr", "night skin"},
                   {"Lgr/default.lgr", "rain skin"},
                   {"Lgr/rain.lgr", kGone},
                   {"Lgr/ActLgr.xdt", "rain.lgr\r\n"}})},
      {"night parked as \"unknown.lgr\", its own name taken", NightInUse({{"Lgr/night.lgr", "second night"}}),
       {"rain"},
       NightInUse({{"Lgr/night.lgr", "second night"},
                   {"Lgr/unknown.lgr", "night skin"},
                   {"Lgr/default.lgr", "rain skin"},
                   {"Lgr/rain.lgr", kGone},
                   {"Lgr/ActLgr.xdt", "rain.lgr\r\n"}})},
      {"a skin from a folder beside the skin folder put in use", snowOutside, {"../extra/snow.lgr"}, snowInUse},
      {"that skin parked back in its folder", snowInUse, {"night"}, NightInUse({{"extra/snow.lgr", "snow skin"}})},
  };
}

// The numbers of the calls that renames over a reserved name make: from
// writing the intent note to removing it.
std::vector<long> ReservedNameCalls(const std::vector<TracedCall>& calls) {
  std::vector<long> numbers;
  bool inside = false;
  for (const TracedCall& call : calls) {
    const bool note = fs::path(call.firstPath).filename() == ".ruxo-skins.note";
    if (note && (call.call == "open" || call.call == "openat") && (std::stol(call.second) & O_CREAT) != 0)
      inside = true;
    if (inside) numbers.push_back(call.number);
    if (note && (call.call == "unlink" || call.call == "unlinkat")) inside = false;
  }
  return numbers;
}

// `game` less the placeholders that a rename by links leaves, when killed,
// in a folder outside the skin folder: empty files under unique hidden
// names, which never block a later run and which no run removes, since the
// lock does not cover that folder.
Snapshot WithoutOutsideLeftovers(const Snapshot& game) {
  Snapshot kept;
  std::vector<fs::path> emptied;
  for (const auto& [name, content] : game) {
    const fs::path path(name);
    const std::string leaf = path.filename().string();
    if (!name.starts_with("Lgr/") && content.empty() && leaf.size() == 18 && leaf.starts_with(".ruxo-skins-"))
      emptied.push_back(path.parent_path());
    else
      kept.insert({name, content});
  }
  for (const fs::path& folder : emptied) {
    const std::string prefix = folder.string() + "/";
    if (std::none_of(kept.begin(), kept.end(), [&](const auto& entry) { return entry.first.starts_with(prefix); }))
      kept[folder.string()] = "<folder>";
  }
  return kept;
}

// Removes the game folder `game` once FUSE has let go of it. A file the
// test or a run closed a moment ago may still be open to FUSE, which then
// turns its removal into a ".fuse_hidden..." file that goes by itself a
// moment later, under the removal's feet: it is tried again, for at most
// about five seconds.
void RemoveGameFolder(const fs::path& game) {
  std::error_code error;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::remove_all(game, error);
    if (!error) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw fs::filesystem_error("cannot remove the game folder", game, error);
}

class ReservedNameKillTest : public testing::TestWithParam<FileSystemKind> {};

// A run killed at any call of a rename over a reserved name (the intent
// note, the placeholder's exclusive create, the rename) loses no skin, and
// once the next run, with the same choice, has run, the folder is as after
// that choice made once or twice: nothing the note named is left, no empty
// "default.lgr" in use, no skin parked as "unknown.lgr" because an empty
// file held its name.
TEST_P(ReservedNameKillTest, AKillAtEachCallLosesNothingOnceTheNextRunHasRun) {
  const FileSystemKind& kind = GetParam();
  ScopedFileSystem where(kind);
  if (!where.reason().empty()) GTEST_SKIP() << kind.what << ": " << where.reason();
  ScopedTempDir traces;
  const fs::path game = where.where() / "game";
  // FUSE from Debian 13 on passes RENAME_NOREPLACE to these file systems,
  // which then rename without the reserved name: every run here answers as
  // Debian 12's FUSE does, so that the way is taken on both.
  auto asWithoutNoReplace = [](std::vector<std::string> settings) {
    settings.push_back(NoRenameNoReplaceSetting());
    return CrashPointsEnvironment(settings);
  };
  int number = 0;
  for (const SwitchCase& c : KillCases()) {
    SCOPED_TRACE(c.what);
    const fs::path trace = traces.path() / ("trace" + std::to_string(++number));
    MakeEntries(game, c.before);
    RunResult traced =
        RunSwitcher({.workingDirectory = game, .environment = asWithoutNoReplace({"CRASH_TRACE=" + trace.string()})},
                    c.arguments);
    EXPECT_EQ(traced.errors, "");
    EXPECT_EQ(TakeSnapshot(game), c.after);
    // A killed run whose renames were all made has switched; the next run
    // then makes the same choice again.
    EXPECT_EQ(RunSwitcher({.workingDirectory = game, .environment = asWithoutNoReplace({})}, c.arguments).errors, "");
    const Snapshot twice = TakeSnapshot(game);
    RemoveGameFolder(game);
    const std::vector<TracedCall> calls = ReadTrace(trace);
    const std::vector<long> points = ReservedNameCalls(calls);
    ASSERT_FALSE(points.empty()) << "no rename went over a reserved name";
    for (long point : points) {
      for (const char* when : {"before", "after"}) {
        const TracedCall& call = calls[static_cast<size_t>(point - 1)];
        SCOPED_TRACE(std::string(when) + " call " + std::to_string(point) + ": " + call.call + " " + call.firstPath);
        MakeEntries(game, c.before);
        RunResult killed = RunSwitcher(
            {.workingDirectory = game,
             .environment = asWithoutNoReplace({"CRASH_POINT=" + std::string(when) + ":" + std::to_string(point)})},
            c.arguments);
        EXPECT_EQ(killed.status, 128 + SIGKILL);
        // Every skin is still somewhere, under one name or another.
        const Snapshot left = TakeSnapshot(game);
        for (const auto& [name, content] : c.before) {
          const bool skin = content.ends_with(" skin") || content == "second night";
          EXPECT_TRUE(!skin || std::any_of(left.begin(), left.end(), [&](const auto& entry) {
            return entry.second == content;
          })) << name << " (" << content << ") is lost";
        }
        RunResult next = RunSwitcher({.workingDirectory = game, .environment = asWithoutNoReplace({})}, c.arguments);
        EXPECT_EQ(next.status, 0);
        EXPECT_EQ(next.errors, "");
        const Snapshot after = WithoutOutsideLeftovers(TakeSnapshot(game));
        if (after != twice) {
          EXPECT_EQ(after, c.after);
        }
        RemoveGameFolder(game);
      }
    }
  }
}

// The first call of `calls` that removes or replaces a file while the run
// holds it open, in words; empty when there is none. A descriptor names the
// file it was opened as, and follows the file's renames.
std::string RemovedWhileOpen(const std::vector<TracedCall>& calls) {
  std::map<long, std::string> open;  // descriptor, and the name of its file
  auto held = [&](const std::string& path) {
    return std::any_of(open.begin(), open.end(), [&](const auto& entry) { return entry.second == path; });
  };
  for (const TracedCall& call : calls) {
    const std::string what = "call " + std::to_string(call.number) + ", " + call.call + "(" + call.firstPath +
                             (call.secondPath.empty() ? "" : ", " + call.secondPath) + ")";
    if ((call.call == "open" || call.call == "openat" || call.call == "mkostemp") && call.result >= 0) {
      open[call.result] = call.firstPath;
    } else if (call.call == "close") {
      open.erase(std::stol(call.first));
    } else if (call.call.starts_with("rename") && call.result == 0) {
      if (held(call.secondPath)) return what + " replaces a file this run holds open";
      for (auto& entry : open)
        if (entry.second == call.firstPath) entry.second = call.secondPath;
    } else if (call.call.starts_with("unlink") && call.result == 0 && held(call.firstPath)) {
      return what + " removes a file this run holds open";
    }
  }
  return std::string();
}

// Through FUSE a file removed or replaced while still open stays behind as
// a ".fuse_hidden..." file until it is closed: a run closes each of its own
// files, the lock's too, before it removes or replaces it, whether the
// switch completes, fails and is undone, or first puts back what a killed
// run left, and whichever way its renames go.
TEST(FileSystemsTest, ARunRemovesNoFileItHoldsOpen) {
  const Snapshot nightHalfway = Game({{"Lgr/default.lgr", "night skin"},
                                      {"Lgr/default.xlgr", "stock skin"},
                                      {"Lgr/night.lgr", kGone},
                                      {"Lgr/.ruxo-skins.new", "night.lgr\r\n"}});
  const struct {
    const char* what;
    Snapshot before;
    std::vector<std::string> settings;
    bool switches;
  } kRows[] = {
      {"a switch", StockGame(), {}, true},
      {"a switch whose folder cannot be flushed", StockGame(), {"CRASH_FSYNC_FAIL=2:" + std::to_string(EIO)}, false},
      {"a switch that cannot park the skin in use",
       NightInUse({{"Lgr/night.lgr", "second night"}, {"Lgr/unknown.lgr", "unknown skin"}}), {}, false},
      {"a switch after a run killed once it had moved the skins", nightHalfway, {}, true},
      {"a switch after a run killed once it had set the record aside",
       Changed(nightHalfway, {{"Lgr/ActLgr.xdt", kGone}, {"Lgr/.ruxo-skins.old", "default.xlgr\r\n"}}), {}, true},
      {"a switch after a run killed once the new line had the record's name",
       Changed(nightHalfway, {{"Lgr/ActLgr.xdt", "night.lgr\r\n"}, {"Lgr/.ruxo-skins.new", kGone},
                              {"Lgr/.ruxo-skins.old", "default.xlgr\r\n"}}),
       {}, true},
  };
  for (Renames renames : {Renames::kNoReplace, Renames::kLinkAndUnlink, Renames::kOverReservedName,
                          Renames::kOverReservedNameRenamingOverNoFile}) {
    for (const auto& row : kRows) {
      SCOPED_TRACE(std::string(row.what) + ", renaming " + NameOf(renames));
      ScopedTempDir temp;
      const fs::path game = temp.path() / "game";
      MakeEntries(game, row.before);
      std::vector<std::string> settings = SettingsFor(renames);
      settings.insert(settings.end(), row.settings.begin(), row.settings.end());
      settings.push_back("CRASH_TRACE=" + (temp.path() / "trace").string());
      const RunResult run = RunSwitcher({.workingDirectory = game, .environment = CrashPointsEnvironment(settings)}, {"rain"});
      EXPECT_EQ(run.status, 0);
      if (row.switches)
        EXPECT_EQ(run.errors, "");
      else
        EXPECT_PRED1(IsFailureReport, run.errors);
      EXPECT_EQ(RemovedWhileOpen(ReadTrace(temp.path() / "trace")), "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, CaseFoldingTest,
                         testing::Values(kTemporaryFolder, kTmpfs, kFusefat, kExfatFuse, kKernelVfat, kKernelExfat),
                         KindName);
INSTANTIATE_TEST_SUITE_P(FileSystems, FuseSwitchTest, testing::Values(kFusefat, kExfatFuse), KindName);
INSTANTIATE_TEST_SUITE_P(FileSystems, ReservedNameKillTest, testing::Values(kFusefat, kExfatFuse), KindName);

}  // namespace
