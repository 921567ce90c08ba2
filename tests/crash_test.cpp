// A switch killed (SIGKILL) right before and right after each of its file
// calls, as a process is stopped that is killed or whose session ends: no
// skin is lost or doubled, the record is its old line or its new one and
// never a torn one, and the next run from what is left switches or changes
// nothing, again losing nothing.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <set>

#include "crash_points.h"
#include "spawn_run.h"
#include "switch_model.h"
#include "switch_scenarios.h"
#include "test_support.h"

namespace {

struct Tally {
  int points = 0;
  int nextRunSwitched = 0;
  int nextRunRefused = 0;
  int ownFilesLeft = 0;
  int recordAside = 0;
  int reservedLeft = 0;
  int doubledNames = 0;
};

void CrashEverywhere(const CrashScenario& scenario, Renames renames, Tally& tally) {
  SCOPED_TRACE(scenario.what);
  const std::vector<std::string> settings = SettingsFor(renames);
  const bool linkAndUnlink = renames == Renames::kLinkAndUnlink;
  const bool overReservedName = renames == Renames::kOverReservedName || renames == Renames::kOverReservedNameRenamingOverNoFile;

  // The calls of an uninterrupted switch are the crash points.
  std::vector<TracedCall> calls;
  std::string newRecord;
  {
    ScopedTempDir temp;
    fs::path game = temp.path() / "game";
    MakeEntries(game, scenario.game);
    fs::path trace = temp.path() / "trace";
    std::vector<std::string> traced = settings;
    traced.push_back("CRASH_TRACE=" + trace.string());
    RunResult result = RunInGame(game, scenario.arguments, CrashPointsEnvironment(traced));
    ASSERT_EQ(result.status, 0);
    ASSERT_EQ(result.errors, "");
    calls = ReadTrace(trace);
    newRecord = RecordOf(game);
  }
  // The points that matter most must be among them: the skin put in use and
  // the record replaced. Without them the crashes below would prove little.
  bool putsInUse = false, replacesRecord = false, usedLink = false, usedReservedName = false;
  for (const TracedCall& call : calls) {
    putsInUse |= call.result == 0 && (call.call == "renameat2" || call.call == "linkat" || call.call == "renameat") &&
                 call.second == "default.lgr";
    replacesRecord |= call.result == 0 && call.call == "rename" && call.second == "ActLgr.xdt";
    usedLink |= call.result == 0 && call.call == "linkat";
    usedReservedName |= call.result == 0 && call.call == "renameat" && !IsProgramFileName(call.second) &&
                        !IsOutsidePlaceholderName(call.second);
  }
  ASSERT_TRUE(putsInUse);
  ASSERT_TRUE(replacesRecord);
  ASSERT_EQ(usedLink, linkAndUnlink);
  ASSERT_EQ(usedReservedName, overReservedName);

  const std::string oldRecord = scenario.game.at("Lgr/ActLgr.xdt");
  for (const TracedCall& call : calls) {
    for (const char* when : {"before", "after"}) {
      std::string point = std::string(when) + ":" + std::to_string(call.number);
      SCOPED_TRACE("killed " + std::string(when) + " call " + std::to_string(call.number) + ", " + call.call + "(" +
                   call.first + (call.second.empty() ? "" : ", " + call.second) + ")");
      ++tally.points;
      ScopedTempDir temp;
      const fs::path game = temp.path() / "game";
      MakeEntries(game, scenario.game);
      const std::multiset<std::string> skins = SkinContents(game);
      std::vector<std::string> crashSettings = settings;
      crashSettings.push_back("CRASH_POINT=" + point);
      RunResult crashed = RunInGame(game, scenario.arguments, CrashPointsEnvironment(crashSettings));
      ASSERT_EQ(crashed.status, 128 + SIGKILL);

      // What the crash left: every skin once (and, over a reserved name,
      // the empty file that reserved it), the old line or the new one, in
      // place or the old one set aside, and no more of the program's own
      // files than one step makes beside the new line's.
      std::vector<std::string> leftovers;
      const int reserved = ReservedNamesLeft(game);
      EXPECT_LE(reserved, overReservedName ? 1 : 0);
      std::multiset<std::string> withReserved = skins;
      for (int i = 0; i < reserved; ++i) withReserved.insert("");
      EXPECT_EQ(SkinContents(game, &leftovers), withReserved);
      tally.reservedLeft += reserved;
      const bool aside = !fs::exists(fs::symlink_status(game / "Lgr/ActLgr.xdt"));
      std::string record = aside ? ReadFile(game / "Lgr/.ruxo-skins.old") : RecordOf(game);
      EXPECT_TRUE(record == oldRecord || record == newRecord) << Quoted(record);
      tally.recordAside += aside;
      // The new line and the old record (while swapped); a rename by links,
      // which is tried first where RENAME_NOREPLACE is not there, makes its
      // note and two placeholders before it starts.
      EXPECT_LE(leftovers.size(), renames == Renames::kNoReplace ? 2u : 4u);
      EXPECT_EQ(WrongLeftovers(game, leftovers, oldRecord, newRecord), std::vector<std::string>{});
      tally.ownFilesLeft += !leftovers.empty();
      // Killed between the link and the unlink, a skin has two names for a
      // moment: one file, not a copy. Renames never leave that.
      int doubled = FilesWithTwoNames(game);
      EXPECT_LE(doubled, linkAndUnlink ? 1 : 0);
      tally.doubledNames += doubled;

      // The next run, as the player starts it again, does what the rules say
      // from this state, and still loses nothing.
      Snapshot crashState = TakeSnapshot(game);
      ModelRun model = ModelSwitch(GameTree::FromSnapshot(crashState), scenario.arguments, game.string());
      // On the same file system: its renames go the same way.
      RunResult next = RunInGame(game, scenario.arguments, CrashPointsEnvironment(settings));
      EXPECT_EQ(next.status, 0);
      EXPECT_TRUE(model.completes ? next.errors.empty() : IsFailureReport(next.errors))
          << Quoted(next.errors) << " by the rules: " << model.failure;
      std::vector<std::string> leftoversAfter;
      EXPECT_EQ(SkinContents(game, &leftoversAfter), skins);
      // It removed what the killed run left of its own in the skin folder;
      // a hidden second name of a skin stays, and so does what lies in
      // another folder under a unique name, which the run does not look for.
      for (const std::string& leftover : leftoversAfter) {
        EXPECT_NE(std::find(leftovers.begin(), leftovers.end(), leftover), leftovers.end()) << leftover;
        bool inSkinFolder = fs::path(leftover).parent_path() == "Lgr";
        EXPECT_TRUE(fs::hard_link_count(game / leftover) == 2 || !inSkinFolder) << leftover;
      }
      EXPECT_TRUE(IsWholeRecordLine(RecordOf(game))) << Quoted(RecordOf(game));
      EXPECT_EQ(TakeSnapshot(game), model.after.ToSnapshot());
      (next.errors.empty() ? tally.nextRunSwitched : tally.nextRunRefused) += 1;
    }
  }
}

class CrashTest : public testing::TestWithParam<Renames> {};

TEST_P(CrashTest, EveryCrashPointKeepsEverySkinAndTheNextRunLosesNone) {
  Tally tally;
  for (const CrashScenario& scenario : kScenarios) CrashEverywhere(scenario, GetParam(), tally);
  RecordProperty("crash_points", tally.points);
  std::cout << "figures: " << tally.points << " crash points: the next run switched after " << tally.nextRunSwitched
            << " and refused with the notice after " << tally.nextRunRefused << "; files of the program's own were left by "
            << tally.ownFilesLeft << ", the record set aside by " << tally.recordAside
            << ", an empty file under a reserved name by " << tally.reservedLeft << ", a skin had two names after "
            << tally.doubledNames << "\n";
}

// Over a reserved name as FAT and exFAT rename; the last way also as
// fusefat from Debian 13 on, which renames over no file, in the rename over
// the reserved name and in the record's put back.
INSTANTIATE_TEST_SUITE_P(Renames, CrashTest,
                         testing::Values(Renames::kNoReplace, Renames::kLinkAndUnlink, Renames::kOverReservedName,
                                         Renames::kOverReservedNameRenamingOverNoFile),
                         [](const testing::TestParamInfo<Renames>& mode) { return NameOf(mode.param); });

}  // namespace
