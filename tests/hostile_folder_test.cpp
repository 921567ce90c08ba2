// Game folders that someone else may have prepared, or may change while a
// run goes on: what lies under the record's name, what the record says, what
// the chosen name is, who owns the folder, and folders swapped for links.
// Every case runs the real program.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>

#include "crash_points.h"
#include "spawn_run.h"
#include "switch_cases.h"
#include "test_support.h"

namespace {

#define REQUIRE_ROOT() \
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root to set up the case for real"

// The longest name a record is read for, as the README promises.
constexpr size_t kLongestRecordedName = 128 * 1024;

// Entries that MakeEntries cannot make, at `path`.
enum class Entry { Fifo, Socket, ZeroDevice, Folder, LinkToRecordFile, LinkToZeroDevice, DanglingLink };

void Make(const fs::path& path, Entry entry) {
  switch (entry) {
    case Entry::Fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
      break;
    case Entry::Socket: {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      ASSERT_LT(path.string().size(), sizeof address.sun_path);
      std::strcpy(address.sun_path, path.c_str());
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      ::close(fd);  // the socket's name stays
      break;
    }
    case Entry::ZeroDevice:
      ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0644, ::makedev(1, 5)), 0);
      break;
    case Entry::Folder:
      fs::create_directory(path);
      break;
    case Entry::LinkToRecordFile:
      WriteFile(path.parent_path() / "real.xdt", "night.lgr\r\n");
      fs::create_symlink("real.xdt", path);
      break;
    case Entry::LinkToZeroDevice:
      fs::create_symlink("/dev/zero", path);
      break;
    case Entry::DanglingLink:
      fs::create_symlink("nothing-here.xdt", path);
      break;
  }
}

// The names in a folder, without reading anything: a FIFO among them would
// block a reader.
std::set<std::string> NamesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The program bounded by timeout(1): a run that blocks for good is a
// failure of the case, not a test that never ends.
RunResult RunBounded(const fs::path& game, const std::vector<std::string>& arguments) {
  std::vector<std::string> bounded{"60", SwitcherBinary().string()};
  bounded.insert(bounded.end(), arguments.begin(), arguments.end());
  return RunSwitcher({.workingDirectory = game, .program = "/usr/bin/timeout"}, bounded);
}

TEST(HostileFolderTest, RecordThatIsNoRegularFileStopsTheSwitch) {
  const struct {
    const char* what;
    Entry entry;
    bool needsRoot;
  } cases[] = {
      {"a FIFO, which would block a reader for good", Entry::Fifo, false},
      {"a socket", Entry::Socket, false},
      {"a device that reads without end", Entry::ZeroDevice, true},
      {"a folder", Entry::Folder, false},
      {"a link to a file that holds a record line", Entry::LinkToRecordFile, false},
      {"a link to a device that reads without end", Entry::LinkToZeroDevice, false},
      {"a dangling link", Entry::DanglingLink, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !RunningAsRoot()) continue;
    ScopedTempDir game;
    Snapshot before = StockGame();
    before.erase("Lgr/ActLgr.xdt");
    MakeEntries(game.path(), before);
    Make(game.path() / "Lgr/ActLgr.xdt", c.entry);
    const std::set<std::string> names = NamesIn(game.path() / "Lgr");

    RunResult result = RunBounded(game.path(), {"night"});
    EXPECT_EQ(result.status, 0);
    EXPECT_PRED1(IsFailureReport, result.errors);
    EXPECT_EQ(NamesIn(game.path() / "Lgr"), names);
    EXPECT_EQ(ReadFile(game.path() / "Lgr/default.lgr"), "stock skin");
    EXPECT_EQ(ReadFile(game.path() / "Lgr/night.lgr"), "night skin");
  }
}

// Sets the record's bytes, and optionally makes the file `sparseSize` long
// with a hole after them: gigabytes that take no disk.
struct RecordCase {
  const char* what;
  std::string bytes;
  uintmax_t sparseSize;
  const char* parkedAs;  // where the outgoing night skin goes
};

