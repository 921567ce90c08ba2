// Runs of the program at the same moment on one game folder, as a player
// who starts it twice gets them: eight at once, round after round, and one
// run held at each of its file calls while another one starts. Runs take
// turns on the skin folder (a write lock on the record), so whatever the
// order, the folder and the record are what the same runs give one after
// another in some order, and the record names the skin under "default.lgr".
// Then what stands in a run's way: a run stopped while it holds the lock,
// a file system without locks, what a killed run left, and what another
// user who may only read the folder can hold.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/file.h>
#include <sys/wait.h>

#include <algorithm>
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

// What runs at the same time must leave, whatever order they met in: every
// skin once, under one name, none of the program's own files, and a record
// of one whole line, which is returned.
std::string ExpectNoSkinLost(const fs::path& game, const std::multiset<std::string>& skins) {
  std::vector<std::string> leftovers;
  EXPECT_EQ(SkinContents(game, &leftovers), skins);
  EXPECT_TRUE(leftovers.empty());
  EXPECT_EQ(FilesWithTwoNames(game), 0);
  std::string record = ReadFile(game / "Lgr/ActLgr.xdt");
  EXPECT_TRUE(IsWholeRecordLine(record)) << Quoted(record);
  return record;
}

// True when a run's standard error `errors` says it gave up waiting for the
// lock: it changed nothing, whatever a switch of its would have done.
bool GaveUpWaiting(const std::string& errors) {
  const std::string cause = FailureCause(errors);
  return cause.find(": cannot lock the record: ") != std::string::npos &&
         cause.ends_with(" for 5 seconds");
}

// Every state that `runs`, one after another in some order, can leave from
// `before`, each run ending as its standard error in `errors` says: with a
// switch when it is empty, having changed nothing when the run gave up
// waiting for the lock, with the notice of its switch otherwise. Built over
// the sets of runs already done, so that eight runs need 256 steps rather
// than 40320 orders.
std::set<Snapshot> SerialOutcomes(const Snapshot& before, const std::vector<std::string>& runs,
                                  const std::vector<std::string>& errors, const fs::path& game) {
  std::vector<std::set<Snapshot>> after(size_t{1} << runs.size());
  after[0] = {before};
  for (size_t done = 0; done < after.size(); ++done) {
    for (size_t run = 0; run < runs.size(); ++run) {
      if (done & (size_t{1} << run)) continue;
      std::set<Snapshot>& next = after[done | (size_t{1} << run)];
      for (const Snapshot& state : after[done]) {
        if (GaveUpWaiting(errors[run])) {
          next.insert(state);
          continue;
        }
        ModelRun model = ModelSwitch(GameTree::FromSnapshot(state), {runs[run]}, game.string());
        if (model.completes == errors[run].empty()) next.insert(model.after.ToSnapshot());
      }
    }
  }
  return after.back();
}

// The runs' choices and how each ended, one line a run, for a failure's
// message.
std::string RunsAndCauses(const std::vector<std::string>& runs, const std::vector<std::string>& errors) {
  std::string lines;
  for (size_t run = 0; run < runs.size(); ++run)
    lines += "\n  run " + std::to_string(run) + " " + Quoted(runs[run]) + ": " +
             (errors[run].empty() ? std::string("switched") : Quoted(FailureCause(errors[run])));
  return lines;
}

// After complete switches, the record names the skin under "default.lgr":
// its own name is free, since that skin lies under "default.lgr" instead.
void ExpectRecordNamesTheSkinInUse(const fs::path& game, const std::string& record) {
  std::string name = record.substr(0, record.size() - 2);
  EXPECT_TRUE(fs::is_regular_file(game / "Lgr/default.lgr"));
  EXPECT_FALSE(fs::exists(fs::path(game / "Lgr") / name)) << Quoted(name) << " is still there";
}

// The rounds' game folders are dealt out to shards that run side by side;
// every shard draws the whole run's choices, so that the rounds and their
// choices are the same however many shards there are.
constexpr int kShards = 4;

