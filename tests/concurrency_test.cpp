// Runs of the program at the same moment on one game folder, as a player
// who starts it twice gets them: eight at once, round after round, and one
// run held at each of its file calls while another one starts. Runs take
// turns on the skin folder, so whatever the order, the folder and the record
// are what the same runs give one after another in some order, and the
// record names the skin under "default.lgr". A run that keeps the folder
// too long makes the next one fail with the notice, changing nothing.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/file.h>

#include <cerrno>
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

// Every state that `runs`, one after another in some order, can leave from
// `before`, each run ending as it did: with a switch when `switched` says
// so, with the notice otherwise. Built over the sets of runs already done,
// so that eight runs need 256 steps rather than 40320 orders.
std::set<Snapshot> SerialOutcomes(const Snapshot& before, const std::vector<std::string>& runs,
                                  const std::vector<bool>& switched, const fs::path& game) {
  std::vector<std::set<Snapshot>> after(size_t{1} << runs.size());
  after[0] = {before};
  for (size_t done = 0; done < after.size(); ++done) {
    for (size_t run = 0; run < runs.size(); ++run) {
      if (done & (size_t{1} << run)) continue;
      for (const Snapshot& state : after[done]) {
        ModelRun model = ModelSwitch(GameTree::FromSnapshot(state), {runs[run]}, game.string());
        if (model.completes == switched[run]) after[done | (size_t{1} << run)].insert(model.after.ToSnapshot());
      }
    }
  }
  return after.back();
}

// After complete switches, the record names the skin under "default.lgr":
// its own name is free, since that skin lies under "default.lgr" instead.
void ExpectRecordNamesTheSkinInUse(const fs::path& game, const std::string& record) {
  std::string name = record.substr(0, record.size() - 2);
  EXPECT_TRUE(fs::is_regular_file(game / "Lgr/default.lgr"));
  EXPECT_FALSE(fs::exists(fs::path(game / "Lgr") / name)) << Quoted(name) << " is still there";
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
      const Snapshot before = TakeSnapshot(game);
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
      std::vector<bool> switchedNow;
      for (int i = 0; i < kRunsAtOnce; ++i) {
        std::string n = std::to_string(i);
        choiceList += " " + choices[static_cast<size_t>(i)];
        ASSERT_GT(started[static_cast<size_t>(i)], 0);
        EXPECT_EQ(WaitForProgram(started[static_cast<size_t>(i)]), 0);
        EXPECT_EQ(ReadFile(temp.path() / ("output" + n)), "");
        std::string errors = ReadFile(temp.path() / ("errors" + n));
        EXPECT_TRUE(errors.empty() || IsFailureReport(errors)) << Quoted(errors);
        switched += errors.empty();
        switchedNow.push_back(errors.empty());
        ++runs;
      }
      SCOPED_TRACE("choices:" + choiceList);
      std::string record = ExpectNoSkinLost(game, skins);
      ExpectRecordNamesTheSkinInUse(game, record);
      EXPECT_EQ(SerialOutcomes(before, choices, switchedNow, game).count(TakeSnapshot(game)), 1u)
          << "no order of these runs one after another leaves this";
      if (HasFailure()) return;
    }
  }
  RecordProperty("rounds", rounds);
  std::cout << "figures: " << rounds << " rounds of " << kRunsAtOnce << " runs at once: " << runs << " runs, " << switched
            << " switched, the others showed the notice; each round as the runs one after another\n";
}

struct Interleaving {
  std::vector<std::string> held;    // the run held at each of its file calls
  std::vector<std::string> other;   // the run that starts meanwhile
};

// A run of the test's own, stopped (SIGSTOP) right before or after the call
// `point` of the crash-points library ("after:3"), with what it prints kept
// in `folder`.
pid_t StartHeld(const fs::path& game, const fs::path& folder, const std::vector<std::string>& arguments,
                std::vector<std::string> settings, const std::string& point) {
  settings.push_back("CRASH_POINT=" + point);
  settings.push_back("CRASH_SIGNAL=STOP");
  // A stopped process whose process group is orphaned (as a test runner
  // may leave it) is sent SIGHUP by the kernel; the held run ignores it,
  // an ignored signal being kept across exec, and waits for SIGCONT.
  struct sigaction ignore = {}, before = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGHUP, &ignore, &before);
  pid_t held = StartProgram({.workingDirectory = game,
                             .arguments = arguments,
                             .environment = CrashPointsEnvironment(settings),
                             .output = folder / "held-output",
                             .errors = folder / "held-errors"});
  ::sigaction(SIGHUP, &before, nullptr);
  if (held > 0 && !WaitUntilStopped(held)) return -1;
  return held;
}

