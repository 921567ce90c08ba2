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
      {"after \"--\" a word like an option is a name, here of no skin", NightInUse(), {"--", "--bogus"},
       Game({})},
      {"\"-C\" after the skin's name is ignored", skins, {"night", "-C", "missing"}, inUse("night.lgr")},
  };
  for (const SwitchCase& c : cases) RunCase(c);
}

// A word that reads as an option and names no skin is a usage error: the
// stock skin does not come back, nothing changes, status 2.
TEST(OptionsTest, UnknownOptionsChangeNothing) {
  const struct {
    const char* what;
    Snapshot game;
    std::vector<std::string> arguments;
    std::string line;  // the line before the usage
  } cases[] = {
      {"--bogus", NightInUse(), {"--bogus"}, "ruxo-skins: unknown option\n"},
      {"an option in another case", NightInUse(), {"--List"}, "ruxo-skins: unknown option\n"},
      {"-x without -x.lgr", NightInUse(), {"-x", "night"}, "ruxo-skins: unknown option\n"},
      {"after an empty argument", NightInUse(), {"", "--help=x"}, "ruxo-skins: unknown option\n"},
      {"a joined -C", NightInUse(), {"-C.."}, "ruxo-skins: unknown option\n"},
      {"no skin folder either", Snapshot{{"game.txt", "not a game"}}, {"--bogus"}, "ruxo-skins: unknown option\n"},
      {"-C without its folder", NightInUse(), {"-C"}, "ruxo-skins: option -C needs a folder\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir folder;
    MakeEntries(folder.path(), c.game);
    RunResult result = RunSwitcher({.workingDirectory = folder.path()}, c.arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output, "");
    EXPECT_TRUE(result.errors.starts_with(c.line + "Usage: ruxo-skins [-C DIR]")) << result.errors;
    EXPECT_EQ(TakeSnapshot(folder.path()), c.game);
  }
}

// "-C DIR" and "--directory=DIR" first: the run works in DIR, as if started
// there, relative to the folder it was started in.
TEST(OptionsTest, DirectoryOptionNamesTheGameFolder) {
  const Snapshot game = Game({{"Lgr/Rain2.lgr", "rain 2"}});
  const Snapshot switched = Changed(game, {{"Lgr/night.lgr", kGone},
                                           {"Lgr/default.lgr", "night skin"},
                                           {"Lgr/default.xlgr", "stock skin"},
                                           {"Lgr/ActLgr.xdt", "night.lgr\r\n"}});
  const Snapshot elsewhere = {{"elsewhere/Lgr/night.lgr", "another game's skin"}};
  // Stands for the game folder's absolute path, which each row's folder gives.
  const std::string absolute = "<absolute game folder>";
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    Snapshot after;       // the game folder after; empty: as before
    std::string output;
    std::string errors;   // its start, when not empty
    int status;
  } cases[] = {
      {"-C DIR, then the skin", {"-C", "game", "night"}, switched, "", "", 0},
      {"--directory=DIR", {"--directory=game", "night"}, switched, "", "", 0},
      {"an absolute DIR", {"-C", absolute, "night"}, switched, "", "", 0},
      {"each DIR from the one before", {"-C", "elsewhere", "-C", "../game", "", "night"}, switched, "", "", 0},
      {"before \"--\"", {"-C", "game", "--", "night"}, switched, "", "", 0},
      {"with --list", {"-C", "game", "--list"}, {}, "default\nnight\nrain\nRain2\n", "", 0},
      {"a word like an option, in DIR's skins", {"-C", "game", "--bogus"}, {}, "", "ruxo-skins: unknown option\n", 2},
      {"a DIR that cannot be entered", {"-C", "missing", "night"}, {},
       "", std::string(kNotice) + "ruxo-skins: missing: cannot enter the game's folder: ", 0},
      {"an empty DIR", {"-C", "", "night"}, {}, "",
       std::string(kNotice) + "ruxo-skins: \"\": cannot enter the game's folder: ", 0},
      {"a DIR that cannot be entered, with --list", {"--directory=missing", "--list"}, {}, "",
       "ruxo-skins: missing: cannot enter the game's folder: ", 1},
      {"a DIR without Lgr", {"-C", "elsewhere/Lgr", "night"}, {},
       "", std::string(kNotice) + "ruxo-skins: Lgr: cannot enter the skin folder: ", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir folder;
    Snapshot before = elsewhere;
    for (const auto& [name, content] : game) before["game/" + name] = content;
    MakeEntries(folder.path(), before);
    std::vector<std::string> arguments = c.arguments;
    for (std::string& argument : arguments)
      if (argument == absolute) argument = Utf8FromPath(folder.path() / "game");
    RunResult result = RunSwitcher({.workingDirectory = folder.path()}, arguments);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.output, c.output);
    EXPECT_TRUE(result.errors.starts_with(c.errors)) << result.errors;
    if (c.errors.empty()) {
      EXPECT_EQ(result.errors, "");
    }
    Snapshot after = elsewhere;
    for (const auto& [name, content] : c.after.empty() ? game : c.after) after["game/" + name] = content;
    EXPECT_EQ(TakeSnapshot(folder.path()), after);
  }
}

}  // namespace
