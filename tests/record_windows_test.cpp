// The record on Windows. Under an ANSI code page of one byte a character a
// name outside ASCII is recorded in UTF-8, which the Linux build reads as the
// same name; under one of two bytes a character, in the code page, which
// refuses a name it cannot hold before anything is written, and the lists
// leave such names out. The cases name their code page; the suite runs under
// 1252, and again under 1251 and 932 (tests/windows.cmake).

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "app/options.h"
#include "switch/os.h"
#include "switch/record.h"
#include "switch/skin_list.h"
#include "switch/switch_failure.h"
#include "test_support.h"
#include "test_support_windows.h"

namespace {

const std::string kEte = "\xc3\xa9t\xc3\xa9";                 // "été"
const std::string kZima = "\xd0\xb7\xd0\xb8\xd0\xbc\xd0\xb0";  // "зима"
const std::string kSnow = "\xe9\x9b\xaa";                      // "雪"

class RecordWindowsTest : public testing::Test {
 protected:
  // The cases of this run's code page; a code page without any skips.
  template <typename Case>
  std::vector<Case> Of(const std::vector<Case>& cases) {
    std::vector<Case> mine;
    for (const Case& c : cases)
      if (c.codePage == codePage_) mine.push_back(c);
    return mine;
  }
  void SetUp() override {
    if (codePage_ != 1252 && codePage_ != 1251 && codePage_ != 932)
      GTEST_SKIP() << "the cases are written for code pages 1252, 1251 and 932, not " << codePage_;
  }
  const UINT codePage_ = CodePageOfTheRun();
  ScopedTempDir folder_;
  ScopedWorkingDirectory inside_{folder_.path()};
};

TEST_F(RecordWindowsTest, NamesAreRecordedSoThatBothBuildsReadThem) {
  struct Case {
    UINT codePage;
    std::string name;  // UTF-8
    std::optional<std::string> bytes;  // nothing: refused, for `cause`
    std::string cause = {};
  };
  const std::string notText = "the name is not valid text: \xff.lgr";
  for (const Case& c : Of<Case>({
           {1252, "night.lgr", "night.lgr"},
           {1252, kEte + ".lgr", kEte + ".lgr"},  // UTF-8, though 1252 holds it
           {1252, "\xe2\x82\xac.lgr", "\xe2\x82\xac.lgr"},  // the euro sign, 0x80 in 1252
           {1252, "na\xc3\xafve \xc3\x85ngstr\xc3\xb6m.lgr", "na\xc3\xafve \xc3\x85ngstr\xc3\xb6m.lgr"},
           {1252, "C:\\Spiele\\Gr\xc3\xbcn\\night.lgr", "C:\\Spiele\\Gr\xc3\xbcn\\night.lgr"},
           {1252, kZima + ".lgr", kZima + ".lgr"},
           {1252, kSnow + ".lgr", kSnow + ".lgr"},
           {1252, "\xc4\x81.lgr", "\xc4\x81.lgr"},  // "ā", whose best fit in 1252 is a plain "a"
           {1252, "\xf0\x9f\x98\x80.lgr", "\xf0\x9f\x98\x80.lgr"},  // an emoji
           {1252, "\xff.lgr", std::nullopt, notText},
           {1251, kZima + ".lgr", kZima + ".lgr"},  // UTF-8, though 1251 holds it
           {1251, kEte + ".lgr", kEte + ".lgr"},
           {1251, kSnow + ".lgr", kSnow + ".lgr"},
           {1251, "\xff.lgr", std::nullopt, notText},
           {932, "night.lgr", "night.lgr"},
           {932, kSnow + ".lgr", "\x90\xe1.lgr"},
           {932, kZima + ".lgr", "\x84\x78\x84\x79\x84\x7d\x84\x70.lgr"},
           {932, "\xef\xbd\xaa.lgr", "\xaa.lgr"},  // a half-width katakana, one byte
           {932, kEte + ".lgr", std::nullopt, "the name cannot be written in code page 932: " + kEte + ".lgr"},
           {932, "\xc4\x81.lgr", std::nullopt, "the name cannot be written in code page 932: \xc4\x81.lgr"},
           {932, "\xf0\x9f\x98\x80.lgr", std::nullopt,
            "the name cannot be written in code page 932: \xf0\x9f\x98\x80.lgr"},
           {932, "\xff.lgr", std::nullopt, notText},
       })) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NameCanBeRecorded(c.name), c.bytes.has_value());
    WriteFile("ActLgr.xdt", "night.lgr\r\n");
    if (c.bytes) {
      WriteActiveSkinRecord(c.name);
      EXPECT_EQ(ReadFile("ActLgr.xdt"), *c.bytes + "\r\n");
      EXPECT_EQ(ReadActiveSkinRecord(), c.name);
    } else {
      try {
        WriteActiveSkinRecord(c.name);
        ADD_FAILURE() << "recorded";
      } catch (const SwitchFailure& failure) {
        EXPECT_EQ(failure.reason(), c.cause);
      }
      EXPECT_EQ(TakeSnapshot("."), (Snapshot{{"ActLgr.xdt", "night.lgr\r\n"}}));
    }
  }
}

