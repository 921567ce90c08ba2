// The record on POSIX: a name is its own bytes, and a new record gets the
// mode any new file gets.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "switch/record.h"
#include "test_support.h"

namespace {

class RecordPosixTest : public testing::Test {
 protected:
  ScopedTempDir folder_;
  ScopedWorkingDirectory inside_{folder_.path()};
};

TEST_F(RecordPosixTest, BytesBeyondAsciiAreKeptAsTheyAre) {
  for (const std::string name : {"\xff.lgr", "\xc3\xa9t\xc3\xa9.lgr", "\xe9t\xe9.lgr"}) {
    SCOPED_TRACE(name);
    WriteActiveSkinRecord(name);
    EXPECT_EQ(ReadFile("ActLgr.xdt"), name + "\r\n");
    EXPECT_EQ(ReadActiveSkinRecord(), name);
  }
}

TEST_F(RecordPosixTest, NewRecordGetsTheModeOfANewFile) {
  WriteActiveSkinRecord("rain.lgr");
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(static_cast<mode_t>(fs::status("ActLgr.xdt").permissions()), 0666 & ~mask);
}

}  // namespace
