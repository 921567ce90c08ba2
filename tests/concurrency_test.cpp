// Runs of the program at the same moment on one game folder, as a player
// who starts it twice gets them: eight at once, round after round, and one
// run held at each of its file calls while another runs from start to end.
// Whatever the order, no skin is lost or doubled, the record is one whole
// line, and every run ends with status 0.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <random>
#include <set>

#include "crash_points.h"
#include "spawn_run.h"
#include "switch_cases.h"
#include "switch_model.h"
#include "test_support.h"

namespace {

constexpr int kRunsAtOnce = 8;
constexpr int kRounds = RUXO_PROGRAM_SANITIZED ? 60 : 240;
// A fresh game folder every so many rounds, so that rounds start both from
// a tidy folder and from whatever earlier rounds left.
constexpr int kRoundsPerGame = 12;

// The own name a run with this choice can write, by the naming rules: the
// suffix for a name without a dot, or the stock skin's own name.
// What runs at the same time must leave, whatever order they met in: every
// skin once, under one name, no temporary file, and a record of one whole
// line, which is returned.
std::string ExpectNoSkinLost(const fs::path& game, const std::multiset<std::string>& skins) {
  std::vector<std::string> leftovers;
  EXPECT_EQ(SkinContents(game, &leftovers), skins);
  EXPECT_TRUE(leftovers.empty());
  EXPECT_EQ(FilesWithTwoNames(game), 0);
  std::string record = ReadFile(game / "Lgr/ActLgr.xdt");
  EXPECT_TRUE(IsWholeRecordLine(record)) << Quoted(record);
  return record;
}

std::set<std::string> WritableNames(const std::vector<std::string>& choices) {
  std::set<std::string> names{"default.xlgr"};
  for (std::string name : choices) names.insert(name.find('.') == std::string::npos ? name + ".lgr" : name);
  return names;
}

TEST(ConcurrencyTest, EightRunsAtOnceLoseNoSkin) {
  std::mt19937_64 random(0xc0ffee);
  int rounds = 0, runs = 0, switched = 0;
  for (int block = 0; block * kRoundsPerGame < kRounds; ++block) {
    ScopedTempDir temp;
    fs::path game = temp.path() / "game";
    MakeEntries(game, ConcurrentGame());
    const std::multiset<std::string> skins = SkinContents(game);
    for (int round = 0; round < kRoundsPerGame; ++round, ++rounds) {
      SCOPED_TRACE("round " + std::to_string(rounds));
      const std::string recordBefore = ReadFile(game / "Lgr/ActLgr.xdt");
      // The runs wait, loaded and ready, at a gate that the crash-points
      // library keeps before their main function; closing its write end
      // lets all of them go at the same moment.
      int gate[2];
      ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
      ASSERT_EQ(::fcntl(gate[0], F_SETFD, 0), 0);
      std::vector<std::string> choices;
      std::vector<pid_t> started;
      for (int i = 0; i < kRunsAtOnce; ++i) {
        choices.push_back(
            kConcurrentChoices[std::uniform_int_distribution<size_t>(0, std::size(kConcurrentChoices) - 1)(random)]);
        std::string n = std::to_string(i);
        started.push_back(StartProgram({.workingDirectory = game,
                                        .arguments = {choices.back()},
                                        .environment = CrashPointsEnvironment({"CRASH_GATE_FD=" + std::to_string(gate[0])}),
                                        .output = temp.path() / ("output" + n),
                                        .errors = temp.path() / ("errors" + n)}));
      }
      ::close(gate[0]);
      ::close(gate[1]);
      std::string choiceList;
      for (int i = 0; i < kRunsAtOnce; ++i) {
        std::string n = std::to_string(i);
        choiceList += " " + choices[static_cast<size_t>(i)];
        ASSERT_GT(started[static_cast<size_t>(i)], 0);
        EXPECT_EQ(WaitForProgram(started[static_cast<size_t>(i)]), 0);
        EXPECT_EQ(ReadFile(temp.path() / ("output" + n)), "");
        std::string errors = ReadFile(temp.path() / ("errors" + n));
        EXPECT_TRUE(errors.empty() || errors == kNotice) << Quoted(errors);
        switched += errors.empty();
        ++runs;
      }
      SCOPED_TRACE("choices:" + choiceList);
      std::string record = ExpectNoSkinLost(game, skins);
      std::set<std::string> names = WritableNames(choices);
      names.insert(recordBefore.substr(0, recordBefore.size() - 2));
      EXPECT_TRUE(names.count(record.substr(0, record.size() - 2)) != 0) << Quoted(record);
      if (HasFailure()) return;
    }
  }
  RecordProperty("rounds", rounds);
  std::cout << rounds << " rounds of " << kRunsAtOnce << " runs at once: " << runs << " runs, " << switched
            << " switched, the others showed the notice; no skin lost\n";
}

struct Interleaving {
  std::vector<std::string> held;    // the run held at each of its file calls
  std::vector<std::string> other;   // the run that goes from start to end meanwhile
};

// One run is stopped (SIGSTOP) right after each of its file calls in turn;
// while it stands, a second run goes from start to end; then the first one
// goes on. Every order two runs can meet in, one call at a time, without
// any timing.
void HoldAtEveryCall(const Interleaving& pair, const std::vector<std::string>& settings, int& orders) {
  SCOPED_TRACE("held: " + pair.held[0] + ", meanwhile: " + pair.other[0]);
  std::vector<TracedCall> calls;
  {
    ScopedTempDir temp;
    fs::path game = temp.path() / "game";
    MakeEntries(game, ConcurrentGame());
    std::vector<std::string> traced = settings;
    traced.push_back("CRASH_TRACE=" + (temp.path() / "trace").string());
    ASSERT_EQ(RunInGame(game, pair.held, CrashPointsEnvironment(traced)).status, 0);
    calls = ReadTrace(temp.path() / "trace");
    ASSERT_FALSE(calls.empty());
  }
  for (const TracedCall& call : calls) {
    SCOPED_TRACE("held after call " + std::to_string(call.number) + ", " + call.call + "(" + call.first +
                 (call.second.empty() ? "" : ", " + call.second) + ")");
    ++orders;
    ScopedTempDir temp;
    fs::path game = temp.path() / "game";
    MakeEntries(game, ConcurrentGame());
    const std::multiset<std::string> skins = SkinContents(game);
    std::vector<std::string> held = settings;
    held.push_back("CRASH_POINT=after:" + std::to_string(call.number));
    held.push_back("CRASH_SIGNAL=STOP");
    // A stopped process whose process group is orphaned (as a test runner
    // may leave it) is sent SIGHUP by the kernel; the held run ignores it,
    // an ignored signal being kept across exec, and waits for SIGCONT.
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGHUP, &ignore, &before);
    pid_t first = StartProgram({.workingDirectory = game,
                                .arguments = pair.held,
                                .environment = CrashPointsEnvironment(held),
                                .output = temp.path() / "held-output",
                                .errors = temp.path() / "held-errors"});
    ::sigaction(SIGHUP, &before, nullptr);
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitUntilStopped(first));
    RunResult second = RunInGame(game, pair.other, CrashPointsEnvironment(settings));
    ::kill(first, SIGCONT);
    EXPECT_EQ(WaitForProgram(first), 0);
    EXPECT_EQ(second.status, 0);
    std::string errors = ReadFile(temp.path() / "held-errors");
    EXPECT_TRUE(errors.empty() || errors == kNotice) << Quoted(errors);
    EXPECT_TRUE(second.errors.empty() || second.errors == kNotice) << Quoted(second.errors);

