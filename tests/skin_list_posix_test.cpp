// The list on POSIX: only regular files, a link counted as what it names, as
// the run follows links.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/options.h"
#include "switch/skin_list.h"
#include "test_support.h"

namespace {

TEST(SkinListPosixTest, OnlyRegularFilesLinksFollowed) {
  ScopedTempDir folder;
  MakeEntries(folder.path(), {{"night.lgr", "n"},
                              {"folder.lgr/inside.lgr", "i"},
                              {"linked.lgr", "-> night.lgr"},
                              {"dangling.lgr", "-> missing.lgr"},
                              {"folder link.lgr", "-> folder.lgr"},
                              {"loop.lgr", "-> loop.lgr"}});
  ASSERT_EQ(::mkfifo((folder.path() / "pipe.lgr").c_str(), 0600), 0);
  EXPECT_EQ(ListSkinNames(folder.path().string(), IsOptionWord).names, (std::vector<std::string>{"default", "linked", "night"}));
}

}  // namespace
