// Power cuts at any moment of a switch. A killed process keeps the page
// cache, so the crash test cannot tell a run with its flushes from one
// without; here the file calls of a real run are traced, and from the trace
// every state is built that a power cut could leave on disk under a
// conservative model of persistence:
//   - a file's data is on disk only after its fsync; before, any start of it;
//   - a change of a folder's entries (a rename, link, unlink or new file) is
//     on disk for certain only after that folder's fsync, and a folder's
//     changes reach the disk in the order they were made (as journalling file
//     systems commit them); a rename between two folders is one change of
//     both, certain once both were flushed after it;
//   - nothing else is promised.
// Each state is laid out as a real folder and checked: no skin lost or
// doubled, the record its old line or its new one (never empty or torn),
// once the run has reported success only its result, and the next run by
// the rules repairs or switches. Then each flush of the run is left out in
// turn, and the same check must find a fault.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <tuple>

#include "crash_points.h"
#include "spawn_run.h"
#include "switch_model.h"
#include "switch_scenarios.h"
#include "test_support.h"

namespace {

// A change of folder entries, as the trace shows it.
struct EntryChange {
  long call = 0;                     // its place in the trace
  std::function<void(std::map<std::string, int>&)> apply;  // on names -> file
  std::set<std::string> folders;     // the folders whose entries it changes
  int needs = -1;                    // a change that must be on disk before this one can be
};

struct DataFlush {
  long call = 0;
  int file = 0;
  size_t length = 0;  // the bytes written when it was flushed
};

struct FolderFlush {
  long call = 0;
  std::string folder;
};

// What a traced run did, in the game folder's terms: paths relative to it.
struct Replay {
  std::map<std::string, int> initialNames;  // path -> file
  std::map<int, std::string> contents;      // file -> content: the initial one, or what a new file ends with
  std::vector<EntryChange> changes;
  std::vector<DataFlush> dataFlushes;
  std::vector<FolderFlush> folderFlushes;
  std::map<int, std::vector<std::pair<long, size_t>>> writes;  // file -> (call, bytes written so far)
  std::map<int, std::string> writtenBytes;  // file -> the bytes written to it, as the trace shows them
  std::set<std::string> folders;            // every folder of the game
  long calls = 0;
};

std::string Parent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

Replay ReplayTrace(const std::vector<TracedCall>& calls, const Snapshot& before, const fs::path& game,
                   const Snapshot& after) {
  Replay replay;
  const std::string root = fs::canonical(game).string() + "/";
  auto relative = [&](const std::string& path) -> std::optional<std::string> {
    if (path.rfind(root, 0) != 0) return std::nullopt;
    return path.substr(root.size());
  };
  int nextFile = 0;
  for (const auto& [path, content] : before) {
    if (content == "<folder>") {
      replay.folders.insert(path);
      continue;
    }
    replay.initialNames[path] = ++nextFile;
    replay.contents[nextFile] = content;
    for (std::string up = Parent(path); !up.empty(); up = Parent(up)) replay.folders.insert(up);
  }
  replay.folders.insert("");

  std::map<std::string, int> names = replay.initialNames;  // as the run goes
  std::map<std::string, int> descriptors;                  // open descriptor -> file
  std::map<int, size_t> written;
  size_t applied = 0;
  auto catchUp = [&] {
    for (; applied < replay.changes.size(); ++applied) replay.changes[applied].apply(names);
  };
  auto change = [&](const TracedCall& call, std::set<std::string> folders,
                    std::function<void(std::map<std::string, int>&)> apply) {
    replay.changes.push_back({call.number, std::move(apply), std::move(folders)});
    catchUp();
  };
  for (const TracedCall& call : calls) {
    catchUp();
    replay.calls = call.number;
    const bool renames = call.call == "renameat2" || call.call == "renameat" || call.call == "rename";
    const bool links = call.call == "link" || call.call == "linkat";
    const bool unlinks = call.call == "unlink" || call.call == "unlinkat";
    std::optional<std::string> first = relative(call.firstPath), second = relative(call.secondPath);
    if (call.result < 0) continue;
    if (renames || links) {
      if (!first || !second) throw std::runtime_error("a rename outside the game: " + call.firstPath);
      std::string from = *first, to = *second;
      // A rename between folders is two changes: the new name, and then the
      // old one taken away. The second can reach the disk only with the
      // first (a rename never loses the file), but the first without the
      // second leaves the file under both names.
      if (renames && Parent(from) == Parent(to)) {
        change(call, {Parent(to)}, [from, to](std::map<std::string, int>& at) {
          at[to] = at.at(from);
          at.erase(from);
        });
      } else {
        change(call, {Parent(to)}, [from, to](std::map<std::string, int>& at) { at[to] = at.at(from); });
        if (renames) {
          replay.changes.push_back({call.number, [from](std::map<std::string, int>& at) { at.erase(from); },
                                    {Parent(from)}, static_cast<int>(replay.changes.size()) - 1});
          catchUp();
        }
      }
    } else if (unlinks) {
      if (!first) throw std::runtime_error("an unlink outside the game: " + call.firstPath);
      std::string name = *first;
      change(call, {Parent(name)}, [name](std::map<std::string, int>& at) { at.erase(name); });
    } else if (call.call == "mkostemp" || ((call.call == "open" || call.call == "openat") && first)) {
      if (!first) throw std::runtime_error("a new file outside the game: " + call.firstPath);
      std::string name = *first;
      bool creates = call.call == "mkostemp" || (names.count(name) == 0 && (std::stol(call.second) & O_CREAT) != 0);
      if (creates) {
        int file = ++nextFile;
        change(call, {Parent(name)}, [name, file](std::map<std::string, int>& at) { at[name] = file; });
      }
      if (names.count(name) != 0) descriptors[std::to_string(call.result)] = names[name];
    } else if (call.call == "write" && descriptors.count(call.first) != 0) {
      int file = descriptors[call.first];
      written[file] += static_cast<size_t>(call.result);
      replay.writes[file].push_back({call.number, written[file]});
      const size_t space = call.second.find(' ');
      for (size_t at = space == std::string::npos ? call.second.size() : space + 1; at + 1 < call.second.size(); at += 2)
        replay.writtenBytes[file] += static_cast<char>(std::stoi(call.second.substr(at, 2), nullptr, 16));
    } else if (call.call == "fsync") {
      if (descriptors.count(call.first) != 0) {
        int file = descriptors[call.first];
        replay.dataFlushes.push_back({call.number, file, written[file]});
      } else if (first && replay.folders.count(*first) != 0) {
        replay.folderFlushes.push_back({call.number, *first});
      } else if (call.firstPath == fs::canonical(game).string()) {
        replay.folderFlushes.push_back({call.number, ""});
      }
    } else if (call.call == "close") {
      descriptors.erase(call.first);
    }
  }
  catchUp();
  // A new file's content is what it holds at the end; one that no longer has
  // a name at the end must have been written nothing.
  for (const auto& [name, file] : names) {
    if (replay.contents.count(file) != 0) continue;
    auto last = after.find(name);
    if (last == after.end()) throw std::runtime_error("no content for " + name);
    replay.contents[file] = last->second;
  }
  // One removed again (the intent note) held what was written to it.
  for (int file = 1; file <= nextFile; ++file) {
    if (replay.contents.count(file) != 0) continue;
    if (replay.writtenBytes[file].size() != written[file]) throw std::runtime_error("a removed file's bytes untold");
    replay.contents[file] = replay.writtenBytes[file];
  }
  return replay;
}

// One state on disk: names -> file, and each file's content.
struct DiskState {
  std::map<std::string, int> names;
  std::map<int, std::string> contents;
  bool operator<(const DiskState& other) const {
    return std::tie(names, contents) < std::tie(other.names, other.contents);
  }
};

// Every state a power cut right after call `cut` can leave.
void StatesAtCut(const Replay& replay, long cut, std::set<DiskState>& states) {
  std::vector<const EntryChange*> made;
  for (const EntryChange& change : replay.changes)
    if (change.call <= cut) made.push_back(&change);
  std::vector<bool> onDisk(made.size(), false);
  auto certain = [&](const EntryChange& change) {
    for (const std::string& folder : change.folders) {
      bool flushed = false;
      for (const FolderFlush& flush : replay.folderFlushes)
        flushed |= flush.folder == folder && flush.call > change.call && flush.call <= cut;
      if (!flushed) return false;
    }
    return true;
  };
  // The data of each file that can be on disk: any start of what was written,
  // at least what its last fsync before the cut covered.
  std::map<int, std::vector<std::string>> contents;
  for (const auto& [file, content] : replay.contents) {
    size_t writtenNow = 0, flushed = 0;
    bool written = replay.writes.count(file) != 0;
    if (written) {
      for (const auto& [call, length] : replay.writes.at(file))
        if (call <= cut) writtenNow = length;
      for (const DataFlush& flush : replay.dataFlushes)
        if (flush.file == file && flush.call <= cut) flushed = flush.length;
    }
    if (!written || flushed == content.size()) {
      contents[file] = {written ? content.substr(0, writtenNow) : content};
      continue;
    }
    std::set<size_t> lengths{flushed, (flushed + writtenNow) / 2, writtenNow};
    for (size_t length : lengths) contents[file].push_back(content.substr(0, length));
  }
  // Which of the changes made are on disk: the certain ones, and for each
  // folder a start of its changes in order.
  std::function<void(size_t, std::set<std::string>&, std::map<std::string, int>&)> choose =
      [&](size_t next, std::set<std::string>& stopped, std::map<std::string, int>& names) {
        if (next == made.size()) {
          std::vector<std::pair<int, const std::vector<std::string>*>> files;
          for (const auto& [name, file] : names) files.push_back({file, &contents.at(file)});
          // Every combination of the files' possible data.
          std::function<void(size_t, DiskState&)> fill = [&](size_t index, DiskState& state) {
            if (index == files.size()) {
              states.insert(state);
              return;
            }
            if (state.contents.count(files[index].first) != 0) return fill(index + 1, state);
            for (const std::string& content : *files[index].second) {
              state.contents[files[index].first] = content;
              fill(index + 1, state);
              state.contents.erase(files[index].first);
            }
          };
          DiskState state;
          state.names = names;
          fill(0, state);
          return;
        }
        const EntryChange& change = *made[next];
        bool blocked = change.needs >= 0 && !onDisk[static_cast<size_t>(change.needs)];
        for (const std::string& folder : change.folders) blocked |= stopped.count(folder) != 0;
        if (!blocked) {
          std::map<std::string, int> with = names;
          change.apply(with);
          onDisk[next] = true;
          choose(next + 1, stopped, with);
          onDisk[next] = false;
        }
        if (!certain(change)) {
          std::set<std::string> more = stopped;
          more.insert(change.folders.begin(), change.folders.end());
          choose(next + 1, more, names);
        }
      };
  std::set<std::string> stopped;
  std::map<std::string, int> names = replay.initialNames;
  choose(0, stopped, names);
}

void LayOut(const fs::path& game, const Replay& replay, const DiskState& state) {
  for (const std::string& folder : replay.folders) fs::create_directories(game / folder);
  std::map<int, std::string> laid;
  for (const auto& [name, file] : state.names) {
    if (laid.count(file) != 0) {
      fs::create_hard_link(game / laid[file], game / name);
    } else {
      WriteFile(game / name, state.contents.at(file));
      laid[file] = name;
    }
  }
}

struct Outcome {
  std::vector<std::string> faults;
  int states = 0;
  int recordAside = 0;  // states with the record set aside while the new line takes its place
  int newLineLeft = 0;  // states with the new line's own file
};

// The faults of the states that power cuts during and right after one traced
// run of `scenario` can leave. `settings` go to the crash-points library.
Outcome PowerCutFaults(const CrashScenario& scenario, const std::vector<std::string>& settings, bool stopAtFirst) {
  Outcome outcome;
  ScopedTempDir temp;
  const fs::path traced = temp.path() / "traced";
  MakeEntries(traced, scenario.game);
  std::vector<std::string> withTrace = settings;
  withTrace.push_back("CRASH_TRACE=" + (temp.path() / "trace").string());
  RunResult run = RunInGame(traced, scenario.arguments, CrashPointsEnvironment(withTrace));
  if (run.status != 0 || !run.errors.empty()) {
    outcome.faults.push_back("the traced run failed: " + run.errors);
    return outcome;
  }
  const Snapshot after = TakeSnapshot(traced);
  const Replay replay = ReplayTrace(ReadTrace(temp.path() / "trace"), scenario.game, traced, after);
  const std::multiset<std::string> skins = SkinContents(traced);
  const std::string oldRecord = scenario.game.at("Lgr/ActLgr.xdt");
  const std::string newRecord = after.at("Lgr/ActLgr.xdt");

  std::map<DiskState, long> states;  // each state, with the first cut that leaves it
  for (long cut = 0; cut <= replay.calls; ++cut) {
    std::set<DiskState> atCut;
    StatesAtCut(replay, cut, atCut);
    for (const DiskState& state : atCut) states.emplace(state, cut);
  }
  // After the last call the run has reported success: only its result may
  // be on disk then.
  std::set<DiskState> afterSuccess;
  StatesAtCut(replay, replay.calls, afterSuccess);

  for (const auto& [state, cut] : states) {
    ++outcome.states;
    ScopedTempDir folder;
    const fs::path game = folder.path() / "game";
    LayOut(game, replay, state);
    const Snapshot left = TakeSnapshot(game);
    std::string where = "power cut after call " + std::to_string(cut) + ", leaving";
    for (const auto& [name, content] : left) where += " " + name + "=" + Quoted(content);
    where += ": ";
    auto fault = [&](const std::string& what) { outcome.faults.push_back(where + what); };
    std::vector<std::string> leftovers;
    std::multiset<std::string> withReserved = skins;
    for (int reserved = ReservedNamesLeft(game); reserved > 0; --reserved) withReserved.insert("");
    if (SkinContents(game, &leftovers) != withReserved) fault("a skin lost or doubled");
    // One file under two names is no copy: a rename by link makes it for a
    // moment, and so does a power cut during a rename between folders.
    if (FilesWithTwoNames(game) > 1) fault("skins with two names");
    // The record is in place, or set aside while the new line takes its
    // place.
    const bool aside = left.count("Lgr/ActLgr.xdt") == 0 && left.count("Lgr/.ruxo-skins.old") != 0;
    std::string record = left.count("Lgr/ActLgr.xdt") != 0 ? left.at("Lgr/ActLgr.xdt")
                         : aside                           ? left.at("Lgr/.ruxo-skins.old")
                                                           : "<no record>";
    if (record != oldRecord && record != newRecord) fault("the record holds " + Quoted(record));
    outcome.recordAside += aside;
    outcome.newLineLeft += left.count("Lgr/.ruxo-skins.new") != 0;

    ModelRun model = ModelSwitch(GameTree::FromSnapshot(left), scenario.arguments, game.string());
    // Once success was reported, the old record's removal may not be on
    // disk yet; the next run then keeps the new line, as from the result.
    if (afterSuccess.count(state) != 0) {
      Snapshot withoutOld = left;
      withoutOld.erase("Lgr/.ruxo-skins.old");
      const ModelRun fromResult = ModelSwitch(GameTree::FromSnapshot(after), scenario.arguments, game.string());
      if (withoutOld != after || model.after.ToSnapshot() != fromResult.after.ToSnapshot())
        fault("a switch reported done is undone");
    }
    // On the same file system, without the settings that change one run.
    std::vector<std::string> sameFileSystem;
    for (const std::string& setting : settings)
      if (setting.rfind("CRASH_FSYNC_", 0) != 0) sameFileSystem.push_back(setting);
    RunResult next = RunInGame(game, scenario.arguments, CrashPointsEnvironment(sameFileSystem));
    if (next.status != 0 || (model.completes ? !next.errors.empty() : !IsFailureReport(next.errors)))
      fault("the next run ended with " + std::to_string(next.status) + " " + Quoted(next.errors) +
            ", by the rules: " + (model.completes ? "a switch" : model.failure));
    if (TakeSnapshot(game) != model.after.ToSnapshot()) fault("the next run left what the rules do not say");
    if (SkinContents(game) != skins) fault("the next run lost a skin");
    if (stopAtFirst && !outcome.faults.empty()) break;
  }
  return outcome;
}

class PowerCutTest : public testing::TestWithParam<Renames> {
 protected:
  std::vector<std::string> Settings() const { return SettingsFor(GetParam()); }
};

TEST_P(PowerCutTest, EveryStateAPowerCutCanLeaveKeepsEverySkin) {
  int states = 0, recordAside = 0, newLineLeft = 0;
  for (const CrashScenario& scenario : kScenarios) {
    SCOPED_TRACE(scenario.what);
    Outcome outcome = PowerCutFaults(scenario, Settings(), false);
    states += outcome.states;
    recordAside += outcome.recordAside;
    newLineLeft += outcome.newLineLeft;
    for (size_t i = 0; i < outcome.faults.size() && i < 10; ++i) ADD_FAILURE() << outcome.faults[i];
  }
  RecordProperty("states", states);
  std::cout << "figures: " << states << " states that a power cut can leave: no skin lost, the record whole; set aside in "
            << recordAside << ", the new line's own file left in " << newLineLeft << "\n";
}

// The check above would pass with flushes that do nothing; each one is left
// out in turn here, and the check must then find a fault.
TEST_P(PowerCutTest, LeavingOutAnyOneFlushLetsAPowerCutDoHarm) {
  int flushes = 0, orderFlushes = 0;
  for (const CrashScenario& scenario : kScenarios) {
    SCOPED_TRACE(scenario.what);
    ScopedTempDir temp;
    const fs::path game = temp.path() / "game";
    MakeEntries(game, scenario.game);
    std::vector<std::string> traced = Settings();
    traced.push_back("CRASH_TRACE=" + (temp.path() / "trace").string());
    ASSERT_EQ(RunInGame(game, scenario.arguments, CrashPointsEnvironment(traced)).status, 0);
    int fsyncs = 0;
    bool afterTheNote = false;
    for (const TracedCall& call : ReadTrace(temp.path() / "trace")) {
      if (call.call != "fsync") continue;
      ++fsyncs;
      // The folder's flush after the intent note is for file systems that
      // keep no order among a folder's changes (FAT and exFAT above all,
      // where the reserved-name way is taken); the model above keeps that
      // order, so that the note reaches the disk before any placeholder made
      // after it in that folder anyway.
      const bool noteFolderFlush = afterTheNote && fs::is_directory(call.firstPath);
      afterTheNote = call.firstPath.size() > 17 &&
                     call.firstPath.compare(call.firstPath.size() - 17, 17, "/.ruxo-skins.note") == 0;
      if (noteFolderFlush) {
        ++orderFlushes;
        continue;
      }
      SCOPED_TRACE("without fsync " + std::to_string(fsyncs) + " (" + call.firstPath + ")");
      std::vector<std::string> settings = Settings();
      settings.push_back("CRASH_FSYNC_SKIP=" + std::to_string(fsyncs));
      EXPECT_FALSE(PowerCutFaults(scenario, settings, true).faults.empty());
      ++flushes;
    }
    // The record's data, the skin folder, and the other folder a skin came from.
    EXPECT_GE(fsyncs, std::string(scenario.arguments[0]).find('/') != std::string::npos ? 3 : 2);
  }
  std::cout << "figures: " << flushes << " flushes left out one at a time: each let a power cut do harm; "
            << orderFlushes << " flushes of the folder after the intent note, for folders that keep no order, not tried\n";
}

// A flush the system refuses fails the switch like any other failure: the
// notice, and what was changed is put back.
TEST_P(PowerCutTest, AFailedFlushShowsTheNoticeAndChangesNothing) {
  for (const CrashScenario& scenario : kScenarios) {
    SCOPED_TRACE(scenario.what);
    for (int fsync = 1;; ++fsync) {
      SCOPED_TRACE("fsync " + std::to_string(fsync) + " fails");
      ScopedTempDir temp;
      const fs::path game = temp.path() / "game";
      MakeEntries(game, scenario.game);
      std::vector<std::string> settings = Settings();
      settings.push_back("CRASH_FSYNC_FAIL=" + std::to_string(fsync) + ":" + std::to_string(EIO));
      settings.push_back("CRASH_TRACE=" + (temp.path() / "trace").string());
      RunResult run = RunInGame(game, scenario.arguments, CrashPointsEnvironment(settings));
      bool failed = false;
      for (const TracedCall& call : ReadTrace(temp.path() / "trace")) failed |= call.call == "fsync" && call.result < 0;
      if (!failed) break;  // the run has fewer flushes
      EXPECT_EQ(run.status, 0);
      EXPECT_PRED1(IsFailureReport, run.errors);
      EXPECT_EQ(TakeSnapshot(game), scenario.game);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Renames, PowerCutTest,
                         testing::Values(Renames::kNoReplace, Renames::kLinkAndUnlink,
                                         Renames::kOverReservedNameRenamingOverNoFile),
                         [](const testing::TestParamInfo<Renames>& mode) { return NameOf(mode.param); });

}  // namespace
