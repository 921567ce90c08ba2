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
    EXPECT_EQ(SkinsLine(c.names, c.width), c.line);
  }
}

}  // namespace
