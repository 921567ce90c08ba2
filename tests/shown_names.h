// Names that hold each kind of character a terminal could act on or take
// for another, how the program shows each, and the locales to show them in.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

struct ShownName {
  const char* what;
  std::string name;        // a skin's own name without ".lgr"; each starts with "a"
  std::string inUtf8;      // as shown under a UTF-8 locale
  std::string inEightBit;  // as shown under any other codeset
  bool listed;             // offered by the lists
};

inline const std::vector<ShownName>& NamesOfEachKind() {
  static const std::vector<ShownName> names = {
      {"escape sequences, C0", "a\x1b]0;owned\x07\x1b[2J", "a\\x1b]0;owned\\x07\\x1b[2J", "a\\x1b]0;owned\\x07\\x1b[2J",
       false},
      {"DEL", "a\x7f", "a\\x7f", "a\\x7f", false},
      {"C1 as a byte (CSI)", "a\x9b" "2J", "a\\x9b2J", "a\\x9b2J", false},
      {"C1 in UTF-8 (CSI)", "a\xc2\x9b" "2J", "a\\u009b2J", "a\\xc2\\x9b2J", false},
      {"a right-to-left override", "a\xe2\x80\xae" "gl.exe", "a\\u202egl.exe", "a\\xe2\\x80\\xaegl.exe", false},
      // The names listed, in the list's order.
      {"a backslash", "a\\x1b", "a\\\\x1b", "a\\\\x1b", true},
      {"a letter in UTF-8", "a\xc3\xa9t\xc3\xa9", "a\xc3\xa9t\xc3\xa9", "a\\xc3\\xa9t\\xc3\\xa9", true},
      {"a byte that is not UTF-8", "a\xe9t\xe9", "a\\xe9t\\xe9", "a\\xe9t\\xe9", true},
  };
  return names;
}

struct TestLocale {
  const char* what;
  std::vector<std::string> environment;
  bool utf8;
  const std::string& Shown(const ShownName& name) const { return utf8 ? name.inUtf8 : name.inEightBit; }
};

// A UTF-8 locale, and an 8-bit one: ISO 8859-1 made with localedef for the
// test process, or the C locale where no locale can be made.
inline const std::vector<TestLocale>& TestLocales() {
  static const std::vector<TestLocale> locales = [] {
    std::vector<TestLocale> made = {{"C.UTF-8", {"LC_ALL=C.UTF-8"}, true}};
    static ScopedTempDir folder;
    const fs::path latin1 = folder.path() / "en_US.ISO-8859-1";
    const std::string command = "localedef -i en_US -f ISO-8859-1 '" + latin1.string() + "' >/dev/null 2>&1";
    // localedef may end with 1 for a mere warning; the locale it wrote counts.
    const int ignored = std::system(command.c_str());
    (void)ignored;
    if (fs::exists(latin1))
      made.push_back({"en_US.ISO-8859-1", {"LOCPATH=" + folder.path().string(), "LC_ALL=en_US.ISO-8859-1"}, false});
    else
      made.push_back({"C, no 8-bit locale could be made", {"LC_ALL=C"}, false});
    return made;
  }();
  return locales;
}
