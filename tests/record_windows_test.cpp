// The record on Windows: names are kept in the ANSI code page, the encoding
// of one-line text files there, and a name it cannot hold is refused before
// anything is written.

#include <gtest/gtest.h>
#include <windows.h>

#include "switch/record.h"
#include "switch_failure.h"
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

}  // namespace