class EightRunsAtOnceTest : public testing::TestWithParam<int> {};

TEST_P(EightRunsAtOnceTest, LoseNoSkin) {
  const int shard = GetParam();
  std::mt19937_64 random(0xc0ffee);
  auto choose = [&] {
    return kConcurrentChoices[std::uniform_int_distribution<size_t>(0, std::size(kConcurrentChoices) - 1)(random)];
  };
  int rounds = 0, runs = 0, switched = 0;
  for (int block = 0; block * kRoundsPerGame < kRounds; ++block) {
    if (block % kShards != shard) {
      for (int draw = 0; draw < kRoundsPerGame * kRunsAtOnce; ++draw) choose();
      continue;
    }
    ScopedTempDir temp;
    fs::path game = temp.path() / "game";
    MakeEntries(game, ConcurrentGame());
    const std::multiset<std::string> skins = SkinContents(game);
    for (int round = 0; round < kRoundsPerGame; ++round, ++rounds) {
      SCOPED_TRACE("round " + std::to_string(block * kRoundsPerGame + round));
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
        choices.push_back(choose());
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
      std::vector<std::string> errorsNow;
      for (int i = 0; i < kRunsAtOnce; ++i) {
        std::string n = std::to_string(i);
        choiceList += " " + choices[static_cast<size_t>(i)];
        ASSERT_GT(started[static_cast<size_t>(i)], 0);
        EXPECT_EQ(WaitForProgram(started[static_cast<size_t>(i)]), 0);
        EXPECT_EQ(ReadFile(temp.path() / ("output" + n)), "");
        std::string errors = ReadFile(temp.path() / ("errors" + n));
        EXPECT_TRUE(errors.empty() || IsFailureReport(errors)) << Quoted(errors);
        switched += errors.empty();
        errorsNow.push_back(errors);
        ++runs;
      }
      SCOPED_TRACE("choices:" + choiceList);
      std::string record = ExpectNoSkinLost(game, skins);
      ExpectRecordNamesTheSkinInUse(game, record);
      EXPECT_EQ(SerialOutcomes(before, choices, errorsNow, game).count(TakeSnapshot(game)), 1u)
          << "no order of these runs one after another leaves this:" << RunsAndCauses(choices, errorsNow);
      if (HasFailure()) return;
    }
  }
  RecordProperty("rounds", rounds);
  // The shards' figures are added up, so the one number that is no count
  // is spelled out.
  static_assert(kRunsAtOnce == 8);
  std::cout << "figures: " << rounds << " rounds of eight runs at once: " << runs << " runs, " << switched
            << " switched, the others showed the notice; each round as the runs one after another\n";
}

INSTANTIATE_TEST_SUITE_P(Shards, EightRunsAtOnceTest, testing::Range(0, kShards),
                         [](const testing::TestParamInfo<int>& shard) {
                           return "shard" + std::to_string(shard.param) + "_EightRunsAtOnce";
                         });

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

// True for a trace line of the record's lock being taken (F_OFD_SETLK of a
// write lock), or refused while another holds it.
bool TakesTheLock(const TracedCall& call) { return call.call == "fcntl" && call.second == "F_OFD_SETLK F_WRLCK"; }

// True once the trace shows a refused lock: the run waits for it.
bool WaitsForTheLock(const fs::path& trace) {
  for (const TracedCall& call : ReadTrace(trace))
    if (TakesTheLock(call) && call.result < 0 && (call.error == EAGAIN || call.error == EACCES)) return true;
  return false;
}

