// What a name can do to the player's console on Windows: a name with a
// bidirectional control is left out of the list and shown escaped in the
// cause line; other names outside ASCII are shown as they are. The suite
// runs under 1252, and this test again under 932 (tests/windows.cmake).

#include <gtest/gtest.h>
#include <windows.h>

#include "switch_cases.h"
#include "test_support_windows.h"

namespace {

const std::string kOverride = "a\xe2\x80\xae\xd0\xbd\xd0\xbe\xd1\x87\xd1\x8c";  // "a", U+202E, "ночь"
const std::string kNight = "\xd0\xbd\xd0\xbe\xd1\x87\xd1\x8c";                    // "ночь"

TEST(ShownNamesWindowsTest, NamesWithControlsAreLeftOutAndShownEscaped) {
  const UINT codePage = CodePageOfTheRun();
  if (codePage != 1252 && codePage != 1251 && codePage != 932)
    GTEST_SKIP() << "the cases are written for code pages 1252, 1251 and 932, not " << codePage;
  const Snapshot game = Game({{"Lgr/" + kOverride + ".lgr", "override skin"}, {"Lgr/" + kNight + ".lgr", "ночь"}});
  {
    SCOPED_TRACE("--list");
    ScopedTempDir folder;
    MakeEntries(folder.path(), game);
    RunResult result = RunSwitcher({.workingDirectory = folder.path()}, {"--list"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "default\nnight\nrain\n" + kNight + "\n");
  }
  // Code page 932 holds "ночь" but not U+202E, and refuses the name that
  // holds it: the cause line quotes it escaped. (Under a code page of one
  // byte a character the record holds both names in UTF-8.)
  if (codePage != 932) return;
  ScopedTempDir folder;
  MakeEntries(folder.path(), game);
  RunResult result = RunSwitcher({.workingDirectory = folder.path()}, {kOverride});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, std::string(kNotice) +
                               "ruxo-skins: Lgr/ActLgr.xdt: cannot record the chosen skin's name: the name cannot "
                               "be written in code page 932: a\\u202e" + kNight + ".lgr\n");
  EXPECT_EQ(TakeSnapshot(folder.path()), game);
}

}  // namespace
