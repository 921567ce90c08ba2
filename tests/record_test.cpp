// The active-skin record read and written on a real file.

#include <gtest/gtest.h>

#include "switch/record.h"
#include "switch/switch_failure.h"
#include "test_support.h"

namespace {

// Runs each test inside a fresh folder, as the run does inside the skin folder.
class RecordTest : public testing::Test {
 protected:
  ScopedTempDir folder_;
  ScopedWorkingDirectory inside_{folder_.path()};
};

TEST_F(RecordTest, ReadsTheNameByTheLineRule) {
  const struct {
    const char* what;
    std::string bytes;
    std::string name;
  } cases[] = {
      {"carriage return and line feed", "night.lgr\r\n", "night.lgr"},
      {"no line end", "night.lgr", "night.lgr"},
      {"a line feed alone is part of the name", "night.lgr\n", "night.lgr\n"},
      {"a line feed before the carriage return is part of the name", "ni\nght.lgr\r\n", "ni\nght.lgr"},
      {"a carriage return alone ends the line", "night.lgr\rrest", "night.lgr"},
      {"a second line is ignored", "night.lgr\r\nrain.lgr\r\n", "night.lgr"},
      {"Ctrl-Z ends the name", "nig\x1aht.lgr\r\n", "nig"},
      {"a line of 300 bytes reads whole", std::string(300, 'n') + "\r\n", std::string(300, 'n')},
      {"a long line reads whole", std::string(100000, 'x'), std::string(100000, 'x')},
      {"an empty record is an empty name", "", ""},
      {"an empty line is an empty name", "\r\nnight.lgr", ""},
      {"spaces and other bytes are kept", " Night \t~.LGR\r\n", " Night \t~.LGR"},
      // No file can have such names; they read as the empty name, which
      // parks the outgoing skin as "unknown.lgr".
      {"a NUL byte makes a name no file has", std::string("ni\0ght\r\n", 8), ""},
      {"the longest name reads whole", std::string(kLongestRecordedName, 'x') + "\r\n",
       std::string(kLongestRecordedName, 'x')},
      {"a longer first line is no name", std::string(kLongestRecordedName + 1, 'x') + "\r\n", ""},
      {"a longer record without a line end is no name", std::string(kLongestRecordedName + 1, 'x'), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("ActLgr.xdt", c.bytes);
    EXPECT_EQ(ReadActiveSkinRecord(), c.name);
    EXPECT_EQ(ReadFile("ActLgr.xdt"), c.bytes);
  }
}

TEST_F(RecordTest, WritesTheNameAndALineEndOnly) {
  const struct {
    std::string name;
    std::string bytes;
  } cases[] = {
      {"rain.lgr", "rain.lgr\r\n"},
      {"", "\r\n"},
      {"../extra/snow.lgr", "../extra/snow.lgr\r\n"},
      {std::string(300, 'n'), std::string(300, 'n') + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteActiveSkinRecord(c.name);
    EXPECT_EQ(ReadFile("ActLgr.xdt"), c.bytes);
    EXPECT_EQ(ReadActiveSkinRecord(), c.name);
  }
}

TEST_F(RecordTest, NamesThatWouldReadBackShorterAreRefused) {
  WriteFile("ActLgr.xdt", "night.lgr\r\n");
  for (const std::string name : {"a\rb.lgr", "a\x1a.lgr", "\r"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(ActiveSkinRecordLine(name), SwitchFailure);
    EXPECT_THROW(WriteActiveSkinRecord(name), SwitchFailure);
    EXPECT_EQ(TakeSnapshot("."), (Snapshot{{"ActLgr.xdt", "night.lgr\r\n"}}));
  }
}

TEST_F(RecordTest, MissingRecordFailsOnReadAndIsCreatedOnWrite) {
  EXPECT_THROW(ReadActiveSkinRecord(), SwitchFailure);
  EXPECT_FALSE(fs::exists("ActLgr.xdt"));
  WriteActiveSkinRecord("rain.lgr");
  EXPECT_EQ(ReadFile("ActLgr.xdt"), "rain.lgr\r\n");
}

TEST_F(RecordTest, FailedWriteLeavesTheOldRecordAndNoTemporaryFile) {
  fs::create_directory("ActLgr.xdt");  // a folder cannot be written as a record
  EXPECT_THROW(WriteActiveSkinRecord("rain.lgr"), SwitchFailure);
  EXPECT_EQ(TakeSnapshot("."), (Snapshot{{"ActLgr.xdt", "<folder>"}}));
}

}  // namespace
