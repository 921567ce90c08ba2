// What a name can do to the player's terminal: names and records that hold
// each kind of character, through every line the program prints, under a
// UTF-8 and an 8-bit locale; and the limits the system may set on a run.
// Every case runs the real program.

#include <gtest/gtest.h>

#include "shown_names.h"
#include "switch_cases.h"

namespace {

// A record naming a skin whose own name is taken, with "unknown.lgr" taken
// too: the run stops, and its cause line quotes the record's name.
TEST(ShownNamesTest, CauseLineShowsTheRecordsNameEscaped) {
  for (const TestLocale& locale : TestLocales()) {
    for (const ShownName& kind : NamesOfEachKind()) {
      SCOPED_TRACE(std::string(locale.what) + ", " + kind.what);
      ScopedTempDir game;
      const Snapshot before = NightInUse({{"Lgr/ActLgr.xdt", kind.name + ".lgr\r\n"},
                                          {"Lgr/" + kind.name + ".lgr", "planted"},
                                          {"Lgr/unknown.lgr", "parked skin"}});
      MakeEntries(game.path(), before);
      RunResult result = RunSwitcher({.workingDirectory = game.path(), .environment = locale.environment}, {"rain"});
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.errors, std::string(kNotice) +
                                   "ruxo-skins: Lgr/default.lgr: cannot park the skin in use: both its own name \"" +
                                   locale.Shown(kind) + ".lgr\" and \"unknown.lgr\" are taken\n");
      EXPECT_EQ(TakeSnapshot(game.path()), before);
    }
  }
}

// "--list" prints the names it lists as their own bytes, for scripts, and
// leaves out every name with a control character, whatever the locale.
TEST(ShownNamesTest, ListPrintsBytesAndLeavesOutControls) {
  Snapshot game = StockGame();
  std::string expected = "default\n";
  for (const ShownName& kind : NamesOfEachKind()) {
    game["Lgr/" + kind.name + ".lgr"] = kind.what;
    if (kind.listed) expected += kind.name + "\n";
  }
  expected += "night\nrain\n";
  for (const TestLocale& locale : TestLocales()) {
    SCOPED_TRACE(locale.what);
    ScopedTempDir folder;
    MakeEntries(folder.path(), game);
    RunResult result = RunSwitcher({.workingDirectory = folder.path(), .environment = locale.environment}, {"--list"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.output, expected);
  }
}

// The notice's terminal form names the program by its file's name.
TEST(ShownNamesTest, NoticeShowsTheProgramsNameEscaped) {
  for (const TestLocale& locale : TestLocales()) {
    SCOPED_TRACE(locale.what);
    ScopedTempDir folder;
    const fs::path program = folder.path() / "ruxo\x1b[2Jskins\xe9";
    fs::copy_file(SwitcherBinary(), program);
    fs::permissions(program, fs::perms::owner_all);
    RunResult result = RunSwitcher({.workingDirectory = folder.path(), .environment = locale.environment,
                                    .program = program},
                                   {"night"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "ruxo\\x1b[2jskins\\xe9: There was a problem changing the LRGs!\n"
                             "ruxo-skins: Lgr: cannot enter the skin folder: No such file or directory\n");
  }
}

// Under a limit on the size of the files it writes (ulimit -f), the record's
// write fails, also part-way through its line: the run undoes the switch,
// as for a full disk, and is not killed with the chosen skin in use.
TEST(ShownNamesTest, FileSizeLimitUndoesTheSwitch) {
  const struct {
    const char* what;
    const char* limit;  // bytes
    bool switched;
  } limits[] = {
      {"no byte may be written", "0", false},
      {"five of the line's ten bytes", "5", false},
      {"nine, all but the line feed", "9", false},
      {"room for the line", "10", true},
  };
  for (const auto& l : limits) {
    SCOPED_TRACE(l.what);
    ScopedTempDir game;
    MakeEntries(game.path(), NightInUse());
    RunResult result = RunSwitcher({.workingDirectory = game.path(), .program = "/usr/bin/prlimit"},
                                   {std::string("--fsize=") + l.limit, "--", SwitcherBinary().string(), "rain"});
    EXPECT_EQ(result.status, 0);
    if (l.switched) {
      EXPECT_EQ(result.errors, "");
      EXPECT_EQ(ReadFile(game.path() / "Lgr/ActLgr.xdt"), "rain.lgr\r\n");
    } else {
      EXPECT_EQ(result.errors,
                std::string(kNotice) + "ruxo-skins: Lgr/ActLgr.xdt: cannot write the record: File too large\n");
      EXPECT_EQ(TakeSnapshot(game.path()), NightInUse());
    }
  }
}

}  // namespace