// True once the trace shows a refused flock: the run waits for the lock.
bool WaitsForTheLock(const fs::path& trace) {
  for (const TracedCall& call : ReadTrace(trace))
    if (call.call == "flock" && call.result < 0 && call.error == EWOULDBLOCK) return true;
  return false;
}

// One run is stopped right after each of its file calls in turn; while it
// stands, a second run starts and goes as far as it can: to its end, or to
// the lock the first one holds. Then the first goes on. Every order two
// runs can meet in, one call at a time, with no timing: the result is
// always the two one after another.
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
    const Snapshot before = TakeSnapshot(game);
    const std::multiset<std::string> skins = SkinContents(game);
    pid_t first = StartHeld(game, temp.path(), pair.held, settings, "after:" + std::to_string(call.number));
    ASSERT_GT(first, 0);
    const fs::path trace = temp.path() / "other-trace";
    std::vector<std::string> other = settings;
    other.push_back("CRASH_TRACE=" + trace.string());
    pid_t second = StartProgram({.workingDirectory = game,
                                 .arguments = pair.other,
                                 .environment = CrashPointsEnvironment(other),
                                 .output = temp.path() / "other-output",
                                 .errors = temp.path() / "other-errors"});
    ASSERT_GT(second, 0);
    std::optional<int> secondStatus = WaitForProgramOr(second, [&] { return WaitsForTheLock(trace); });
    ::kill(first, SIGCONT);
    EXPECT_EQ(WaitForProgram(first), 0);
    EXPECT_EQ(secondStatus ? *secondStatus : WaitForProgram(second), 0);
    std::string heldErrors = ReadFile(temp.path() / "held-errors");
    std::string otherErrors = ReadFile(temp.path() / "other-errors");
    EXPECT_TRUE(heldErrors.empty() || IsFailureReport(heldErrors)) << Quoted(heldErrors);
    EXPECT_TRUE(otherErrors.empty() || IsFailureReport(otherErrors)) << Quoted(otherErrors);

    std::string record = ExpectNoSkinLost(game, skins);
    EXPECT_EQ(SerialOutcomes(before, {pair.held[0], pair.other[0]}, {heldErrors.empty(), otherErrors.empty()}, game)
                  .count(TakeSnapshot(game)),
              1u)
        << "neither order of the two runs leaves this";
    if (heldErrors.empty() && otherErrors.empty()) ExpectRecordNamesTheSkinInUse(game, record);
  }
}

const Interleaving kInterleavings[] = {
    {{"night"}, {"rain"}},   {{"rain"}, {"night"}},        {{"night"}, {"night"}},
    {{"night"}, {"default"}}, {{"default.xlgr"}, {"snow.lgr"}}, {{"../extra/out.lgr"}, {"sky.old"}},
};

TEST(ConcurrencyTest, ARunHeldAtEachFileCallWhileAnotherRunsLosesNoSkin) {
  int orders = 0;
  for (const Interleaving& pair : kInterleavings) HoldAtEveryCall(pair, {}, orders);
  std::cout << "figures: " << orders << " orders of two runs, one held at each of its file calls: as one after the other\n";
}

// Where the file system has no RENAME_NOREPLACE, a rename is a link and then
// the old name taken away; the lock keeps a second run out in between.
TEST(ConcurrencyTest, LinkAndUnlinkRunHeldWhileAnotherRunsLosesNoSkin) {
  int orders = 0;
  for (const Interleaving& pair : kInterleavings) HoldAtEveryCall(pair, {NoRenameNoReplaceSetting()}, orders);
  std::cout << "figures: " << orders << " orders of two runs renaming by link, one held at each of its file calls: as one after the other\n";
}

// The call of a traced run of `arguments` that takes the skin folder's lock.
long LockCall(const std::vector<std::string>& arguments) {
  ScopedTempDir temp;
  fs::path game = temp.path() / "game";
  MakeEntries(game, ConcurrentGame());
  RunInGame(game, arguments, CrashPointsEnvironment({"CRASH_TRACE=" + (temp.path() / "trace").string()}));
  for (const TracedCall& call : ReadTrace(temp.path() / "trace"))
    if (call.call == "flock" && call.result == 0) return call.number;
  return 0;
}

