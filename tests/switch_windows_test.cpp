// Switches whose meaning rests on Windows: names that fold case, the record
// under the ANSI code page, the record's attributes, and the program's own file
// name.

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>

#include "switch_cases.h"
#include "test_support_windows.h"

namespace {

const std::string kEte = "\xc3\xa9t\xc3\xa9";  // "été" in UTF-8

// Every folder on Windows folds case, and Win32 drops the dots and blanks
// that end a name: a spelling that opens the file of a fixed name is that
// name.
TEST(SwitchWindowsTest, FixedNamesInAnyCaseAreTheFixedNames) {
  const Snapshot parked = Game({{"Lgr/unknown.lgr", "stock skin"},
                                {"Lgr/default.lgr", "night skin"},
                                {"Lgr/night.lgr", kGone},
                                {"Lgr/ActLgr.xdt", "night.lgr\r\n"}});
  const SwitchCase cases[] = {
      {"a skin's name in another case finds the skin and is recorded as given", StockGame(), {"NIGHT"},
       Game({{"Lgr/night.lgr", kGone},
             {"Lgr/default.lgr", "night skin"},
             {"Lgr/default.xlgr", "stock skin"},
             {"Lgr/ActLgr.xdt", "NIGHT.lgr\r\n"}})},
      {"\"DEFAULT.LGR\" brings the stock skin back", NightInUse(), {"DEFAULT.LGR"}, StockGame()},
      {"\"Default\" brings the stock skin back", NightInUse(), {"Default"}, StockGame()},
      {"\"default.lgr.\" brings the stock skin back", NightInUse(), {"default.lgr."}, StockGame()},
      {"\"DEFAULT.XLGR\" brings the stock skin back", NightInUse(), {"DEFAULT.XLGR"}, StockGame()},
      {"\"Unknown\" chooses \"unknown.lgr\" and records it so",
       Game({{"Lgr/unknown.lgr", "parked skin"}}), {"Unknown"},
       Game({{"Lgr/default.lgr", "parked skin"},
             {"Lgr/default.xlgr", "stock skin"},
             {"Lgr/ActLgr.xdt", "unknown.lgr\r\n"}})},
      {"the record in another case is no skin", NightInUse(), {"actlgr.XDT"}, StockGame()},
      {"the record with a final dot is no skin", NightInUse(), {"ActLgr.xdt."}, StockGame()},
      // A file under that name that no run could have begun (two lines) is
      // never taken for a torn new line, nor removed: the run cannot write
      // its own and stops.
      {"the record's new line in another case is no skin, and a file under it stays",
       NightInUse({{"Lgr/.ruxo-skins.new", "a player's\r\nfile\r\n"}}), {".RUXO-SKINS.NEW"}, {}},
      {"the record's new line is no skin", NightInUse(), {".ruxo-skins.NEW"}, StockGame()},
      {"a placeholder's name in another case is no skin", NightInUse({{"Lgr/.ruxo-skins.hold1", "a player's file"}}),
       {".Ruxo-Skins.Hold1"}, Game({{"Lgr/.ruxo-skins.hold1", "a player's file"}})},
      // The record's own name is taken, as "default.lgr" itself, but that
      // is the fixed name: the stock skin goes back as "default.xlgr".
      {"a record naming \"default.lgr\" in another case names the stock skin",
       Game({{"Lgr/ActLgr.xdt", "Default.LGR\r\n"}}), {"night"}, NightInUse()},
      // A recorded name that is one of the program's own files is one no
      // skin may be parked under.
      {"a record naming the record in another case parks as \"unknown.lgr\"",
       Game({{"Lgr/ActLgr.xdt", "ACTLGR.XDT\r\n"}}), {"night"}, parked},
      {"a record naming the record with a final blank parks as \"unknown.lgr\"",
       Game({{"Lgr/ActLgr.xdt", "ActLgr.xdt \r\n"}}), {"night"}, parked},
      {"a record naming the new line in another case parks as \"unknown.lgr\"",
       Game({{"Lgr/ActLgr.xdt", ".Ruxo-Skins.New\r\n"}}), {"night"}, parked},
      {"a record naming the set-aside record parks as \"unknown.lgr\"",
       Game({{"Lgr/ActLgr.xdt", ".ruxo-skins.old\r\n"}}), {"night"}, parked},
      {"a record naming the intent note in another case parks as \"unknown.lgr\"",
       Game({{"Lgr/ActLgr.xdt", ".RUXO-SKINS.NOTE\r\n"}}), {"night"}, parked},
      {"a record naming a placeholder parks as \"unknown.lgr\"",
       Game({{"Lgr/ActLgr.xdt", ".ruxo-skins.HOLD2\r\n"}}), {"night"}, parked},
  };
  for (const SwitchCase& c : cases) RunCase(c);
}

// Under a code page of one byte a character the record holds a name outside
// ASCII in UTF-8, as the Linux build does; under one of two bytes, in the
// code page, and a name it cannot hold, which a later run could not give
// back, is refused before any file moves. Each build reads the record back
// and gives the skin its own name again. The suite runs under 1252, and this
// test again under 1251 and 932 (tests/windows.cmake).
TEST(SwitchWindowsTest, RecordHoldsNamesTheBuildsReadBack) {
  const UINT codePage = CodePageOfTheRun();
  const std::string zima = "\xd0\xb7\xd0\xb8\xd0\xbc\xd0\xb0";  // "зима"
  const struct {
    UINT codePage;
    std::string name;
    std::optional<std::string> record;  // nothing: refused
  } cases[] = {
      {1252, kEte, kEte},  // UTF-8, though 1252 holds it
      {1252, zima, zima},
      {1252, "\xc4\x81", "\xc4\x81"},  // "ā", whose best fit is a plain "a"
      {1252, "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},  // an emoji
      {1251, zima, zima},  // UTF-8, though 1251 holds it
      {1251, kEte, kEte},
      {932, "\xe9\x9b\xaa", "\x90\xe1"},  // "雪"
      {932, zima, "\x84\x78\x84\x79\x84\x7d\x84\x70"},
      {932, kEte, std::nullopt},
      {932, "\xc4\x81", std::nullopt},
      {932, "\xf0\x9f\x98\x80", std::nullopt},
  };
  bool any = false;
  for (const auto& c : cases) {
    if (c.codePage != codePage) continue;
    any = true;
    SCOPED_TRACE(c.name);
    const Snapshot named = Game({{"Lgr/" + c.name + ".lgr", "named skin"}});
    if (!c.record) {
      RunCase({"a name the code page cannot hold", named, {c.name}, {}});
      continue;
    }
    ScopedTempDir game;
    MakeEntries(game.path(), named);
    RunResult in = RunSwitcher({.workingDirectory = game.path()}, {c.name});
    EXPECT_EQ(in.errors, "");
    EXPECT_EQ(TakeSnapshot(game.path()), Game({{"Lgr/default.lgr", "named skin"},
                                               {"Lgr/default.xlgr", "stock skin"},
                                               {"Lgr/ActLgr.xdt", *c.record + ".lgr\r\n"}}));
    RunResult out = RunSwitcher({.workingDirectory = game.path()}, {"night"});
    EXPECT_EQ(out.errors, "");
    EXPECT_EQ(TakeSnapshot(game.path()), NightInUse({{"Lgr/" + c.name + ".lgr", "named skin"}}));
  }
  if (!any) GTEST_SKIP() << "the cases are written for code pages 1252, 1251 and 932, not " << codePage;
}

TEST(SwitchWindowsTest, RecordKeepsItsAttributes) {
  ScopedTempDir game;
  MakeEntries(game.path(), StockGame());
  const fs::path record = game.path() / "Lgr/ActLgr.xdt";
  const DWORD attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
  ASSERT_TRUE(::SetFileAttributesW(record.c_str(), attributes));
  RunResult result = RunSwitcher({.workingDirectory = game.path()}, {"night"});
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(TakeSnapshot(game.path()), NightInUse());
  EXPECT_EQ(::GetFileAttributesW(record.c_str()), attributes);
}

// The title in the notice comes from the file name the program was given.
TEST(SwitchWindowsTest, NoticeTitleComesFromTheExecutable) {
  ScopedTempDir place;
  fs::copy_file(SwitcherBinary(), place.path() / "Ruxo-SKINS.v2.exe");
  RunResult result = RunSwitcher({.workingDirectory = place.path(), .program = place.path() / "Ruxo-SKINS.v2.exe"},
                                 {"x"});
  EXPECT_EQ(result.status, 0);
  // The cause line after it is the program's own, whatever the file is called.
  EXPECT_EQ(result.errors.rfind("Ruxo-skins: There was a problem changing the LRGs!\n"
                                "ruxo-skins: Lgr: cannot enter the skin folder: ",
                                0),
            0u)
      << testing::PrintToString(result.errors);
}

}  // namespace
