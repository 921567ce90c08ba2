#include <gtest/gtest.h>

#include "dialogs/dialogs.h"

namespace {

TEST(DialogTextsTest, ProgramTitle) {
  const struct {
    const char* path;
    const char* title;
  } cases[] = {
      {"/usr/bin/ruxo-skins", "ruxo-skins"},
      {"C:\\Games\\Ruxo-Skins.exe", "Ruxo-skins"},
      {"/opt/RUXO.tar.gz", "Ruxo"},
      {"relative/ruxo", "ruxo"},
      {"ruxo-skins", "ruxo-skins"},
      {"/a.b/.hidden", ""},
      {"/x/ÄBC", "\xc3\x84" "bc"},  // letters beyond ASCII are left as they are
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ProgramTitle(c.path), c.title);
  }
}

TEST(DialogTextsTest, CutToCharactersCountsUtf8Sequences) {
  const std::string e = "\xc3\xa9";        // é, two bytes
  const std::string g = "\xf0\x9f\x98\x80";  // an emoji, four bytes
  const struct {
    std::string text;
    size_t count;
    std::string cut;
  } cases[] = {
      {"night", 255, "night"},
      {std::string(300, 'a'), 255, std::string(255, 'a')},
      {std::string(254, 'a') + e + "b", 255, std::string(254, 'a') + e},
      {std::string(254, 'a') + g + g, 255, std::string(254, 'a') + g},
      {"", 255, ""},
      {"abc", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CutToCharacters(c.text, c.count), c.cut);
  }
}

TEST(DialogTextsTest, SkinsLineCutToTheWidth) {
  const std::vector<std::string> names = {"default", "night", "rain", "snow"};
  const std::string e = "\xc3\xa9";
  const struct {
    std::vector<std::string> names;
    size_t width;
    std::string line;
  } cases[] = {
      {names, 80, "Skins: default, night, rain, snow"},
      {names, 33, "Skins: default, night, rain, snow"},  // exactly the width
      {names, 34, "Skins: default, night, rain, snow"},
      {names, 32, "Skins: default, night, rain, ..."},
      {names, 10, "Skins: ..."},
      {names, 3, "..."},
      {names, 2, ".."},
      {{"default"}, 80, "Skins: default"},
      // Characters are counted, not bytes: 20 characters in 24 bytes.
      {{"default", e + e + e + e}, 20, "Skins: default, " + e + e + e + e},
      {{"default", e + e + e + e}, 19, "Skins: default, ..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(SkinsLine(c.names, c.width, [](char32_t) -> size_t { return 1; }), c.line);
  }
}

// Columns, not characters: wide characters take two, a combining mark none,
// and nothing is cut inside a character or from the mark that follows it.
TEST(DialogTextsTest, SkinsLineCountsScreenColumns) {
  const std::string ya = "\xe5\xa4\x9c";     // 夜, two columns
  const std::string ame = "\xe9\x9b\xa8";    // 雨
  const std::string e = "e\xcc\x81";          // e and a combining acute: one column
  const CharacterColumns columns = [](char32_t c) -> size_t {
    if (c >= 0x300 && c <= 0x36F) return 0;
    return c >= 0x3000 && c <= 0x9FFF ? 2 : 1;
  };
  const struct {
    const char* what;
    std::vector<std::string> names;
    size_t width;
    std::string line;
  } cases[] = {
      // "Skins: default, " is 16 columns; four wide characters 8 more.
      {"wide characters fit exactly", {"default", ya + ame + ya + ame}, 24, "Skins: default, " + ya + ame + ya + ame},
      {"one column short", {"default", ya + ame + ya + ame}, 23, "Skins: default, " + ya + ame + "..."},
      {"a wide character is not halved", {"default", ya + ame + ya + ame}, 22, "Skins: default, " + ya + "..."},
      {"combining marks take no column", {"default", e + e + e + e}, 20, "Skins: default, " + e + e + e + e},
      {"a mark stays with its letter", {"default", e + e + e + e + "x"}, 20, "Skins: default, " + e + "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SkinsLine(c.names, c.width, columns), c.line);
  }
}

TEST(DialogTextsTest, ListedNameQuotesWhatWouldReadAsTwoOrHideItsBlanks) {
  const struct {
    std::string shown;
    std::string listed;
  } cases[] = {
      {"night", "night"},
      {"night sky", "night sky"},
      {"rain, snow", "\"rain, snow\""},
      {"rain,snow", "\"rain,snow\""},
      {" night", "\" night\""},
      {"night ", "\"night \""},
      {"night\xc2\xa0", "\"night\xc2\xa0\""},              // a no-break space
      {"\xe3\x80\x80night", "\"\xe3\x80\x80night\""},    // an ideographic space
      {"night\xe2\x80\x8b", "\"night\xe2\x80\x8b\""},    // a zero-width space
      {"\"night\"", "\"\\\"night\\\"\""},
      {"say \"hi\", then", "\"say \\\"hi\\\", then\""},
      {"caf\\xe9", "caf\\xe9"},  // an escape as DisplayText shows it
      {"\xe5\xa4\x9c", "\xe5\xa4\x9c"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(ListedName(c.shown), c.listed);
  }
}

// The open list narrows to the names that hold what is typed, over every
// name offered, and counts what its bound leaves out.
TEST(DialogTextsTest, EntriesToShowNarrowOverEveryName) {
  std::vector<std::string> names = {"default", "Night", "rain", "snow", "snowy night"};
  // Built up in steps: GCC 12 at -O3 warns falsely about one concatenation.
  for (size_t i = 0; i < kMaxOfferedSkins + 5; ++i) {
    std::string name = "x";
    name += std::to_string(i);
    names.push_back(name);
  }
  names.emplace_back("last snow");
  std::vector<size_t> firstShown(kMaxOfferedSkins);
  for (size_t i = 0; i < kMaxOfferedSkins; ++i) firstShown[i] = i;
  std::vector<size_t> everyX(kMaxOfferedSkins);
  for (size_t i = 0; i < kMaxOfferedSkins; ++i) everyX[i] = 5 + i;
  const struct {
    const char* typed;
    std::vector<size_t> entries;
    size_t leftOut;
  } cases[] = {
      {"", firstShown, names.size() - kMaxOfferedSkins},
      {"snow", {3, 4, names.size() - 1}, 0},
      {"NIGHT", {1, 4}, 0},
      {"x", everyX, 5},
      {"x1004", {5 + 1004}, 0},
      {"hail", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const ShownEntries shown = EntriesToShow(names, c.typed);
    EXPECT_EQ(shown.entries, c.entries);
    EXPECT_EQ(shown.leftOut, c.leftOut);
  }
  EXPECT_EQ(InUseLine("night"), "In use: night");
  EXPECT_EQ(LeftOutLine(1234), "\u2026 and 1234 more: type to narrow");
}

}  // namespace
