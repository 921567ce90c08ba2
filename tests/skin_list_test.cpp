// The list of skins: the naming rules as a table of file names in and names
// out, the order, the prompt's bound, and the listing of a real folder.

#include <gtest/gtest.h>

#include <algorithm>

#include "app/options.h"
#include "app/program.h"
#include "switch/skin_list.h"
#include "switch/switch_failure.h"
#include "test_support.h"

namespace {

using Names = std::vector<std::string>;

TEST(SkinListTest, NamesThatSelectEachFile) {
  const struct {
    const char* file;
    std::optional<std::string> name;  // nothing: not listed
  } cases[] = {
      {"night.lgr", "night"},
      {"Night.lgr", "Night"},  // not the fixed name, in any case
      {"Default.lgr", "Default"},
      {"NIGHT.LGR", "NIGHT.LGR"},  // the suffix is added in lower case only
      {"night.old.lgr", "night.old.lgr"},
      {"night.old", "night.old"},
      {"notes.txt", "notes.txt"},
      {"readme", "./readme"},  // bare, it would get ".lgr" added
      {"my skin.lgr", "my skin"},
      {"unknown.lgr", "unknown"},
      {"-x.lgr", "-x"},  // only the exact option words read as options
      {"--list.lgr", "--list.lgr"},
      {"--help.lgr", "--help.lgr"},
      {"--version.lgr", "--version.lgr"},
      {"--.lgr", "--.lgr"},
      {"-C.lgr", "-C.lgr"},  // "-C" would name the game's folder
      {"--directory=x.lgr", "--directory=x.lgr"},
      {"--lists.lgr", "--lists"},
      {"\xc3\xa9t\xc3\xa9.lgr", "\xc3\xa9t\xc3\xa9"},
      {"\xff.lgr", "\xff"},  // bytes that are no UTF-8 are kept
      {"default.lgr", std::nullopt},
      {"default.xlgr", std::nullopt},
      {"ActLgr.xdt", std::nullopt},
      {".ruxo-skins.new", std::nullopt},  // the program's own files
      {".ruxo-skins.note", std::nullopt},
      // An old version's temporary files are a player's files now: the
      // hidden one stays out as any hidden file does.
      {"ActLgr.xdt.4242-0.tmp", "ActLgr.xdt.4242-0.tmp"},
      {".ActLgr.xdt-a1B2c3", std::nullopt},
      {".lgr", std::nullopt},
      {".hidden.lgr", std::nullopt},
      {"two\nlines.lgr", std::nullopt},
      {"tab\t.lgr", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(SkinNameOfFile(c.file, IsOptionWord), c.name);
  }
}

// The record and the program's own files are left out as the platform's
// folders compare names: on Windows in any case, where "ACTLGR.XDT" is the
// record itself.
TEST(SkinListTest, TheProgramsOwnFilesInAnotherCase) {
  const struct {
    const char* file;
    std::optional<std::string> name;
  } cases[] = {
#ifdef _WIN32
      {"ACTLGR.XDT", std::nullopt},
      {"actlgr.xdt", std::nullopt},
      {"ActLgr.xdt.", std::nullopt},
#else
      {"ACTLGR.XDT", "ACTLGR.XDT"},
      {"actlgr.xdt", "actlgr.xdt"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(SkinNameOfFile(c.file, IsOptionWord), c.name);
  }
}

TEST(SkinListTest, OrderAsAPersonExpects) {
  const Names files = {"skin10.lgr", "Rain.lgr", "skin2.lgr", "night.lgr", "skin02b.lgr", "skin1.lgr",
                       "default.lgr", "Night.lgr", "readme", "apple9.lgr", "apple10.lgr", "b.lgr", "A.lgr",
                       "99999999999999999999999.lgr", "100000000000000000000000.lgr", "skin002.lgr"};
  EXPECT_EQ(SkinListFromFiles(files, IsOptionWord).names,
            (Names{"default", "./readme", "99999999999999999999999", "100000000000000000000000", "A", "apple9",
                   "apple10", "b", "Night", "night", "Rain", "skin1", "skin002", "skin2", "skin02b", "skin10"}));
  EXPECT_FALSE(SkinListFromFiles(files, IsOptionWord).cut);
}

// Whatever the locale: a letter with a diacritic sorts by its base letter,
// never after "z" by its bytes.
TEST(SkinListTest, AccentedLettersSortByTheirBaseLetter) {
  const struct {
    const char* what;
    Names files;
    Names order;
  } cases[] = {
      {"capitals with accents among the plain letters",
       {"Zebra.lgr", "z\xc3\xa8" "bre.lgr", "\xc3\x85" "ngstr\xc3\xb6m.lgr", "\xc3\x89" "mile.lgr", "apple.lgr",
        "eagle.lgr", "fig.lgr"},
       {"default", "\xc3\x85" "ngstr\xc3\xb6m", "apple", "eagle", "\xc3\x89" "mile", "fig", "Zebra",
        "z\xc3\xa8" "bre"}},
      {"the base letter first, then as written", {"\xc3\xa9t\xc3\xa9.lgr", "ete.lgr", "Ete.lgr", "etf.lgr"},
       {"default", "Ete", "ete", "\xc3\xa9t\xc3\xa9", "etf"}},
      {"o with a stroke, sharp s, a ligature",
       {"\xc3\xb8l.lgr", "om.lgr", "ok.lgr", "ma\xc3\x9f" "e.lgr", "mat.lgr", "mar.lgr", "\xc5\x93uvre.lgr",
        "orange.lgr"},
       {"default", "mar", "ma\xc3\x9f" "e", "mat", "ok", "\xc3\xb8l", "om", "orange", "\xc5\x93uvre"}},
      {"Latin Extended-A", {"\xc5\xbd" "ena.lgr", "\xc5\x81" "\xc3\xb3" "d\xc5\xba.lgr", "luna.lgr", "zeta.lgr"},
       {"default", "\xc5\x81" "\xc3\xb3" "d\xc5\xba", "luna", "\xc5\xbd" "ena", "zeta"}},
      {"digits still by value", {"\xc3\xa9t\xc3\xa9" "10.lgr", "ete9.lgr", "\xc3\xa9t\xc3\xa9" "2.lgr"},
       {"default", "\xc3\xa9t\xc3\xa9" "2", "ete9", "\xc3\xa9t\xc3\xa9" "10"}},
      {"other characters after the letters, by their bytes",
       {"\xd0\xbd\xd0\xbe\xd1\x87\xd1\x8c.lgr", "\xe6\x97\xa5.lgr", "zz.lgr", "\xc3\x97.lgr"},
       {"default", "zz", "\xc3\x97", "\xd0\xbd\xd0\xbe\xd1\x87\xd1\x8c", "\xe6\x97\xa5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Names files = c.files;
    EXPECT_EQ(SkinListFromFiles(files, IsOptionWord).names, c.order);
    std::reverse(files.begin(), files.end());
    EXPECT_EQ(SkinListFromFiles(files, IsOptionWord).names, c.order);
  }
}

TEST(SkinListTest, OrderOfNamesThatDifferInOnePlace) {
  const std::string ones(47, '1');  // a run whose length reads as a digit's byte
  const struct {
    std::string first, second;
  } cases[] = {
      {"a/", "a0"},            // a digit sorts against other bytes by its own byte
      {"a9", "a:"},
      {"a", "a0"},             // a name before a longer one it begins
      {"a0", "a00"},           // equal values: by the exact bytes
      {"a01a", "a1b"},         // equal numbers, then the rest decides
      {"x" + ones, "x1" + ones},
      {"x" + ones, "x" + ones + "a"},
      {"[", "Z"},              // letters compare folded to lower case
      {"A", "a"},
      {"\xc3\xa9", "z"},      // a letter with a diacritic by its base letter
      {"z", "\xc3\x97"},      // other bytes beyond ASCII after the letters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first + " / " + c.second);
    EXPECT_TRUE(SkinNameBefore(c.first, c.second));
    EXPECT_FALSE(SkinNameBefore(c.second, c.first));
  }
}

TEST(SkinListTest, OrderIsStrictAndTotal) {
  const Names names = {"a", "A", "a1", "a01", "a001", "a2", "a10", "a.b", "a-b", "a~", "", "0", "00", "9", "10",
                       "\xff", "Z", "z1z", "z01z", "./x", "\xc3\xa9", "\xc3\x89", "e", "E", "\xc3\xa9" "1", "e01",
                       "\xc3", "\xc3\xa9\xc3", "\xc3\x97", "\xc5\xbf"};
  for (const std::string& a : names) {
    EXPECT_FALSE(SkinNameBefore(a, a)) << a;
    for (const std::string& b : names) {
      if (a == b) continue;
      SCOPED_TRACE(a + " / " + b);
      EXPECT_NE(SkinNameBefore(a, b), SkinNameBefore(b, a));
      for (const std::string& c : names)
        if (SkinNameBefore(a, b) && SkinNameBefore(b, c)) {
          EXPECT_TRUE(SkinNameBefore(a, c)) << c;
        }
    }
  }
}

TEST(SkinListTest, KeepsTheFirstSkinsInOrderUpToTheLimit) {
  Names files;
  for (int i = 100; i >= 1; --i) files.push_back("skin" + std::to_string(i) + ".lgr");
  for (size_t limit : {size_t{0}, size_t{1}, size_t{7}, size_t{50}, size_t{99}}) {
    SCOPED_TRACE(limit);
    SkinList list = SkinListFromFiles(files, IsOptionWord, limit);
    Names expected = {"default"};
    for (size_t i = 1; i <= limit; ++i) expected.push_back("skin" + std::to_string(i));
    EXPECT_EQ(list.names, expected);
    EXPECT_TRUE(list.cut);
  }
  EXPECT_FALSE(SkinListFromFiles(files, IsOptionWord, 100).cut);
  EXPECT_EQ(SkinListFromFiles({}, IsOptionWord).names, Names{"default"});
}

class SkinFolderTest : public testing::Test {
 protected:
  ScopedTempDir folder_;
};

TEST_F(SkinFolderTest, ListsTheFilesOfARealFolder) {
  MakeEntries(folder_.path(), {{"night.lgr", "n"},
                               {"rain.lgr", "r"},
                               {"default.lgr", "stock"},
                               {"ActLgr.xdt", "default.xlgr\r\n"},
                               {"folder.lgr/inside.lgr", "i"},
                               {"folder", "<folder>"},
                               {".hidden.lgr", "h"}});
  SkinList list = ListSkinNames(Utf8FromPath(folder_.path()), IsOptionWord);
  EXPECT_EQ(list.names, (Names{"default", "night", "rain"}));
  EXPECT_FALSE(list.cut);
}

TEST_F(SkinFolderTest, MissingFolderRaises) {
  EXPECT_THROW(ListSkinNames(Utf8FromPath(folder_.path() / "Lgr"), IsOptionWord), SwitchFailure);
  EXPECT_THROW(ListSkinNames(Utf8FromPath(folder_.path() / "file"), IsOptionWord), SwitchFailure);
}

TEST_F(SkinFolderTest, ALargeFolderIsListedWholeAndOfferedInPart) {
  // Written in reverse, so that the folder's own order is not the list's.
  // Names built up in steps: GCC 12 at -O3 warns falsely about one
  // concatenation.
  constexpr size_t kBound = 1000;
  const size_t count = 2 * kBound + 50;
  for (size_t i = count; i-- > 0;) {
    std::string name = "s";
    name += std::to_string(i);
    name += ".lgr";
    WriteFile(folder_.path() / name, "");
  }
  const struct {
    const char* what;
    size_t limit;
    size_t listed;
  } cases[] = {{"every skin", kAllSkins, count}, {"a bounded list", kBound, kBound}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SkinList list = ListSkinNames(Utf8FromPath(folder_.path()), IsOptionWord, c.limit);
    Names expected = {"default"};
    for (size_t i = 0; i < c.listed; ++i) {
      std::string name = "s";
      name += std::to_string(i);
      expected.push_back(name);
    }
    EXPECT_EQ(list.names, expected);
    EXPECT_EQ(list.cut, c.listed < count);
  }
}

TEST(CommandLineTest, OptionsOnlyAsTheFirstNonEmptyWord) {
  const struct {
    Names arguments;
    Command command;
    Names skinArguments;
    bool nameMayBeOption = false;
    Names gameFolders = {};
  } cases[] = {
      {{}, Command::kSwitch, {}},
      {{"night"}, Command::kSwitch, {"night"}},
      {{"--list"}, Command::kList, {}},
      {{"--help"}, Command::kHelp, {}},
      {{"--version"}, Command::kVersion, {}},
      {{"", "--list"}, Command::kList, {}},
      {{"--list", "night"}, Command::kList, {}},
      {{"night", "--list"}, Command::kSwitch, {"night", "--list"}},
      {{"--", "--list"}, Command::kSwitch, {"--list"}},
      {{"", "--", "", "night"}, Command::kSwitch, {"", "night"}},
      {{"--"}, Command::kSwitch, {}},
      {{"--", "--"}, Command::kSwitch, {"--"}},
      {{"--", "-x"}, Command::kSwitch, {"-x"}},
      {{"-x"}, Command::kSwitch, {"-x"}, true},
      {{"-h"}, Command::kSwitch, {"-h"}, true},
      {{"--LIST"}, Command::kSwitch, {"--LIST"}, true},
      {{"--list "}, Command::kSwitch, {"--list "}, true},
      {{"--list=x"}, Command::kSwitch, {"--list=x"}, true},
      {{"-"}, Command::kSwitch, {"-"}, true},
      {{"night", "-x"}, Command::kSwitch, {"night", "-x"}},
      // The game's folder first, as often as given; its folder whatever it holds.
      {{"-C", "games/ruxo", "night"}, Command::kSwitch, {"night"}, false, {"games/ruxo"}},
      {{"", "-C", "", "--list"}, Command::kList, {}, false, {""}},
      {{"-C", "--list", "--list"}, Command::kList, {}, false, {"--list"}},
      {{"--directory=a b", "-C", "c", "--", "-x"}, Command::kSwitch, {"-x"}, false, {"a b", "c"}},
      {{"--directory=", "-y"}, Command::kSwitch, {"-y"}, true, {""}},
      {{"-C", "d"}, Command::kSwitch, {}, false, {"d"}},
      {{"-C"}, Command::kUsageError, {}},
      {{"night", "-C", "d"}, Command::kSwitch, {"night", "-C", "d"}},
      {{"--directory", "d"}, Command::kSwitch, {"--directory", "d"}, true},
      {{"-Cd"}, Command::kSwitch, {"-Cd"}, true},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const std::string& argument : c.arguments) trace += "<" + argument + ">";
    SCOPED_TRACE(trace);
    CommandLine commandLine = ParseCommandLine(c.arguments);
    EXPECT_EQ(commandLine.command, c.command);
    EXPECT_EQ(commandLine.skinArguments, c.skinArguments);
    EXPECT_EQ(commandLine.nameMayBeOption, c.nameMayBeOption);
    EXPECT_EQ(commandLine.gameFolders, c.gameFolders);
  }
}

}  // namespace