// One run is stopped right after each of its file calls in turn; while it
// stands, a second run starts and goes as far as it can: to its end, or to
// the lock the first one holds. Then the first goes on. Every order two
// runs can meet in, one call at a time, with no timing: the result is
// always the two one after another. Each starts in a game folder `entries`.
void HoldAtEveryCall(const Interleaving& pair, const std::vector<std::string>& settings, int& orders,
                     const Snapshot& entries = ConcurrentGame()) {
  SCOPED_TRACE("held: " + pair.held[0] + ", meanwhile: " + pair.other[0]);
  std::vector<TracedCall> calls;
  {
    ScopedTempDir temp;
    fs::path game = temp.path() / "game";
    MakeEntries(game, entries);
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
    MakeEntries(game, entries);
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
    EXPECT_EQ(SerialOutcomes(before, {pair.held[0], pair.other[0]}, {heldErrors, otherErrors}, game)
                  .count(TakeSnapshot(game)),
              1u)
        << "neither order of the two runs leaves this:"
        << RunsAndCauses({pair.held[0], pair.other[0]}, {heldErrors, otherErrors});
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

// The first run after a killed one puts back what that one left, holding the
// lock all the while: held at each of its file calls, it keeps a second run
// out until it is done, whichever record it keeps. Each row is what a run
// killed in the middle of its switch to the night skin left.
TEST(ConcurrencyTest, ARunHeldAtEachFileCallWhileItPutsBackWhatAKilledRunLeftLosesNoSkin) {
  const Snapshot night = Changed(ConcurrentGame(), {{"Lgr/default.lgr", "night skin"},
                                                    {"Lgr/default.xlgr", "stock skin"},
                                                    {"Lgr/night.lgr", kGone},
                                                    {"Lgr/.ruxo-skins.new", "night.lgr\r\n"}});
  const struct {
    const char* what;
    Snapshot left;
  } kRows[] = {
      {"the skins moved, the record not yet swapped", night},
      {"the skins moved, the record set aside", Changed(night, {{"Lgr/ActLgr.xdt", kGone},
                                                                {"Lgr/.ruxo-skins.old", "default.xlgr\r\n"}})},
      {"the new line written, no skin moved", Changed(ConcurrentGame(), {{"Lgr/.ruxo-skins.new", "night.lgr\r\n"}})},
  };
  int orders = 0;
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    HoldAtEveryCall({{"rain"}, {"snow.lgr"}}, {}, orders, row.left);
  }
  std::cout << "figures: " << orders << " orders of two runs after a killed one, the first held at each of its file calls: as one after the other\n";
}

// The file calls of a traced run of `arguments` in a game folder of its own.
std::vector<TracedCall> CallsOf(const std::vector<std::string>& arguments) {
  ScopedTempDir temp;
  fs::path game = temp.path() / "game";
  MakeEntries(game, ConcurrentGame());
  RunInGame(game, arguments, CrashPointsEnvironment({"CRASH_TRACE=" + (temp.path() / "trace").string()}));
  return ReadTrace(temp.path() / "trace");
}

// The call of a traced run of `arguments` that takes the skin folder's lock.
long LockCall(const std::vector<std::string>& arguments) {
  for (const TracedCall& call : CallsOf(arguments))
    if (TakesTheLock(call) && call.result == 0) return call.number;
  return 0;
}

// The number of the first of `calls` from call `after` on that `is` picks,
// 0 for none.
long FirstCall(const std::vector<TracedCall>& calls, long after, const std::function<bool(const TracedCall&)>& is) {
  for (const TracedCall& call : calls)
    if (call.number > after && is(call)) return call.number;
  return 0;
}

// While a run swaps the record, no file has the record's name for a moment:
// the old one is set aside before the new one takes its name, and the set-
// aside one goes once it is let go. A second run that looks for the record
// just then still waits its turn: stopped right after it found no record,
// it goes on once the swapping run has gone to its end, or while that run
// holds on right after it let go of the set-aside record, before it removes
// it. Stopped again at its first skin's rename, it holds the lock: a third
// run started then waits for it, and the three runs leave what they give
// one after another.
TEST(ConcurrencyTest, ARunThatLooksForTheRecordWhileAnotherRunSwapsItWaitsItsTurn) {
  const std::vector<std::string> swapping{"night"}, looking{"rain"}, third{"snow.lgr"};
  const std::vector<TracedCall> swaps = CallsOf(swapping), looks = CallsOf(looking);
  const long asideCall = FirstCall(swaps, 0, [](const TracedCall& call) {
    return call.result == 0 && call.first == "ActLgr.xdt" && call.second == ".ruxo-skins.old";
  });
  const long letGoCall = FirstCall(swaps, asideCall, [](const TracedCall& call) {
    return call.call == "close" && call.firstPath.ends_with("/.ruxo-skins.old");
  });
  // The look: the open of the record that the lock is then taken on.
  const long lookCall = FirstCall(looks, 0, [](const TracedCall& call) { return TakesTheLock(call); }) - 1;
  ASSERT_GT(asideCall, 0);
  ASSERT_GT(letGoCall, 0);
  ASSERT_GT(lookCall, 0);
  ASSERT_EQ(looks[static_cast<size_t>(lookCall - 1)].first, "ActLgr.xdt");
  const struct {
    const char* what;
    bool heldAfterLettingGo;  // the swapping run stops again once it let go of the set-aside record
  } kRows[] = {{"the swapping run goes to its end", false},
               {"the swapping run holds on after it let go of the set-aside record", true}};
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    ScopedTempDir temp;
    const fs::path game = temp.path() / "game", swapper = temp.path() / "swapper", looker = temp.path() / "looker";
    fs::create_directories(swapper);
    fs::create_directories(looker);
    MakeEntries(game, ConcurrentGame());
    const Snapshot before = TakeSnapshot(game);
    const std::multiset<std::string> skins = SkinContents(game);
    std::string swapPoints = "after:" + std::to_string(asideCall);
    if (row.heldAfterLettingGo) swapPoints += ",after:" + std::to_string(letGoCall);
    const pid_t swap = StartHeld(game, swapper, swapping, {}, swapPoints);
    ASSERT_GT(swap, 0);
    const fs::path lookTrace = temp.path() / "look-trace";
    const pid_t look = StartHeld(game, looker, looking, {"CRASH_TRACE=" + lookTrace.string()},
                                 "after:" + std::to_string(lookCall) + ",after:renameat2");
    if (look <= 0) ::kill(swap, SIGKILL);
    ASSERT_GT(look, 0);
    const std::vector<TracedCall> looked = ReadTrace(lookTrace);
    EXPECT_TRUE(!looked.empty() && looked.back().error == ENOENT) << "the look found a record";
    ::kill(swap, SIGCONT);
    if (row.heldAfterLettingGo) {
      EXPECT_TRUE(WaitUntilStopped(swap));
      // On, until it has locked the set-aside record that the swapping run let go.
      ::kill(look, SIGCONT);
      const std::optional<int> early = WaitForProgramOr(look, [&] {
        for (const TracedCall& call : ReadTrace(lookTrace))
          if (TakesTheLock(call) && call.result == 0 && call.firstPath.ends_with("/.ruxo-skins.old")) return true;
        return false;
      });
      EXPECT_FALSE(early) << "the run ended before it locked the set-aside record";
      ::kill(swap, SIGCONT);
      EXPECT_EQ(WaitForProgram(swap), 0);
    } else {
      EXPECT_EQ(WaitForProgram(swap), 0);
      ::kill(look, SIGCONT);
    }
    EXPECT_TRUE(WaitUntilStopped(look)) << "the looking run ended before its first rename";
    const fs::path thirdTrace = temp.path() / "third-trace";
    const pid_t next = StartProgram({.workingDirectory = game,
                                     .arguments = third,
                                     .environment = CrashPointsEnvironment({"CRASH_TRACE=" + thirdTrace.string()}),
                                     .output = temp.path() / "third-output",
                                     .errors = temp.path() / "third-errors"});
    EXPECT_GT(next, 0);
    const std::optional<int> nextStatus =
        next > 0 ? WaitForProgramOr(next, [&] { return WaitsForTheLock(thirdTrace); }) : std::optional<int>(-1);
    EXPECT_FALSE(nextStatus) << "a third run went through while the looking run was in the middle of its switch";
    ::kill(look, SIGCONT);
    EXPECT_EQ(WaitForProgram(look), 0);
    EXPECT_EQ(nextStatus ? *nextStatus : WaitForProgram(next), 0);
    const std::string swapErrors = ReadFile(swapper / "held-errors"), lookErrors = ReadFile(looker / "held-errors"),
                      nextErrors = ReadFile(temp.path() / "third-errors");
    EXPECT_EQ(swapErrors, "");
    EXPECT_EQ(lookErrors, "");
    EXPECT_EQ(nextErrors, "");
    ExpectNoSkinLost(game, skins);
    EXPECT_EQ(SerialOutcomes(before, {swapping[0], looking[0], third[0]}, {swapErrors, lookErrors, nextErrors}, game)
                  .count(TakeSnapshot(game)),
              1u)
        << "no order of the three runs one after another leaves this:"
        << RunsAndCauses({swapping[0], looking[0], third[0]}, {swapErrors, lookErrors, nextErrors});
  }
}

