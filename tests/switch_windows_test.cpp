// Switches whose meaning rests on Windows: names that fold case, the record
// in the ANSI code page, the record's attributes, and the program's own file
// name.

#include <gtest/gtest.h>
#include <windows.h>

#include "switch_cases.h"

namespace {

const std::string kEte = "\xc3\xa9t\xc3\xa9";  // "été" in UTF-8

TEST(SwitchWindowsTest, NamesFoldCase) {
  const SwitchCase cases[] = {
      {"a name in another case finds the skin and is recorded as given", StockGame(), {"NIGHT"},
       Game({{"Lgr/night.lgr", kGone},
             {"Lgr/default.lgr", "night skin"},
             {"Lgr/default.xlgr", "stock skin"},
             {"Lgr/ActLgr.xdt", "NIGHT.lgr\r\n"}})},
      // "DEFAULT.LGR" is not the fixed name, so it is not read as the stock
      // skin; once the stock skin is parked that name no longer exists.
      {"the fixed name in another case changes nothing", NightInUse(), {"DEFAULT.LGR"}, {}},
      // The record's own name exists, as "default.lgr" itself, so the skin
      // in use is parked as "unknown.lgr".
      {"a record naming \"default.lgr\" in another case parks as \"unknown.lgr\"",
       Game({{"Lgr/ActLgr.xdt", "Default.LGR\r\n"}}), {"night"},
       Game({{"Lgr/unknown.lgr", "stock skin"},
             {"Lgr/default.lgr", "night skin"},
             {"Lgr/night.lgr", kGone},
             {"Lgr/ActLgr.xdt", "night.lgr\r\n"}})},
  };
  for (const SwitchCase& c : cases) RunCase(c);
}

TEST(SwitchWindowsTest, RecordHoldsTheNameInTheAnsiCodePage) {
  if (::GetACP() != 1252) GTEST_SKIP() << "the cases are written for code page 1252";
  ScopedTempDir game;
  MakeEntries(game.path(), Game({{"Lgr/" + kEte + ".lgr", "ete skin"}}));
  RunResult in = RunSwitcher({.workingDirectory = game.path()}, {kEte});
  EXPECT_EQ(in.errors, "");
  EXPECT_EQ(TakeSnapshot(game.path()), Game({{"Lgr/default.lgr", "ete skin"},
                                             {"Lgr/default.xlgr", "stock skin"},
                                             {"Lgr/ActLgr.xdt", "\xe9t\xe9.lgr\r\n"}}));
  // The record read back in the code page gives the skin its own name again.
  RunResult out = RunSwitcher({.workingDirectory = game.path()}, {"night"});
  EXPECT_EQ(out.errors, "");
  EXPECT_EQ(TakeSnapshot(game.path()), NightInUse({{"Lgr/" + kEte + ".lgr", "ete skin"}}));

  // A name the code page cannot hold could not be given back by a later run:
  // the switch fails before any file moves.
  const SwitchCase refused[] = {
      {"Cyrillic", Game({{"Lgr/\xd0\xbd\xd0\xbe\xd1\x87\xd1\x8c.lgr", "night skin"}}),
       {"\xd0\xbd\xd0\xbe\xd1\x87\xd1\x8c"}, {}},
      {"a letter with only a best-fit look-alike", Game({{"Lgr/\xc4\x81.lgr", "a skin"}}), {"\xc4\x81"}, {}},
      {"an emoji", Game({{"Lgr/\xf0\x9f\x98\x80.lgr", "smile"}}), {"\xf0\x9f\x98\x80"}, {}},
  };
  for (const SwitchCase& c : refused) RunCase(c);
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