// A folder switched by both builds: the Linux build records names in UTF-8,
// and so does this one under a code page of one byte a character. There only
// a record that is valid UTF-8 and not plain ASCII reads as UTF-8; every
// other one, as earlier builds wrote it, reads in the code page. Under one of
// two bytes a character every record reads in the code page.
TEST_F(RecordWindowsTest, RecordsReadAsTheBuildsWroteThem) {
  struct Case {
    UINT codePage;
    const char* what;
    std::string bytes;
    std::string name;  // UTF-8
  };
  for (const Case& c : Of<Case>({
           {1252, "a name in UTF-8", kEte + ".lgr\r\n", kEte + ".lgr"},
           {1252, "one the code page cannot hold", "\xd0\xbd\xd0\xbe\xd1\x87\xd1\x8c.lgr\r\n",
            "\xd0\xbd\xd0\xbe\xd1\x87\xd1\x8c.lgr"},
           {1252, "the code page's own bytes", "\xe9t\xe9.lgr\r\n", kEte + ".lgr"},
           {1252, "plain ASCII", "night.lgr\r\n", "night.lgr"},
           {1252, "UTF-8 cut short", "\xc3.lgr\r\n", "\xc3\x83.lgr"},
           {1252, "an encoded surrogate, which UTF-8 does not allow", "\xed\xa0\x80.lgr\r\n",
            "\xc3\xad\xc2\xa0\xe2\x82\xac.lgr"},
           {1251, "a name in UTF-8", kZima + ".lgr\r\n", kZima + ".lgr"},
           {1251, "the code page's own bytes", "\xe7\xe8\xec\xe0.lgr\r\n", kZima + ".lgr"},
           {1251, "UTF-8 of one the code page cannot hold", kSnow + ".lgr\r\n", kSnow + ".lgr"},
           {932, "the code page's own bytes", "\x90\xe1.lgr\r\n", kSnow + ".lgr"},
           // The Linux build's UTF-8, read in the code page: a kanji and a
           // half-width katakana, and pairs of half-width katakana.
           {932, "UTF-8 of a name the code page holds", kSnow + ".lgr\r\n", "\xe9\xab\xae\xef\xbd\xaa.lgr"},
           {932, "UTF-8 of one it cannot hold", kEte + ".lgr\r\n",
            "\xef\xbe\x83\xef\xbd\xa9t\xef\xbe\x83\xef\xbd\xa9.lgr"},
       })) {
    SCOPED_TRACE(c.what);
    WriteFile("ActLgr.xdt", c.bytes);
    EXPECT_EQ(ReadActiveSkinRecord(), c.name);
  }
}

// `--list` and the prompt offer only the names a switch can record.
TEST_F(RecordWindowsTest, ListsOfferOnlyNamesTheRecordHolds) {
  struct Case {
    UINT codePage;
    std::vector<std::string> names;
  };
  const std::vector<std::string> files = {"night.lgr", kEte + ".lgr", kZima + ".lgr", kSnow + ".lgr"};
  for (const Case& c : Of<Case>({
           {1252, {"default", kEte, "night", kZima, kSnow}},
           {1251, {"default", kEte, "night", kZima, kSnow}},
           {932, {"default", "night", kZima, kSnow}},
       })) {
    EXPECT_EQ(SkinListFromFiles(files, IsOptionWord).names, c.names);
    for (const std::string& file : files) WriteFile(PathFromUtf8(file), "a skin");
    EXPECT_EQ(ListSkinNames(".", IsOptionWord).names, c.names);
  }
}

}  // namespace
