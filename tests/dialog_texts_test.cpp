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

}  // namespace