    ExpectNoSkinLost(game, skins);
    // And a later run from what the two left still loses nothing.
    RunResult later = RunInGame(game, {"night"});
    EXPECT_EQ(later.status, 0);
    EXPECT_EQ(SkinContents(game), skins);
    EXPECT_TRUE(IsWholeRecordLine(ReadFile(game / "Lgr/ActLgr.xdt")));
  }
}

const Interleaving kInterleavings[] = {
    {{"night"}, {"rain"}},   {{"rain"}, {"night"}},        {{"night"}, {"night"}},
    {{"night"}, {"default"}}, {{"default.xlgr"}, {"snow.lgr"}}, {{"../extra/out.lgr"}, {"sky.old"}},
};

TEST(ConcurrencyTest, ARunHeldAtEachFileCallWhileAnotherRunsLosesNoSkin) {
  int orders = 0;
  for (const Interleaving& pair : kInterleavings) HoldAtEveryCall(pair, {}, orders);
  std::cout << orders << " orders of two runs, one held at each of its file calls: no skin lost\n";
}

// Where the file system has no RENAME_NOREPLACE, a rename is a link and then
// the old name taken away. A second run may move another skin under that old
// name between the two; the first run must then leave that skin alone.
TEST(ConcurrencyTest, LinkAndUnlinkRunHeldWhileAnotherRunsLosesNoSkin) {
  int orders = 0;
  for (const Interleaving& pair : kInterleavings) HoldAtEveryCall(pair, {NoRenameNoReplaceSetting()}, orders);
  std::cout << orders << " orders of two runs renaming by link, one held at each of its file calls: no skin lost\n";
}

}  // namespace
