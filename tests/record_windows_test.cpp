// The record on Windows: names are kept in the ANSI code page, the encoding
// of one-line text files there, and a name it cannot hold is refused before
// anything is written.

#include <gtest/gtest.h>
#include <windows.h>

#include "switch/record.h"
#include "switch/switch_failure.h"
#include "test_support.h"

namespace {

class RecordWindowsTest : public testing::Test {
 protected:
  void SetUp() override {
    if (::GetACP() != 1252) GTEST_SKIP() << "the cases are written for code page 1252";
  }
  ScopedTempDir folder_;
  ScopedWorkingDirectory inside_{folder_.path()};
};

TEST_F(RecordWindowsTest, NamesAreWrittenAndReadInTheCodePage) {
  const struct {
    std::string name;  // UTF-8
    std::string bytes;
  } cases[] = {
      {"\xc3\xa9t\xc3\xa9.lgr", "\xe9t\xe9.lgr\r\n"},
      {"\xe2\x82\xac.lgr", "\x80.lgr\r\n"},  // the euro sign, 0x80 in 1252 only
      {"na\xc3\xafve \xc3\x85ngstr\xc3\xb6m.lgr", "na\xefve \xc5ngstr\xf6m.lgr\r\n"},
      {"C:\\Spiele\\Gr\xc3\xbc" "n\\night.lgr", "C:\\Spiele\\Gr\xfcn\\night.lgr\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteActiveSkinRecord(c.name);
    EXPECT_EQ(ReadFile("ActLgr.xdt"), c.bytes);
    EXPECT_EQ(ReadActiveSkinRecord(), c.name);
  }
}

TEST_F(RecordWindowsTest, NamesTheCodePageCannotHoldAreRefused) {
  WriteFile("ActLgr.xdt", "night.lgr\r\n");
  const struct {
    const char* what;
    std::string name;
  } cases[] = {
      {"Cyrillic", "\xd0\xbd\xd0\xbe\xd1\x87\xd1\x8c.lgr"},
      {"a letter whose best fit is a plain \"a\"", "\xc4\x81.lgr"},
      {"a letter whose best fit is a plain \"l\"", "\xc5\x82.lgr"},
      {"CJK", "\xe6\x97\xa5\xe6\x9c\xac.lgr"},
      {"an emoji", "\xf0\x9f\x98\x80.lgr"},
      {"bytes that are not UTF-8", "\xff.lgr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(WriteActiveSkinRecord(c.name), SwitchFailure);
    EXPECT_EQ(TakeSnapshot("."), (Snapshot{{"ActLgr.xdt", "night.lgr\r\n"}}));
  }
}

// A folder switched by both builds: the Linux build records names in UTF-8.
// Only a record that is valid UTF-8 and not plain ASCII reads as UTF-8;
// every other one, whatever this build wrote, reads in the code page.
TEST_F(RecordWindowsTest, RecordsInUtf8ReadAsUtf8) {
  const struct {
    const char* what;
    std::string bytes;
    std::string name;  // UTF-8
  } cases[] = {
      {"a name the Linux build wrote", "\xc3\xa9t\xc3\xa9.lgr\r\n", "\xc3\xa9t\xc3\xa9.lgr"},
      {"one the code page cannot hold", "\xd0\xbd\xd0\xbe\xd1\x87\xd1\x8c.lgr\r\n",
       "\xd0\xbd\xd0\xbe\xd1\x87\xd1\x8c.lgr"},
      {"the code page's own bytes", "\xe9t\xe9.lgr\r\n", "\xc3\xa9t\xc3\xa9.lgr"},
      {"plain ASCII", "night.lgr\r\n", "night.lgr"},
      {"UTF-8 cut short", "\xc3.lgr\r\n", "\xc3\x83.lgr"},
      {"an encoded surrogate, which UTF-8 does not allow", "\xed\xa0\x80.lgr\r\n",
       "\xc3\xad\xc2\xa0\xe2\x82\xac.lgr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("ActLgr.xdt", c.bytes);
    EXPECT_EQ(ReadActiveSkinRecord(), c.name);
  }
}

}  // namespace
