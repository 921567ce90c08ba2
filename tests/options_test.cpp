// The options for scripts and launchers, on the real program: what each
// prints, that none changes anything, and that every other word is a skin.

#include <gtest/gtest.h>

#include "switch_cases.h"

namespace {

TEST(OptionsTest, ListVersionAndHelp) {
  const Snapshot game = Game({{"Lgr/Skin10.lgr", "10"},
                              {"Lgr/skin9.lgr", "9"},
                              {"Lgr/readme", "bare"},
                              {"Lgr/night.old.lgr", "old"},
                              {"Lgr/.hidden.lgr", "hidden"},
                              {"Lgr/folder.lgr/inside.lgr", "inside"},
                              {"Lgr/-x.lgr", "dash"}});
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    std::string output;  // empty: starts with "Usage: ruxo-skins"
  } cases[] = {
      {"--list", {"--list"}, "default\n-x\n./readme\nnight\nnight.old.lgr\nrain\nskin9\nSkin10\n"},
      {"--list after an empty argument", {"", "--list", "night"},
       "default\n-x\n./readme\nnight\nnight.old.lgr\nrain\nskin9\nSkin10\n"},
      {"--version", {"--version"}, "ruxo-skins " RUXO_VERSION "\n"},
      {"--help", {"--help"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir folder;
    MakeEntries(folder.path(), game);
    RunResult result = RunSwitcher({.workingDirectory = folder.path()}, c.arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    if (c.output.empty()) {
      EXPECT_TRUE(result.output.starts_with("Usage: ruxo-skins")) << result.output;
      EXPECT_NE(result.output.find("--list"), std::string::npos);
    } else {
      EXPECT_EQ(result.output, c.output);
    }
    EXPECT_EQ(TakeSnapshot(folder.path()), game);
  }
}

TEST(OptionsTest, ListWithoutASkinFolderSaysWhyInOneLine) {
  for (const Snapshot& game : {Snapshot{}, Snapshot{{"Lgr", "a file"}}}) {
    SCOPED_TRACE(game.empty() ? "no Lgr" : "Lgr is a file");
    ScopedTempDir folder;
    MakeEntries(folder.path(), game);
    RunResult result = RunSwitcher({.workingDirectory = folder.path()}, {"--list"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "");
    EXPECT_TRUE(result.errors.starts_with("ruxo-skins: cannot list the skins: ")) << result.errors;
    EXPECT_NE(result.errors.find("Lgr"), std::string::npos) << result.errors;
    EXPECT_EQ(result.errors.find('\n'), result.errors.size() - 1) << result.errors;
    EXPECT_EQ(TakeSnapshot(folder.path()), game);
  }
}

// Only the exact words, and only first: anything else names a skin.
TEST(OptionsTest, OtherWordsNameSkins) {
  const Snapshot skins = Game({{"Lgr/--list.lgr", "list skin"}, {"Lgr/-x.lgr", "dash skin"}});
  auto inUse = [&](const std::string& file) {
    return Changed(skins, {{"Lgr/" + file, kGone},
                           {"Lgr/default.lgr", skins.at("Lgr/" + file)},
                           {"Lgr/default.xlgr", "stock skin"},
                           {"Lgr/ActLgr.xdt", file + "\r\n"}});
  };
  const SwitchCase cases[] = {
      {"\"--\" ends the options", skins, {"--", "--list"}, inUse("--list.lgr")},
      {"a skin named \"-x\"", skins, {"-x"}, inUse("-x.lgr")},
      {"an option after the skin's name is ignored", skins, {"night", "--list"}, inUse("night.lgr")},
      {"an empty argument, then \"--\"", skins, {"", "--", "night"}, inUse("night.lgr")},
  };
  for (const SwitchCase& c : cases) RunCase(c);
}

}  // namespace