// A run stopped while it holds the lock, as a debugger or a suspended
// session stops one: the next run waits a few seconds, then shows the
// notice, having changed nothing. (SkinFolderLockTest holds the lock from
// the test itself.)
TEST(ConcurrencyTest, ARunThatCannotGetTheLockShowsTheNoticeAndChangesNothing) {
  const long lockCall = LockCall({"night"});
  ASSERT_GT(lockCall, 0);
  ScopedTempDir temp;
  fs::path game = temp.path() / "game";
  MakeEntries(game, ConcurrentGame());
  pid_t held = StartHeld(game, temp.path(), {"night"}, {}, "after:" + std::to_string(lockCall));
  ASSERT_GT(held, 0);
  const Snapshot before = TakeSnapshot(game);
  RunResult second = RunInGame(game, {"rain"});
  EXPECT_EQ(second.status, 0);
  EXPECT_PRED1(IsFailureReport, second.errors);
  EXPECT_EQ(TakeSnapshot(game), before);
  ::kill(held, SIGCONT);
  EXPECT_EQ(WaitForProgram(held), 0);
  EXPECT_EQ(ReadFile(temp.path() / "held-errors"), "");
  EXPECT_EQ(TakeSnapshot(game), ModelSwitch(GameTree::FromSnapshot(before), {"night"}, game.string()).after.ToSnapshot());
}

// A file system without locks (flock refused as unsupported) does not keep
// a player from switching, even while another program holds the lock that
// the system would otherwise give. Leftovers stay then: without the lock
// another run may be using them.
TEST(ConcurrencyTest, AFileSystemWithoutLocksDoesNotBlockASwitch) {
  for (int error : {EOPNOTSUPP, ENOLCK, ENOSYS}) {
    SCOPED_TRACE("flock fails with " + std::to_string(error));
    ScopedTempDir temp;
    fs::path game = temp.path() / "game";
    Snapshot entries = ConcurrentGame();
    entries["Lgr/.night.lgr-Ab3dE9"] = "";
    MakeEntries(game, entries);
    int folder = ::open((game / "Lgr").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::flock(folder, LOCK_EX), 0);
    const Snapshot before = TakeSnapshot(game);
    RunResult run = RunInGame(game, {"night"}, CrashPointsEnvironment({"CRASH_FLOCK_ERRNO=" + std::to_string(error)}));
    ::close(folder);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");
    Snapshot expected = ModelSwitch(GameTree::FromSnapshot(before), {"night"}, game.string()).after.ToSnapshot();
    expected["Lgr/.night.lgr-Ab3dE9"] = "";
    EXPECT_EQ(TakeSnapshot(game), expected);
  }
}

// What a killed run left in the skin folder goes with the next run that
// holds the lock; whatever could be a skin stays.
TEST(ConcurrencyTest, TheNextRunRemovesWhatAKilledRunLeftAndNothingElse) {
  struct Leftover {
    const char* name;
    const char* content;
    bool removed;
  };
  const Leftover kLeftovers[] = {
      {".ActLgr.xdt-Q1w2E3", "night.lgr\r\n", true},        // a whole new line
      {".ActLgr.xdt-a1B2c3", "", true},                     // killed before it was written
      {".ruxo-skins-zZ9yY8", "", true},                    // a placeholder of a rename by link
      {".ActLgr.xdt-Q1w2E4", "nig", false},                 // torn: could be anything
      {".ActLgr.xdt-Q1w2E5", "night.lgr\r\nrain\r\n", false},  // more than one line
      {".ruxo-skins-zZ9yY9", "a skin", false},             // a skin caught in a rename by link
      {".ruxo-skins-zZ9y_9", "", false},                    // not the placeholders' characters
      {".ruxo-skins-zZ9yY", "", false},                     // too short
      {".default.lgr-zZ9yY8", "", false},                   // an older version's placeholder
      {"ruxo-skins-zZ9yY8", "", false},                     // not hidden
      {"ActLgr.xdt.1234-0.tmp", "night.lgr\r\n", false},    // the Windows build's name
  };
  ScopedTempDir temp;
  fs::path game = temp.path() / "game";
  Snapshot entries = ConcurrentGame();
  for (const Leftover& leftover : kLeftovers) entries[std::string("Lgr/") + leftover.name] = leftover.content;
  entries["Lgr/sub/.ruxo-skins-Ab3dE9"] = "";  // the run looks in the skin folder only
  MakeEntries(game, entries);
  RunResult run = RunInGame(game, {"night"});
  EXPECT_EQ(run.errors, "");
  Snapshot after = TakeSnapshot(game);
  for (const Leftover& leftover : kLeftovers) {
    SCOPED_TRACE(leftover.name);
    EXPECT_EQ(after.count(std::string("Lgr/") + leftover.name), leftover.removed ? 0u : 1u);
  }
  EXPECT_EQ(after.count("Lgr/sub/.ruxo-skins-Ab3dE9"), 1u);
}

}  // namespace
