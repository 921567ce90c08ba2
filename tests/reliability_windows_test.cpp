// The Windows build under stress, under Wine: runs ended by force at
// moments spread over a switch, runs let go together on one skin folder,
// and files another program holds for a moment. The Linux crash points come
// from a library loaded in front of the C library, which a Windows program
// cannot be given; here the moments come from the clock and from the skin
// folder's own change notifications.

#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <set>

#include "switch_cases.h"
#include "switch_model.h"
#include "test_support_windows.h"

namespace {

const std::string kRecord = "Lgr/ActLgr.xdt";

struct KillScenario {
  const char* what;
  Snapshot game;
  std::vector<std::string> arguments;
};

const KillScenario kKillScenarios[] = {
    {"a skin chosen while the stock skin is in use", StockGame(), {"night"}},
    {"another skin chosen", NightInUse(), {"rain"}},
    {"the stock skin chosen back", NightInUse(), {"default"}},
    {"the outgoing skin parked as \"unknown.lgr\"", NightInUse({{"Lgr/night.lgr", "second night"}}), {"rain"}},
    {"a skin from outside the skin folder", Game({{"extra/snow.lgr", "snow skin"}}), {"../extra/snow.lgr"}},
};

// Where a killed run stopped, as its folder shows it.
enum class Reached { kNothing, kPart, kAll };

struct KillTally {
  int kills = 0;
  int untouched = 0;
  int partway = 0;
  int complete = 0;
  int temporaryLeft = 0;
};

// The switch takes about a millisecond of a run that Wine needs a good part
// of a second to start, so a kill at a random moment of the whole run seldom
// falls inside it. Every other kill waits for the skin folder's first change
// (the record's new line written beside it) and then
// lets the run go on for a random few hundred microseconds more; or waits
// for the next change, the skin in use parked, and then lets it go on.
void KillOnce(const KillScenario& scenario, std::mt19937_64& random, bool afterFirstChange, double runSeconds,
              KillTally& tally) {
  ScopedTempDir temp;
  const fs::path game = temp.path() / "game";
  MakeEntries(game, scenario.game);
  const std::multiset<std::string> skins = SkinContents(game);
  const Snapshot before = TakeSnapshot(game);
  const std::string root = Utf8FromPath(game);
  const ModelRun whole = ModelSwitch(GameTree::FromSnapshot(before), scenario.arguments, root);
  ASSERT_TRUE(whole.completes) << whole.failure;
  const std::string oldRecord = before.at(kRecord);
  const std::string newRecord = RecordBytes(whole.chosen) + "\r\n";

  HANDLE change = ::FindFirstChangeNotificationW(
      (game / "Lgr").c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
  ASSERT_NE(change, INVALID_HANDLE_VALUE);
  {
    StartedRun run({.workingDirectory = game}, scenario.arguments);
    LARGE_INTEGER frequency, start, now;
    ::QueryPerformanceFrequency(&frequency);
    if (afterFirstChange) {
      HANDLE either[] = {change, run.process()};
      ::WaitForMultipleObjects(2, either, FALSE, 30000);
      // Every other kill lets the first skin move first: the new line is
      // written and flushed before, which takes longer than the spin.
      if (std::uniform_int_distribution<int>(0, 1)(random) == 1 && ::FindNextChangeNotification(change))
        ::WaitForMultipleObjects(2, either, FALSE, 30000);
      const double spin = std::uniform_real_distribution<double>(0, 600e-6)(random);
      ::QueryPerformanceCounter(&start);
      do ::QueryPerformanceCounter(&now);
      while (static_cast<double>(now.QuadPart - start.QuadPart) < spin * static_cast<double>(frequency.QuadPart));
    } else {
      const double delay = std::uniform_real_distribution<double>(0, runSeconds)(random);
      ::WaitForSingleObject(run.process(), static_cast<DWORD>(delay * 1000));
    }
    run.Terminate();
  }
  ::FindCloseChangeNotification(change);
  ++tally.kills;

  // No skin lost or doubled. The record is its old line or its new one, or,
  // killed between the two renames that swap it, set aside whole as
  // ".ruxo-skins.old"; the new line left beside it holds a start of itself.
  std::vector<std::string> leftovers;
  EXPECT_EQ(SkinContents(game, &leftovers), skins);
  EXPECT_EQ(FilesWithTwoNames(game), 0);
  std::string record = RecordOf(game);
  const fs::path setAside = game / "Lgr/.ruxo-skins.old";
  if (fs::exists(setAside)) {
    EXPECT_EQ(ReadFile(setAside), oldRecord);
    if (record == "<no record>") record = oldRecord;
  }
  EXPECT_TRUE(record == oldRecord || record == newRecord) << Quoted(record);
  EXPECT_EQ(WrongLeftovers(game, leftovers, oldRecord, newRecord), std::vector<std::string>{});
  tally.temporaryLeft += !leftovers.empty();
  const Snapshot killed = TakeSnapshot(game);
  // Where the skins lie, the record and the program's own files aside.
  auto skinPlaces = [](Snapshot snapshot) {
    for (auto entry = snapshot.begin(); entry != snapshot.end();)
      entry = entry->first == kRecord || IsProgramFileName(Utf8FromPath(PathFromUtf8(entry->first).filename()))
                  ? snapshot.erase(entry)
                  : std::next(entry);
    return snapshot;
  };
  const Reached reached = skinPlaces(killed) == skinPlaces(before) && record == oldRecord ? Reached::kNothing
                          : skinPlaces(killed) == skinPlaces(whole.after.ToSnapshot()) && record == newRecord
                              ? Reached::kAll
                              : Reached::kPart;
  (reached == Reached::kNothing ? tally.untouched : reached == Reached::kAll ? tally.complete : tally.partway) += 1;

  // The next run, from whatever was left, does what the rules say of that
  // folder, and still loses nothing.
  const std::vector<std::string> next = {"rain"};
  const ModelRun model = ModelSwitch(GameTree::FromSnapshot(killed), next, root);
  RunResult result = RunSwitcher({.workingDirectory = game}, next);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors.empty(), model.completes) << Quoted(result.errors) << " " << model.failure;
  EXPECT_EQ(TakeSnapshot(game), model.after.ToSnapshot());
  EXPECT_EQ(SkinContents(game), skins);
}

double SecondsOfOneRun(const KillScenario& scenario) {
  ScopedTempDir game;
  MakeEntries(game.path(), scenario.game);
  LARGE_INTEGER frequency, start, end;
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&start);
  RunSwitcher({.workingDirectory = game.path()}, scenario.arguments);
  ::QueryPerformanceCounter(&end);
  return static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

constexpr int kKillsPerScenario = 16;

void KillEverywhere(bool afterFirstChange, uint64_t seed) {
  std::mt19937_64 random(seed);
  KillTally tally;
  for (const KillScenario& scenario : kKillScenarios) {
    SCOPED_TRACE(scenario.what);
    const double runSeconds = SecondsOfOneRun(scenario);
    for (int i = 0; i < kKillsPerScenario && !testing::Test::HasFailure(); ++i) {
      SCOPED_TRACE("kill " + std::to_string(i));
      KillOnce(scenario, random, afterFirstChange, runSeconds, tally);
    }
  }
  testing::Test::RecordProperty("kills", tally.kills);
  std::cout << "figures: " << tally.kills << " runs ended by force: " << tally.untouched << " before any change, "
            << tally.partway << " part-way, " << tally.complete << " after the switch was complete; " << tally.temporaryLeft
            << " left a file of the program's own; no skin lost\n";
}

TEST(KillWindowsTest, ARunEndedAtARandomMomentLosesNoSkin) { KillEverywhere(false, 0x6b111); }

TEST(KillWindowsTest, ARunEndedDuringItsSwitchLosesNoSkin) { KillEverywhere(true, 0x6b112); }

// Several runs let go at one moment: each is made with its first thread
// held, and all are released together.
constexpr int kRunsAtOnce = 6;
constexpr int kRounds = 60;
constexpr int kRoundsPerGame = 10;

// The skin each own name stands for in ConcurrentGame.
const std::map<std::string, std::string> kOwnNames = {
    {"default.xlgr", "stock skin"}, {"night.lgr", "night skin"}, {"rain.lgr", "rain skin"},
    {"snow.lgr", "snow skin"},      {"sky.old", "sky skin"},     {"../extra/out.lgr", "outside skin"}};

// After each round no skin is lost or doubled, and the record names the skin
// that lies under "default.lgr", nothing lying under that name, as after
// runs one at a time.
void RunTogether() {
  std::mt19937_64 random(0xc0ffee);
  int rounds = 0, runs = 0, switched = 0;
  for (int block = 0; block * kRoundsPerGame < kRounds; ++block) {
    ScopedTempDir temp;
    const fs::path game = temp.path() / "game";
    MakeEntries(game, ConcurrentGame());
    const std::multiset<std::string> skins = SkinContents(game);
    for (int round = 0; round < kRoundsPerGame; ++round, ++rounds) {
      std::string choiceList;
      std::vector<std::unique_ptr<StartedRun>> started;
      for (int i = 0; i < kRunsAtOnce; ++i) {
        std::string choice =
            kConcurrentChoices[std::uniform_int_distribution<size_t>(0, std::size(kConcurrentChoices) - 1)(random)];
        choiceList += " " + choice;
        started.push_back(std::make_unique<StartedRun>(RunOptions{.workingDirectory = game},
                                                       std::vector<std::string>{choice}, true));
      }
      SCOPED_TRACE("round " + std::to_string(rounds) + ", choices:" + choiceList);
      for (auto& run : started) run->Resume();
      for (auto& run : started) {
        RunResult result = run->Wait();
        EXPECT_EQ(result.status, 0);
        // Each waits its turn, a few milliseconds per run before it: every
        // choice switches (a missing skin brings the stock skin back).
        EXPECT_EQ(result.errors, "") << choiceList;
        switched += result.errors.empty();
        ++runs;
      }
      std::vector<std::string> leftovers;
      EXPECT_EQ(SkinContents(game, &leftovers), skins);
      EXPECT_TRUE(leftovers.empty()) << leftovers.front();
      EXPECT_EQ(FilesWithTwoNames(game), 0);
      const std::string record = RecordOf(game);
      EXPECT_TRUE(IsWholeRecordLine(record)) << Quoted(record);
      if (IsWholeRecordLine(record)) {
        const std::string name = record.substr(0, record.size() - 2);
        EXPECT_TRUE(fs::is_regular_file(game / "Lgr/default.lgr"));
        EXPECT_FALSE(fs::exists(game / "Lgr" / PathFromUtf8(name))) << name;
        auto own = kOwnNames.find(name);
        if (own != kOwnNames.end() && fs::is_regular_file(game / "Lgr/default.lgr")) {
          EXPECT_EQ(ReadFile(game / "Lgr/default.lgr"), own->second) << name;
        }
      }
      if (testing::Test::HasFailure()) return;
    }
  }
  testing::Test::RecordProperty("rounds", rounds);
  std::cout << "figures: " << rounds << " rounds of " << kRunsAtOnce << " runs let go together: " << runs
            << " runs, " << switched << " switched; each round as runs one after another\n";
}

// The lock on the skin folder makes them take turns, so they leave what runs
// one after another leave.
TEST(ConcurrencyWindowsTest, RunsLetGoTogetherTakeTurnsAndLoseNoSkin) { RunTogether(); }

// Files held by another program (here the test) as a virus scanner or an
// indexer holds a file it looks at: open, without delete sharing, for a
// moment from the start of the run. The run tries again for about a second
// in all and switches. (A file held for the whole run stops the switch:
// FailuresWindowsTest.FilesHeldOpenStopTheSwitch.)
TEST(HeldFileWindowsTest, AFileHeldForAMomentIsWaitedFor) {
  const struct {
    const char* what;
    const char* path;
    DWORD share;
  } cases[] = {
      {"the record, while it is replaced", "Lgr/ActLgr.xdt", FILE_SHARE_READ | FILE_SHARE_WRITE},
      {"the chosen skin, while it is put in use", "Lgr/night.lgr", FILE_SHARE_READ},
      {"the skin in use, while it is parked", "Lgr/default.lgr", FILE_SHARE_READ},
  };
  // Well inside the retry's bound, counted from the start of the run, which
  // Wine takes a fifth of a second or so to begin.
  constexpr DWORD kMomentMs = 600;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir game;
    MakeEntries(game.path(), StockGame());
    HANDLE file = ::CreateFileW((game.path() / c.path).c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    StartedRun run({.workingDirectory = game.path()}, {"night"});
    ::WaitForSingleObject(run.process(), kMomentMs);
    ::CloseHandle(file);
    RunResult result = run.Wait();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(TakeSnapshot(game.path()), NightInUse());
  }
}

}  // namespace
