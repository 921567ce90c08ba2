// What a name can do to the player's console on Windows: a name with a
// bidirectional control is left out of the list and shown escaped in the
// cause line; other names outside ASCII are shown as they are.

#include <gtest/gtest.h>
#include <windows.h>

#include "switch_cases.h"

namespace {

const std::string kOverride = "a\xe2\x80\xae\xd0\xbd\xd0\xbe\xd1\x87\xd1\x8c";  // "a", U+202E, "ночь"
const std::string kNight = "\xd0\xbd\xd0\xbe\xd1\x87\xd1\x8c";                    // "ночь"

TEST(ShownNamesWindowsTest, NamesWithControlsAreLeftOutAndShownEscaped) {
  if (::GetACP() != 1252) GTEST_SKIP() << "the cases are written for code page 1252";
  const Snapshot game = Game({{"Lgr/" + kOverride + ".lgr", "override skin"}, {"Lgr/" + kNight + ".lgr", "ночь"}});
  {
    SCOPED_TRACE("--list");
    ScopedTempDir folder;
    MakeEntries(folder.path(), game);
    RunResult result = RunSwitcher({.workingDirectory = folder.path()}, {"--list"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "default\nnight\nrain\n" + kNight + "\n");
  }
  // Neither name can be written in the code page: the cause line quotes it.
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {kOverride, "a\\u202e" + kNight},
      {kNight, kNight},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    ScopedTempDir folder;
    MakeEntries(folder.path(), game);
    RunResult result = RunSwitcher({.workingDirectory = folder.path()}, {c.name});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, std::string(kNotice) +
                                 "ruxo-skins: Lgr/ActLgr.xdt: cannot record the chosen skin's name: the name cannot "
                                 "be written in code page 1252: " + c.shown + ".lgr\n");
    EXPECT_EQ(TakeSnapshot(folder.path()), game);
  }
}

}  // namespace