// A run stopped while it holds the lock, as a debugger or a suspended
// session stops one: the next run waits five seconds, then shows the
// notice, having changed nothing, with a cause line that names no process
// (the lock is the open file's, not a process's). Once the held run has
// ended, the lock is gone with it and the next run switches.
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
  EXPECT_EQ(FailureCause(second.errors),
            "Lgr/ActLgr.xdt: cannot lock the record: another program has held a lock on it for 5 seconds")
      << Quoted(second.errors);
  EXPECT_EQ(TakeSnapshot(game), before);
  ::kill(held, SIGCONT);
  EXPECT_EQ(WaitForProgram(held), 0);
  EXPECT_EQ(ReadFile(temp.path() / "held-errors"), "");
  const Snapshot switched = TakeSnapshot(game);
  EXPECT_EQ(switched, ModelSwitch(GameTree::FromSnapshot(before), {"night"}, game.string()).after.ToSnapshot());
  RunResult next = RunInGame(game, {"rain"});
  EXPECT_EQ(next.errors, "");
  EXPECT_EQ(TakeSnapshot(game), ModelSwitch(GameTree::FromSnapshot(switched), {"rain"}, game.string()).after.ToSnapshot());
}

// A write lock on the whole record, as an open file description's lock
// (`ofd`) or a process's, held by this test or a child of it; -1 when it
// cannot be had.
int LockRecord(const fs::path& record, short type, bool ofd) {
  int fd = ::open(record.c_str(), (type == F_WRLCK ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  if (fd >= 0 && ::fcntl(fd, ofd ? F_OFD_SETLK : F_SETLK, &lock) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A file system without locks (fcntl's locks refused as unsupported) does
// not keep a player from switching, even while another program holds the
// lock that the system would otherwise give.
TEST(ConcurrencyTest, AFileSystemWithoutLocksDoesNotBlockASwitch) {
  for (int error : {EOPNOTSUPP, ENOLCK, ENOSYS, EINVAL}) {
    SCOPED_TRACE("fcntl's locks fail with " + std::to_string(error));
    ScopedTempDir temp;
    fs::path game = temp.path() / "game";
    Snapshot entries = ConcurrentGame();
    entries["Lgr/.night.lgr-Ab3dE9"] = "";
    MakeEntries(game, entries);
    const int held = LockRecord(game / "Lgr/ActLgr.xdt", F_WRLCK, true);
    ASSERT_GE(held, 0);
    const Snapshot before = TakeSnapshot(game);
    RunResult run = RunInGame(game, {"night"}, CrashPointsEnvironment({NoLockSetting(error)}));
    ::close(held);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");
    Snapshot expected = ModelSwitch(GameTree::FromSnapshot(before), {"night"}, game.string()).after.ToSnapshot();
    expected["Lgr/.night.lgr-Ab3dE9"] = "";
    EXPECT_EQ(TakeSnapshot(game), expected);
  }
}

// What a killed run left in the skin folder, under the program's own fixed
// names and in their shapes, goes with the next run that holds the lock;
// whatever else lies there stays, however much it looks like what older
// versions left under random names. Each row is a game folder of its own.
TEST(ConcurrencyTest, TheNextRunRemovesWhatAKilledRunLeftAndNothingElse) {
  struct Row {
    const char* what;
    Snapshot left;                     // added to the game folder
    std::vector<const char*> removed;  // of `left`, what the run removes
    bool switches;
  };
  const Row kRows[] = {
      {"a whole new line", {{"Lgr/.ruxo-skins.new", "night.lgr\r\n"}}, {"Lgr/.ruxo-skins.new"}, true},
      {"a new line killed before it was written", {{"Lgr/.ruxo-skins.new", ""}}, {"Lgr/.ruxo-skins.new"}, true},
      {"a start of the new line, as a power cut leaves it", {{"Lgr/.ruxo-skins.new", "nig"}}, {"Lgr/.ruxo-skins.new"}, true},
      // Not a shape the program gives it: kept, and the new line cannot be
      // written under its name.
      {"two lines under the new line's name", {{"Lgr/.ruxo-skins.new", "night.lgr\r\nrain\r\n"}}, {}, false},
      {"the old record set aside beside the record", {{"Lgr/.ruxo-skins.old", "default.xlgr\r\n"}},
       {"Lgr/.ruxo-skins.old"}, true},
      {"a placeholder its note names",
       {{"Lgr/.ruxo-skins.note", ".ruxo-skins.hold1\r\n"}, {"Lgr/.ruxo-skins.hold1", ""}},
       {"Lgr/.ruxo-skins.note", "Lgr/.ruxo-skins.hold1"}, true},
      {"a reserved name its note names", {{"Lgr/.ruxo-skins.note", "ice.lgr\r\n"}, {"Lgr/ice.lgr", ""}},
       {"Lgr/.ruxo-skins.note", "Lgr/ice.lgr"}, true},
      {"a skin under a name the note names", {{"Lgr/.ruxo-skins.note", "snow.lgr\r\n"}}, {"Lgr/.ruxo-skins.note"}, true},
      {"a placeholder no note names", {{"Lgr/.ruxo-skins.hold2", ""}}, {}, true},
      // A player's own hidden files that merely look like what older
      // versions left.
      {"a hidden file like an old temporary record, holding a record line", {{"Lgr/.ActLgr.xdt-Qwerty", "night.lgr\r\n"}},
       {}, true},
      {"an empty hidden file like an old temporary record", {{"Lgr/.ActLgr.xdt-a1B2c3", ""}}, {}, true},
      {"an empty hidden file like an old placeholder", {{"Lgr/.ruxo-skins-zZ9yY8", ""}}, {}, true},
      {"an old placeholder holding a skin", {{"Lgr/.ruxo-skins-zZ9yY9", "a skin"}}, {}, true},
      {"an older version's placeholder", {{"Lgr/.default.lgr-zZ9yY8", ""}}, {}, true},
      {"the Windows build's old temporary record", {{"Lgr/ActLgr.xdt.1234-0.tmp", "night.lgr\r\n"}}, {}, true},
      {"the fixed names in a folder below the skin folder",
       {{"Lgr/sub/.ruxo-skins.new", "night.lgr\r\n"}, {"Lgr/sub/.ruxo-skins.hold1", ""}, {"Lgr/sub/.ruxo-skins-Ab3dE9", ""}},
       {}, true},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    ScopedTempDir temp;
    fs::path game = temp.path() / "game";
    Snapshot entries = ConcurrentGame();
    for (const auto& [name, content] : row.left) entries[name] = content;
    MakeEntries(game, entries);
    const Snapshot before = TakeSnapshot(game);
    RunResult run = RunInGame(game, {"night"});
    EXPECT_EQ(run.status, 0);
    if (row.switches)
      EXPECT_EQ(run.errors, "");
    else
      EXPECT_PRED1(IsFailureReport, run.errors);
    const Snapshot after = TakeSnapshot(game);
    for (const auto& [name, content] : row.left) {
      if (ConcurrentGame().count(name) != 0) continue;  // a skin of the game, named by the note
      const bool removed = std::find(row.removed.begin(), row.removed.end(), name) != row.removed.end();
      EXPECT_EQ(after.count(name), removed ? 0u : 1u) << name;
      if (!removed && after.count(name) != 0) {
        EXPECT_EQ(after.at(name), content) << name;
      }
    }
    EXPECT_EQ(TakeSnapshot(game), ModelSwitch(GameTree::FromSnapshot(before), {"night"}, game.string()).after.ToSnapshot());
  }
}

// Another user, who may read the skin folder and the record but not change
// them, holds what such a user can: a descriptor of the folder (with a
// flock on it, which any reader may take) or of the record, or a read lock
// on the record. Descriptors and flocks are not the record's write lock: the
// run switches at once. A read lock is a record lock all the same, which the
// system lets any reader take: the run waits for it, then shows the notice
// with a cause line that names what holds it, as far as the system tells.
TEST(ConcurrencyTest, WhatAnotherUserWhoMayOnlyReadCanDoToARun) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root to hold the files as another user";
  enum class Hold { kFolder, kFolderFlock, kRecord, kRecordFlock, kOfdReadLock, kProcessReadLock };
  const struct {
    const char* what;
    Hold hold;
    bool waits;
    const char* holder;  // how the cause line names the holder; "process" gets the holder's id
  } kRows[] = {
      {"a read descriptor of the skin folder", Hold::kFolder, false, ""},
      {"a read descriptor of the skin folder, with a flock", Hold::kFolderFlock, false, ""},
      {"a read descriptor of the record", Hold::kRecord, false, ""},
      {"a read descriptor of the record, with a flock", Hold::kRecordFlock, false, ""},
      {"an open file description's read lock on the record", Hold::kOfdReadLock, true, "another program"},
      {"a process's read lock on the record", Hold::kProcessReadLock, true, "process"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    ScopedTempDir temp;
    fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    const fs::path game = temp.path() / "game";
    MakeEntries(game, ConcurrentGame());
    const Snapshot before = TakeSnapshot(game);
    // The holder: a child that becomes nobody, takes hold, says so, and
    // keeps it until it is killed.
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(1);
      const fs::path folder = game / "Lgr", record = game / "Lgr/ActLgr.xdt";
      int fd = -1;
      switch (row.hold) {
        case Hold::kFolder:
        case Hold::kFolderFlock:
          fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
          if (row.hold == Hold::kFolderFlock && ::flock(fd, LOCK_EX) != 0) ::_exit(2);
          break;
        case Hold::kRecord:
        case Hold::kRecordFlock:
          fd = ::open(record.c_str(), O_RDONLY);
          if (row.hold == Hold::kRecordFlock && ::flock(fd, LOCK_EX) != 0) ::_exit(2);
          break;
        case Hold::kOfdReadLock:
        case Hold::kProcessReadLock:
          fd = LockRecord(record, F_RDLCK, row.hold == Hold::kOfdReadLock);
          break;
      }
      if (fd < 0 || ::write(ready[1], "r", 1) != 1) ::_exit(3);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    const bool holds = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    RunResult run;
    if (holds) run = RunInGame(game, {"night"});
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ASSERT_TRUE(holds) << "the holder could not take hold";
    EXPECT_EQ(run.status, 0);
    if (!row.waits) {
      EXPECT_EQ(run.errors, "");
      EXPECT_EQ(TakeSnapshot(game), ModelSwitch(GameTree::FromSnapshot(before), {"night"}, game.string()).after.ToSnapshot());
      continue;
    }
    EXPECT_PRED1(IsFailureReport, run.errors);
    EXPECT_EQ(TakeSnapshot(game), before);
    const std::string holderWords =
        std::string(row.holder) == "process" ? "process " + std::to_string(holder) : std::string(row.holder);
    EXPECT_NE(run.errors.find("Lgr/ActLgr.xdt: cannot lock the record: " + holderWords), std::string::npos)
        << Quoted(run.errors);
    EXPECT_NE(run.errors.find("has held a lock on it for 5 seconds"), std::string::npos) << Quoted(run.errors);
  }
}

}  // namespace