// Writes `size` bytes `byte` to `path` a block at a time: a test process
// that held them at once would hand its peak memory on to every program it
// starts (ru_maxrss counts the memory a child had before its exec).
void WriteRepeated(const fs::path& path, char byte, size_t size) {
  const std::string block(1 << 16, byte);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  for (size_t written = 0; written < size; written += block.size()) file << block;
  ASSERT_TRUE(file.flush());
}

TEST(HostileFolderTest, RecordsThatNameNoUsableFileParkTheSkinAsUnknown) {
  const RecordCase cases[] = {
      {"a NUL byte in the first line", std::string("night\0.lgr\r\n", 12), 0, "Lgr/unknown.lgr"},
      {"a first line longer than any name", std::string(kLongestRecordedName + 1, 'n'), 0, "Lgr/unknown.lgr"},
      {"the same, then a line end", std::string(kLongestRecordedName + 1, 'n') + "\r\n", 0, "Lgr/unknown.lgr"},
      {"a hole of zeros without end", "", uintmax_t(1) << 32, "Lgr/unknown.lgr"},
      // The program's own names, wherever they lie, as no file can have
      // them: a skin parked under one would be hidden, and taken for what a
      // killed run left.
      {"the record's own name", "ActLgr.xdt\r\n", 0, "Lgr/unknown.lgr"},
      {"the new line's name", ".ruxo-skins.new\r\n", 0, "Lgr/unknown.lgr"},
      {"the set-aside record's name", ".ruxo-skins.old\r\n", 0, "Lgr/unknown.lgr"},
      {"the intent note's name", ".ruxo-skins.note\r\n", 0, "Lgr/unknown.lgr"},
      {"a placeholder's name", ".ruxo-skins.hold1\r\n", 0, "Lgr/unknown.lgr"},
      {"the other placeholder's name", ".ruxo-skins.hold2\r\n", 0, "Lgr/unknown.lgr"},
      {"a program's name in another folder", "sub/.ruxo-skins.old\r\n", 0, "Lgr/unknown.lgr"},
      // The random names of older versions are a player's names now.
      {"an old temporary record's name", ".ActLgr.xdt-a1B2c3\r\n", 0, "Lgr/.ActLgr.xdt-a1B2c3"},
      {"an old placeholder's name", ".ruxo-skins-Zz9Yy8\r\n", 0, "Lgr/.ruxo-skins-Zz9Yy8"},
      // Control: the first line is a name; what follows is never read.
      {"a good line, then gigabytes", "night.lgr\r\n", uintmax_t(1) << 32, "Lgr/night.lgr"},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir game;
    Snapshot before = NightInUse();
    before.erase("Lgr/ActLgr.xdt");
    MakeEntries(game.path(), before);
    const fs::path record = game.path() / "Lgr/ActLgr.xdt";
    WriteFile(record, c.bytes);
    if (c.sparseSize != 0) fs::resize_file(record, c.sparseSize);

    RunResult result = RunSwitcher({.workingDirectory = game.path()}, {"rain"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    Snapshot after = Changed(before, {{"Lgr/default.lgr", "rain skin"},
                                      {"Lgr/rain.lgr", kGone},
                                      {c.parkedAs, "night skin"},
                                      {"Lgr/ActLgr.xdt", "rain.lgr\r\n"}});
    EXPECT_EQ(TakeSnapshot(game.path()), after);
  }
}

// Peak memory, from wait4, of runs on records of every size: a run reads
// at most the longest name, so its memory does not grow with the record.
TEST(HostileFolderTest, MemoryOfARunDoesNotGrowWithTheRecord) {
  auto peakKiB = [](const RecordCase& c, size_t repeated = 0) {
    ScopedTempDir temp;
    const fs::path game = temp.path() / "game";
    Snapshot before = NightInUse();
    before.erase("Lgr/ActLgr.xdt");
    MakeEntries(game, before);
    const fs::path record = game / "Lgr/ActLgr.xdt";
    if (repeated != 0)
      WriteRepeated(record, 'n', repeated);
    else
      WriteFile(record, c.bytes);
    if (c.sparseSize != 0) fs::resize_file(record, c.sparseSize);
    pid_t run = StartProgram({.workingDirectory = game,
                              .arguments = {"rain"},
                              .output = temp.path() / "output",
                              .errors = temp.path() / "errors"});
    EXPECT_GT(run, 0);
    long peak = 0;
    EXPECT_EQ(WaitForProgramMemory(run, peak), 0);
    EXPECT_EQ(ReadFile(temp.path() / "errors"), "");
    EXPECT_EQ(ReadFile(game / "Lgr/default.lgr"), "rain skin");
    return peak;
  };
  const long usual = peakKiB({"a usual record", "night.lgr\r\n", 0, ""});
  const struct {
    RecordCase record;
    size_t repeated;  // bytes 'n' in place of `record.bytes`
  } huge[] = {
      {{"256 MiB without a line end", "", 0, ""}, size_t(256) << 20},
      {{"a good line, then 4 GiB", "night.lgr\r\n", uintmax_t(1) << 32, ""}, 0},
      {{"4 GiB of zeros", "", uintmax_t(1) << 32, ""}, 0},
  };
  for (const auto& [c, repeated] : huge) {
    SCOPED_TRACE(c.what);
    const long peak = peakKiB(c, repeated);
    std::cout << "peak RSS with " << c.what << ": " << peak << " KiB (usual record: " << usual << " KiB)\n";
    // The longest name and the string it grows in, with room to spare.
    EXPECT_LT(peak, usual + 2048);
  }
}

TEST(HostileFolderTest, ReplacedRecordKeepsOnlyReadAndWriteBits) {
  const struct {
    mode_t before;
    mode_t after;
  } cases[] = {{04755, 0644}, {02775, 0664}, {06777, 0666}, {0700, 0600}, {0640, 0640}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.before));
    ScopedTempDir game;
    MakeEntries(game.path(), StockGame());
    const fs::path record = game.path() / "Lgr/ActLgr.xdt";
    ASSERT_EQ(::chmod(record.c_str(), c.before), 0);
    RunResult result = RunSwitcher({.workingDirectory = game.path()}, {"night"});
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(TakeSnapshot(game.path()), NightInUse());
    struct stat status;
    ASSERT_EQ(::stat(record.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, c.after);
  }
}

// Only a file can be a skin. The odd entries lie in a folder beside the
// skin folder, so that the skin folder can be compared whole.
TEST(HostileFolderTest, ChosenNameThatIsNoFileCountsAsMissing) {
  const struct {
    const char* what;
    Entry entry;
    bool needsRoot;
  } cases[] = {
      {"a FIFO", Entry::Fifo, false},
      {"a socket", Entry::Socket, false},
      {"a device", Entry::ZeroDevice, true},
      {"a folder", Entry::Folder, false},
      {"a dangling link", Entry::DanglingLink, false},
      {"a link to a device", Entry::LinkToZeroDevice, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !RunningAsRoot()) continue;
    ScopedTempDir game;
    MakeEntries(game.path(), NightInUse());
    fs::create_directory(game.path() / "odd");
    Make(game.path() / "odd/odd.lgr", c.entry);
    RunResult result = RunBounded(game.path(), {"../odd/odd.lgr"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    // The stock skin came back; the odd entry stayed where it was.
    EXPECT_EQ(NamesIn(game.path() / "Lgr"),
              std::set<std::string>({"ActLgr.xdt", "default.lgr", "night.lgr", "rain.lgr"}));
    EXPECT_EQ(ReadFile(game.path() / "Lgr/default.lgr"), "stock skin");
    EXPECT_EQ(ReadFile(game.path() / "Lgr/night.lgr"), "night skin");
    EXPECT_EQ(ReadFile(game.path() / "Lgr/ActLgr.xdt"), "default.xlgr\r\n");
    EXPECT_EQ(NamesIn(game.path() / "odd"), std::set<std::string>({"odd.lgr"}));
  }
}

TEST(HostileFolderTest, WhatCountsAsASkin) {
  const SwitchCase cases[] = {
      {"a link to a file is a skin", NightInUse({{"Lgr/link.lgr", "-> rain.lgr"}}), {"link"},
       NightInUse({{"Lgr/link.lgr", kGone},
                   {"Lgr/default.lgr", "-> rain.lgr"},
                   {"Lgr/night.lgr", "night skin"},
                   {"Lgr/ActLgr.xdt", "link.lgr\r\n"}})},
      {"a dangling link is no skin", NightInUse({{"Lgr/link.lgr", "-> gone.lgr"}}), {"link"},
       Game({{"Lgr/link.lgr", "-> gone.lgr"}})},
      {"the record is no skin", NightInUse(), {"ActLgr.xdt"}, StockGame()},
      {"nor by another path", NightInUse(), {"../Lgr/ActLgr.xdt"}, StockGame()},
      // A placeholder's fixed name that no intent note names stays, and is
      // no skin.
      {"a placeholder's name is no skin", NightInUse({{"Lgr/.ruxo-skins.hold1", "a skin"}}), {".ruxo-skins.hold1"},
       Game({{"Lgr/.ruxo-skins.hold1", "a skin"}})},
      // The random names of older versions' temporary files are a player's
      // hidden files now, skins like any other.
      {"an old temporary record's name is a skin", NightInUse({{"Lgr/.ActLgr.xdt-a1B2c3", "rain.lgr\r\n"}}),
       {".ActLgr.xdt-a1B2c3"},
       NightInUse({{"Lgr/.ActLgr.xdt-a1B2c3", kGone},
                   {"Lgr/default.lgr", "rain.lgr\r\n"},
                   {"Lgr/night.lgr", "night skin"},
                   {"Lgr/ActLgr.xdt", ".ActLgr.xdt-a1B2c3\r\n"}})},
      {"an old placeholder's name is a skin, empty as it is", NightInUse({{"Lgr/.ruxo-skins-Zz9Yy8", ""}}),
       {".ruxo-skins-Zz9Yy8"},
       NightInUse({{"Lgr/.ruxo-skins-Zz9Yy8", kGone},
                   {"Lgr/default.lgr", ""},
                   {"Lgr/night.lgr", "night skin"},
                   {"Lgr/ActLgr.xdt", ".ruxo-skins-Zz9Yy8\r\n"}})},
      // The record's name: a link to a file is a file of that name, so the
      // outgoing skin is parked as "unknown.lgr"; a dangling link is no
      // file, but the name is taken all the same, and renames never replace.
      {"a record naming a link to a file", Game({{"Lgr/link.lgr", "-> rain.lgr"}, {"Lgr/ActLgr.xdt", "link.lgr\r\n"}}),
       {"night"},
       NightInUse({{"Lgr/link.lgr", "-> rain.lgr"}, {"Lgr/unknown.lgr", "stock skin"}, {"Lgr/default.xlgr", kGone}})},
      {"a record naming a dangling link", Game({{"Lgr/link.lgr", "-> gone.lgr"}, {"Lgr/ActLgr.xdt", "link.lgr\r\n"}}),
       {"night"},
       NightInUse({{"Lgr/link.lgr", "-> gone.lgr"}, {"Lgr/unknown.lgr", "stock skin"}, {"Lgr/default.xlgr", kGone}})},
  };
  for (const SwitchCase& c : cases) RunCase(c);
  // The program's own names are no skins wherever they lie: here in a
  // folder of the skin folder, which no run puts back anything in.
  for (const char* own : {".ruxo-skins.new", ".ruxo-skins.old", ".ruxo-skins.note", ".ruxo-skins.hold1", ".ruxo-skins.hold2"}) {
    const std::string what = std::string("the program's own name ") + own + " is no skin, in another folder";
    const std::string file = std::string("Lgr/sub/") + own;
    RunCase({what.c_str(), NightInUse({{file, "sub skin"}}), {std::string("sub/") + own}, Game({{file, "sub skin"}})});
  }
}

// A skin parked under a name like those older versions gave their temporary
// files stays through later runs: nothing removes it, and it can be chosen
// back whole, however much it looks like a record line or a placeholder.
TEST(HostileFolderTest, ASkinUnderAnOldTemporaryNameOutlivesLaterRuns) {
  const struct {
    const char* name;
    const char* content;
  } cases[] = {{".ActLgr.xdt-a1B2c3", "one line\r\n"}, {".ruxo-skins-Zz9Yy8", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir game;
    const std::string parked = std::string("Lgr/") + c.name;
    MakeEntries(game.path(), Game({{"Lgr/default.lgr", c.content}, {"Lgr/ActLgr.xdt", std::string(c.name) + "\r\n"}}));
    for (const char* skin : {"night", "rain"}) {
      SCOPED_TRACE(skin);
      EXPECT_EQ(RunSwitcher({.workingDirectory = game.path()}, {skin}).errors, "");
      EXPECT_EQ(TakeSnapshot(game.path()).count(parked), 1u);
      if (fs::exists(game.path() / parked)) {
        EXPECT_EQ(ReadFile(game.path() / parked), c.content);
      }
    }
    EXPECT_EQ(RunSwitcher({.workingDirectory = game.path()}, {c.name}).errors, "");
    EXPECT_EQ(ReadFile(game.path() / "Lgr/default.lgr"), c.content);
    EXPECT_EQ(ReadFile(game.path() / "Lgr/ActLgr.xdt"), std::string(c.name) + "\r\n");
  }
}

// A record that another user could have written does not decide where the
// runner's renames go: a name with a folder part, or an absolute one, parks
// the outgoing skin as "unknown.lgr" instead. Run as root and as nobody.
struct OwnerCase {
  const char* what;
  std::optional<UserId> runner;  // root when empty
  UserId folderOwner;            // the game folder and the record
  std::optional<UserId> recordOwner;
  mode_t recordMode;
  mode_t skinFolderMode;
  bool absolute;       // the record names the place outside by its full path
  bool movedOutside;   // the outgoing skin goes where the record says
  std::optional<UserId> skinFolderOwner = {};  // the game folder's owner when empty
};

TEST(HostileFolderTest, RecordOfAnotherUserCannotSendRenamesOutside) {
  REQUIRE_ROOT();
  const OwnerCase cases[] = {
      {"root in nobody's folder", {}, kNobody, {}, 0644, 0755, false, false},
      {"root in nobody's folder, an absolute name", {}, kNobody, {}, 0644, 0755, true, false},
      {"root, a record the group may write", {}, 0, {}, 0664, 0755, false, false},
      {"root, a record others may write", {}, 0, {}, 0646, 0755, false, false},
      {"root, a skin folder the group may write", {}, 0, {}, 0644, 0775, false, false},
      {"nobody, a record root owns", kNobody, kNobody, 0, 0666, 0755, false, false},
      {"nobody, a record root owns, an absolute name", kNobody, kNobody, 0, 0666, 0755, true, false},
      // A skin folder's owner may always write it, and so plant a record of
      // the runner's own there.
      {"root, a record of root's in a skin folder nobody owns", {}, 0, {}, 0644, 0755, false, false, kNobody},
      {"root, a record of root's in a skin folder nobody owns, an absolute name", {}, 0, {}, 0644, 0755, true, false,
       kNobody},
      {"nobody, a record of nobody's in a skin folder root owns", kNobody, kNobody, {}, 0644, 0777, false, false, 0},
      // One player's own folder: the record's folders are followed, also
      // with a umask that makes files group-writable.
      {"root in root's folder", {}, 0, {}, 0644, 0755, false, true},
      {"root in root's folder, an absolute name", {}, 0, {}, 0644, 0755, true, true},
      {"nobody in nobody's folder", kNobody, kNobody, {}, 0644, 0755, false, true},
      {"nobody in nobody's folder, all group-writable", kNobody, kNobody, {}, 0664, 0775, false, true},
  };
  for (const OwnerCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir temp;
    fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    const fs::path game = temp.path() / "game";
    const fs::path outside = temp.path() / "outside";
    // A place the runner may write, and a file of root's in it.
    fs::create_directory(outside);
    fs::permissions(outside, fs::perms::all);
    WriteFile(outside / "secret.lgr", "root's file");
    const std::string name = c.absolute ? (outside / "parked.lgr").string() : "../../outside/parked.lgr";
    MakeEntries(game, NightInUse({{"Lgr/ActLgr.xdt", name + "\r\n"}}));
    GiveTo(game, c.folderOwner);
    const fs::path record = game / "Lgr/ActLgr.xdt";
    if (c.recordOwner) {
      ASSERT_EQ(::chown(record.c_str(), *c.recordOwner, *c.recordOwner), 0);
    }
    ASSERT_EQ(::chmod(record.c_str(), c.recordMode), 0);
    ASSERT_EQ(::chmod((game / "Lgr").c_str(), c.skinFolderMode), 0);
    if (c.skinFolderOwner) {
      ASSERT_EQ(::chown((game / "Lgr").c_str(), *c.skinFolderOwner, *c.skinFolderOwner), 0);
    }

    // The runner's own plain name is used as given.
    RunResult result = RunSwitcher({.workingDirectory = game, .user = c.runner}, {"rain"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(ReadFile(game / "Lgr/default.lgr"), "rain skin");
    EXPECT_EQ(ReadFile(record), "rain.lgr\r\n");
    if (c.movedOutside) {
      EXPECT_EQ(ReadFile(outside / "parked.lgr"), "night skin");
      EXPECT_FALSE(fs::exists(game / "Lgr/unknown.lgr"));
    } else {
      EXPECT_EQ(ReadFile(game / "Lgr/unknown.lgr"), "night skin");
      EXPECT_EQ(NamesIn(outside), std::set<std::string>({"secret.lgr"}));
    }
    EXPECT_EQ(ReadFile(outside / "secret.lgr"), "root's file");
  }
}

// A run stopped (SIGSTOP) right after the rename that `isThePoint` picks,
// while `meanwhile` changes the folder; then it goes on.
void StopAfter(const fs::path& temp, const Snapshot& game, const std::vector<std::string>& arguments,
               const std::function<bool(const TracedCall&)>& isThePoint, const std::function<void(const fs::path&)>& meanwhile) {
  long point = 0;
  {
    const fs::path traced = temp / "traced";
    MakeEntries(traced, game);
    const fs::path trace = temp / "trace";
    ASSERT_EQ(RunInGame(traced, arguments, CrashPointsEnvironment({"CRASH_TRACE=" + trace.string()})).status, 0);
    for (const TracedCall& call : ReadTrace(trace))
      if (point == 0 && isThePoint(call)) point = call.number;
    ASSERT_NE(point, 0);
  }
  const fs::path folder = temp / "game";
  MakeEntries(folder, game);
  pid_t run = StartProgram(
      {.workingDirectory = folder,
       .arguments = arguments,
       .environment = CrashPointsEnvironment({"CRASH_POINT=after:" + std::to_string(point), "CRASH_SIGNAL=STOP"}),
       .output = temp / "output",
       .errors = temp / "errors"});
  ASSERT_GT(run, 0);
  ASSERT_TRUE(WaitUntilStopped(run));
  meanwhile(folder);
  ::kill(run, SIGCONT);
  EXPECT_EQ(WaitForProgram(run), 0);
  EXPECT_PRED1(IsFailureReport, ReadFile(temp / "errors"));
}

// The undo of a parking, or of a put-in-use, moves the file back to the
// very folder it came from, even when the folder named on the way has been
// swapped for a link to another one, where a planted file waits.
TEST(HostileFolderTest, UndoReturnsToTheSameFolderWhenOneOnTheWayIsSwapped) {
  auto swapExtra = [](const fs::path& game) {
    fs::rename(game / "extra", game / "extra-moved");
    fs::create_directory(game / "decoy");
    WriteFile(game / "decoy/out.lgr", "planted");
    WriteFile(game / "decoy/snow.lgr", "planted");
    fs::create_symlink("decoy", game / "extra");
  };
  {
    SCOPED_TRACE("the outgoing skin parked outside the skin folder, the chosen one gone");
    ScopedTempDir temp;
    StopAfter(
        temp.path(), Game({{"extra/keep", ""}, {"Lgr/ActLgr.xdt", "../extra/out.lgr\r\n"}}), {"night"},
        [](const TracedCall& call) { return call.call == "renameat2" && call.second == "out.lgr" && call.result == 0; },
        [&](const fs::path& game) {
          swapExtra(game);
          fs::remove(game / "Lgr/night.lgr");  // the put-in-use fails, and the parking is undone
        });
    const fs::path game = temp.path() / "game";
    EXPECT_EQ(ReadFile(game / "Lgr/default.lgr"), "stock skin");
    EXPECT_EQ(ReadFile(game / "decoy/out.lgr"), "planted");
    EXPECT_EQ(NamesIn(game / "extra-moved"), std::set<std::string>({"keep"}));
  }
  {
    SCOPED_TRACE("a skin from outside put in use, the record then unwritable");
    ScopedTempDir temp;
    StopAfter(
        temp.path(), Game({{"extra/snow.lgr", "snow skin"}}), {"../extra/snow.lgr"},
        [](const TracedCall& call) {
          return call.call == "renameat2" && call.first == "snow.lgr" && call.second == "default.lgr" &&
                 call.result == 0;
        },
        [&](const fs::path& game) {
          swapExtra(game);
          // Not even root may write a folder as a file.
          fs::remove(game / "Lgr/ActLgr.xdt");
          fs::create_directory(game / "Lgr/ActLgr.xdt");
        });
    const fs::path game = temp.path() / "game";
    EXPECT_EQ(ReadFile(game / "extra-moved/snow.lgr"), "snow skin");
    EXPECT_EQ(ReadFile(game / "decoy/snow.lgr"), "planted");
    EXPECT_EQ(ReadFile(game / "Lgr/default.lgr"), "stock skin");
  }
  {
    SCOPED_TRACE("a skin from outside put in use, the record then kept from being set aside");
    ScopedTempDir temp;
    StopAfter(
        temp.path(), Game({{"extra/snow.lgr", "snow skin"}}), {"../extra/snow.lgr"},
        [](const TracedCall& call) {
          return call.call == "renameat2" && call.first == "snow.lgr" && call.second == "default.lgr" &&
                 call.result == 0;
        },
        [&](const fs::path& game) {
          swapExtra(game);
          // A rename never replaces a folder that holds something.
          fs::create_directory(game / "Lgr/.ruxo-skins.old");
          WriteFile(game / "Lgr/.ruxo-skins.old/kept", "");
        });
    const fs::path game = temp.path() / "game";
    EXPECT_EQ(ReadFile(game / "extra-moved/snow.lgr"), "snow skin");
    EXPECT_EQ(ReadFile(game / "decoy/snow.lgr"), "planted");
    EXPECT_EQ(ReadFile(game / "Lgr/default.lgr"), "stock skin");
    EXPECT_EQ(ReadFile(game / "Lgr/ActLgr.xdt"), "default.xlgr\r\n");
    EXPECT_FALSE(fs::exists(game / "Lgr/.ruxo-skins.new"));
  }
}

// A game folder deeper than the longest path the system takes: the run
// goes back to its start folder by the handle it took, not by the path.
TEST(HostileFolderTest, StartFolderDeeperThanThePathLimit) {
  ScopedTempDir temp;
  const int back = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(back, 0);
  ASSERT_EQ(::chdir(temp.path().c_str()), 0);
  const std::string step(200, 'd');
  size_t depth = temp.path().string().size();
  while (depth <= 4096 + 200) {
    ASSERT_EQ(::mkdir(step.c_str(), 0755), 0);
    ASSERT_EQ(::chdir(step.c_str()), 0);
    depth += step.size() + 1;
  }
  MakeEntries(".", StockGame());
  RunResult result = RunSwitcher({}, {"night"});
  const std::string inUse = ReadFile("Lgr/default.lgr");
  ASSERT_EQ(::fchdir(back), 0);
  ::close(back);
  // rm -rf works relative to each folder, as fs::remove_all does not.
  ASSERT_EQ(std::system(("rm -rf '" + temp.path().string() + "/" + step + "'").c_str()), 0);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(inUse, "night skin");
}

}  // namespace
