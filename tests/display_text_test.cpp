// How names are shown, and which names the lists leave out: one table of
// the kinds of character a name may hold.

#include <gtest/gtest.h>

#include "app/options.h"
#include "display_text.h"
#include "switch/skin_list.h"

namespace {

TEST(DisplayTextTest, EachKindOfCharacter) {
  const struct {
    const char* what;
    std::string name;
    std::string inUtf8;       // as shown under a UTF-8 locale
    std::string inEightBit;   // as shown under any other codeset
    bool control;             // left out of the lists
    // Valid UTF-8, as every name on Windows is: there the lists leave out a
    // name that is not, which the record cannot hold.
    bool text = true;
  } cases[] = {
      {"plain ASCII", "night.lgr", "night.lgr", "night.lgr", false},
      {"a space and punctuation", "my skin (2).lgr", "my skin (2).lgr", "my skin (2).lgr", false},
      {"escape, C0", "a\x1b[2Jb", "a\\x1b[2Jb", "a\\x1b[2Jb", true},
      {"line feed", "a\nb", "a\\x0ab", "a\\x0ab", true},
      {"NUL", std::string("a\0b", 3), "a\\x00b", "a\\x00b", true},
      {"DEL", "a\x7f" "b", "a\\x7fb", "a\\x7fb", true},
      {"C1 as a byte", "a\x9b" "b", "a\\x9bb", "a\\x9bb", true},
      {"C1 as a byte, the lowest", "a\x80", "a\\x80", "a\\x80", true},
      {"C1 in UTF-8", "a\xc2\x9b" "b", "a\\u009bb", "a\\xc2\\x9bb", true},
      {"C1 in UTF-8, NEL", "a\xc2\x85", "a\\u0085", "a\\xc2\\x85", true},
      {"right-to-left override", "a\xe2\x80\xae" "b", "a\\u202eb", "a\\xe2\\x80\\xaeb", true},
      {"left-to-right embedding", "\xe2\x80\xaa", "\\u202a", "\\xe2\\x80\\xaa", true},
      {"right-to-left isolate", "\xe2\x81\xa7", "\\u2067", "\\xe2\\x81\\xa7", true},
      {"pop directional isolate", "\xe2\x81\xa9", "\\u2069", "\\xe2\\x81\\xa9", true},
      // Beside the controls, not one of them.
      {"U+2065, no control", "\xe2\x81\xa5", "\xe2\x81\xa5", "\\xe2\\x81\\xa5", false},
      {"U+00A0, after C1", "a\xc2\xa0", "a\xc2\xa0", "a\\xc2\\xa0", false},
      {"a letter in UTF-8", "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", "\\xc3\\xa9t\\xc3\\xa9", false},
      // 0x85 inside a valid sequence is no C1 control there.
      {"a continuation byte in the C1 range", "\xc3\x85", "\xc3\x85", "\\xc3\\x85", false},
      {"an emoji", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", "\\xf0\\x9f\\x98\\x80", false},
      {"Latin-1, not UTF-8", "caf\xe9", "caf\\xe9", "caf\\xe9", false, false},
      {"a sequence cut short", "a\xe2\x80", "a\\xe2\\x80", "a\\xe2\\x80", true},
      {"a sequence cut short by ASCII", "\xe2" "a", "\\xe2" "a", "\\xe2" "a", false, false},
      {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf", "\\xc0\\xaf", false, false},
      {"an overlong C1", "\xe0\x82\x85", "\\xe0\\x82\\x85", "\\xe0\\x82\\x85", true},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80", true},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "\\xf4\\x90\\x80\\x80", true},
      {"0xff", "\xff", "\\xff", "\\xff", false, false},
      {"a backslash", "a\\b", "a\\\\b", "a\\\\b", false},
      {"what an escape looks like", "\\x1b", "\\\\x1b", "\\\\x1b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(EscapeForDisplay(c.name, DisplayCharset::kUtf8), c.inUtf8);
    EXPECT_EQ(EscapeForDisplay(c.name, DisplayCharset::kEightBit), c.inEightBit);
    EXPECT_EQ(HoldsControlCharacter(c.name), c.control);
#ifdef _WIN32
    EXPECT_EQ(SkinNameOfFile(c.name + ".lgr", IsOptionWord).has_value(), !c.control && c.text);
#else
    EXPECT_EQ(SkinNameOfFile(c.name + ".lgr", IsOptionWord).has_value(), !c.control);
#endif
  }
}

}  // namespace
