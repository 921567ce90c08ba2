// Random game folders, random records and random command lines, run for
// real: whatever the case, no skin is lost, duplicated or altered, the run
// either completes the switch or changes nothing, and it does what the
// model of the rules says.
//
// Reproducible: RUXO_PROPERTY_SEED sets the seed of the whole run (a fixed
// one by default), RUXO_PROPERTY_CASES the cases per shard (400, or 100
// against a sanitizer build), and RUXO_PROPERTY_CASE=<case seed> runs one
// printed case again.
//
// The Windows build runs the same cases under Wine, but for those that mean
// something else on a Windows file system: no names that differ only in
// case (they name one file there), no name that ends in "/" (which Win32
// treats by rules of its own), no record bytes "/", "\" or ":" (separators
// and drive letters there), and of the record's modes only read-only or not
// (Windows has no owner, group or others). Links and other users are in the
// cases of no platform. Windows adds a skin "été.lgr", with its name in the
// record in UTF-8, as both builds write it, or in code page 1252, as earlier
// Windows builds wrote it. The model knows the rest: "." and ".." taken away by
// the letters, dots and blanks that end a name dropped, names with control
// characters refused, and how the record is read.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>

#include "switch_model.h"
#include "test_support.h"
#ifdef _WIN32
#include <windows.h>
#else
#include "crash_points.h"
#include "spawn_run.h"
#endif

namespace {

constexpr uint64_t kDefaultSeed = 0x5eed2024;
constexpr int kShards = 4;
#ifdef _WIN32
// Wine takes about a fifth of a second to start a program.
constexpr long kDefaultCasesPerShard = 100;
constexpr bool kWindows = true;
#else
constexpr long kDefaultCasesPerShard = RUXO_PROGRAM_SANITIZED ? 100 : 400;
constexpr bool kWindows = false;
#endif
// Names below stand for the game folder's absolute path.
const std::string kGameRoot = "{game}";

uint64_t SplitMix(uint64_t value) {
  value += 0x9e3779b97f4a7c15;
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9;
  value = (value ^ (value >> 27)) * 0x94d049bb133111eb;
  return value ^ (value >> 31);
}

std::optional<uint64_t> Setting(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  return std::strtoull(text, nullptr, 0);
}

std::string Hex(uint64_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << value;
  return text.str();
}

// Entries that may lie in a game folder, below it. The fixed names come
// with their own odds; the rest are skins with and without the suffix,
// other cases of the fixed names, skins in a subfolder and outside.
const char* const kOptionalSkins[] = {
    "Lgr/night.lgr",   "Lgr/rain.lgr",     "Lgr/snow.lgr",      "Lgr/night",          "Lgr/rain.old",
    "Lgr/sky blue.lgr", "Lgr/.lgr",        "Lgr/-dash.lgr",
#ifdef _WIN32
    "Lgr/\xc3\xa9t\xc3\xa9.lgr",  // "été.lgr": the record holds it in the code page or in UTF-8
#else
    "Lgr/Default.lgr",    "Lgr/DEFAULT.LGR", "Lgr/default.LGR", "Lgr/Unknown.lgr",
#endif
    "Lgr/ActLgr.xdt.bak", "Lgr/sub/deep.lgr",  "Lgr/sub/deep",
    "Lgr/sub/night.lgr", "extra/out.lgr",  "extra/night.lgr",   "skins.d/night",
};

// Names as a command line or a record gives them, from the skin folder.
const char* const kNames[] = {
    // skins, with and without the suffix
    "night", "night.lgr", "rain", "rain.lgr", "rain.old", "snow", "snow.lgr", "sky blue", "sky blue.lgr", ".lgr",
    "-dash", "-dash.lgr",
    // the fixed names and other cases of them
    "default", "default.lgr", "default.xlgr", "unknown", "unknown.lgr", "ActLgr.xdt",
#ifdef _WIN32
    "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9.lgr",
#else
    "Default", "Default.lgr", "DEFAULT.LGR", "default.LGR", "Unknown.lgr",
#endif
    // missing
    "gone", "gone.lgr", "nope.old",
    // folder parts
    "sub/deep", "sub/deep.lgr", "sub/night", "sub/night.lgr", "../extra/out", "../extra/out.lgr",
    "../extra/night.lgr", "../skins.d/night", "./night", "./night.lgr", "./default.lgr", "../Lgr/rain.lgr",
    "sub/../rain.lgr", "gone/../rain.lgr", "gone/old.lgr", "../extra/gone.lgr", "{game}/extra/out.lgr",
    "{game}/Lgr/rain.lgr", "{game}/Lgr/default.lgr",
    // names only a folder can have, and odd bytes
#ifndef _WIN32
    "night.lgr/",
#endif
    ".", "..", "sub", " night", "x\ny.lgr", "",
};

struct PropertyCase {
  uint64_t seed = 0;
  // 0: renames with RENAME_NOREPLACE; 1: by link, as file systems without
  // it get them; 2: over a reserved name, as FAT and exFAT get them.
  int renameWay = 0;
  Snapshot entries;                     // below the game folder; "{game}" not yet replaced
  std::optional<fs::perms> recordMode;  // when the record is a file
  std::vector<std::string> arguments;
};

class CaseMaker {
 public:
  explicit CaseMaker(uint64_t seed) : random_(seed) {}

  bool Chance(double p) { return std::bernoulli_distribution(p)(random_); }
  template <typename T, size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[std::uniform_int_distribution<size_t>(0, N - 1)(random_)];
  }
  std::string Bytes(size_t maxLength) {
    std::string bytes(std::uniform_int_distribution<size_t>(0, maxLength)(random_), '\0');
    for (char& byte : bytes) byte = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random_));
    return bytes;
  }
  // Unique by the running number, so that a skin moved, lost or doubled shows.
  std::string SkinContent(const std::string& path) {
    return "skin " + std::to_string(++skins_) + " first made as " + path + ": " + Bytes(24);
  }

  void AddEntry(Snapshot& entries, const std::string& path, double file, double folder) {
    double draw = std::uniform_real_distribution<double>(0, 1)(random_);
    if (draw < file) {
      entries[path] = SkinContent(path);
    } else if (draw < file + folder) {
      // A folder where a skin is looked for, empty or with a skin inside.
      if (Chance(0.5))
        entries[path] = "<folder>";
      else
        entries[path + "/inner.lgr"] = SkinContent(path + "/inner.lgr");
    }
  }

  // A name from the skin folder for one of the optional entries: one that
  // lies there as a file, or one that is free, as the own name of the skin
  // in use is.
  std::string OptionalName(const Snapshot& entries, bool present) {
    std::vector<std::string> names;
    for (const char* path : kOptionalSkins) {
      auto entry = entries.find(path);
      if ((entry != entries.end() && entry->second != "<folder>") != present) continue;
      std::string name(path);
      name = name.rfind("Lgr/", 0) == 0 ? name.substr(4) : "../" + name;
      names.push_back(name);
    }
    if (names.empty()) return Pick(kNames);
    std::string name = names[std::uniform_int_distribution<size_t>(0, names.size() - 1)(random_)];
    // Without its suffix, as a user types it, when that adds it back.
    if (present && name.size() > 4 && name.compare(name.size() - 4, 4, ".lgr") == 0 &&
        name.find('.') == name.size() - 4 && Chance(0.5))
      name.resize(name.size() - 4);
    return name;
  }

  std::string Record(const Snapshot& entries) {
    std::string name = Chance(0.4) ? OptionalName(entries, false) : Pick(kNames);
    std::string other = Pick(kNames);
    // In UTF-8, as both builds write it, or on Windows in code page 1252,
    // as earlier Windows builds wrote it.
    if (kWindows && Chance(0.5)) name = CodePage1252Bytes(name);
    switch (std::uniform_int_distribution<int>(0, 11)(random_)) {
      case 0: return name + "\n";            // a line feed alone is part of the name
      case 1: return name;                   // no line end
      case 2: return name + "\r";
      case 3: return name + "\x1a" + Bytes(8);  // Ctrl-Z ends the name
      case 4: return name + "\r\n" + other + "\r\n";
      case 5: return name + "\n" + other + "\r\n";
      case 6: return "\x1a" + name + "\r\n";
      case 7: {
        // Random bytes; an absolute name or ".." could lead out of the game
        // folder, which no case may touch.
        std::string bytes = Bytes(1024);
        if (!bytes.empty() && (bytes[0] == '/' || bytes[0] == '.')) bytes[0] = 'r';
        if (kWindows)
          for (char& byte : bytes)
            if (byte == '/' || byte == '\\' || byte == ':') byte = 'r';
        return bytes;
      }
      default: return name + "\r\n";
    }
  }

  PropertyCase Make(uint64_t seed) {
    PropertyCase c;
    c.seed = seed;
    Snapshot& entries = c.entries;
    AddEntry(entries, "Lgr/default.lgr", 0.85, 0.04);
    AddEntry(entries, "Lgr/default.xlgr", 0.7, 0.04);
    AddEntry(entries, "Lgr/unknown.lgr", 0.25, 0.04);
    for (const char* path : kOptionalSkins) AddEntry(entries, path, 0.45, 0.04);

    double record = std::uniform_real_distribution<double>(0, 1)(random_);
    if (record < 0.04) {
      // no record
    } else if (record < 0.07) {
      entries["Lgr/ActLgr.xdt"] = "<folder>";
    } else if (record < 0.11) {
      entries["Lgr/ActLgr.xdt"] = "";
      c.recordMode = kWindows ? fs::perms(0666) : fs::perms(0644);
    } else {
      entries["Lgr/ActLgr.xdt"] = Record(entries);
      // Windows keeps a read-only mark alone, shown as 0444 or 0666.
      const unsigned modes[] = {0644, 0600, 0640, 0666, 0444};
      const unsigned windowsModes[] = {0666, 0666, 0666, 0666, 0444};
      c.recordMode = fs::perms(kWindows ? Pick(windowsModes) : Pick(modes));
    }

    // Now and then no skin folder at all, or a file in its place.
    double folder = std::uniform_real_distribution<double>(0, 1)(random_);
    if (folder < 0.03) {
      for (auto it = entries.begin(); it != entries.end();)
        it = it->first.rfind("Lgr/", 0) == 0 ? entries.erase(it) : std::next(it);
      c.recordMode.reset();
      if (folder < 0.015) entries["Lgr"] = SkinContent("Lgr");
    }
    bool skinFolderHoldsSomething = false;
    for (const auto& entry : entries) skinFolderHoldsSomething |= entry.first.rfind("Lgr", 0) == 0;
    if (!skinFolderHoldsSomething && folder >= 0.03) entries["Lgr"] = "<folder>";

    double arguments = std::uniform_real_distribution<double>(0, 1)(random_);
    if (arguments < 0.06) {
      // none: nobody can be asked
    } else if (arguments < 0.09) {
      c.arguments = {"", ""};
    } else {
      if (Chance(0.2)) c.arguments.push_back("");
      std::string name = Chance(0.5) ? OptionalName(entries, true) : Pick(kNames);
      if (name.empty()) name = "night";
      c.arguments.push_back(name);
      if (Chance(0.2)) c.arguments.push_back(Pick(kNames));
    }
    return c;
  }

 private:
  std::mt19937_64 random_;
  int skins_ = 0;
};

std::string Replaced(std::string text, const std::string& gameRoot) {
  for (size_t at; (at = text.find(kGameRoot)) != std::string::npos;) text.replace(at, kGameRoot.size(), gameRoot);
  return text;
}

std::string Describe(const PropertyCase& c, const std::string& gameRoot) {
  std::ostringstream text;
  text << "case seed " << Hex(c.seed)
       << (c.renameWay == 1 ? ", renames by link and unlink" : c.renameWay == 2 ? ", renames over a reserved name" : "")
       << "; run it alone with RUXO_PROPERTY_CASE=" << Hex(c.seed) << " reliability_tests --gtest_filter='*"
       << testing::UnitTest::GetInstance()->current_test_info()->name() << "'\n  game folder " << gameRoot << ":\n";
  for (const auto& [path, content] : c.entries) text << "    " << Quoted(path) << " = " << Quoted(content) << "\n";
  if (c.recordMode) text << "  record mode 0" << std::oct << static_cast<unsigned>(*c.recordMode) << std::dec << "\n";
  text << "  arguments:";
  for (const std::string& argument : c.arguments) text << " " << Quoted(argument);
  text << (c.arguments.empty() ? " none" : "") << "\n";
  return text.str();
}

std::string Show(const Snapshot& snapshot) {
  std::string text;
  for (const auto& [path, content] : snapshot) text += "    " + Quoted(path) + " = " + Quoted(content) + "\n";
  return text;
}

fs::perms ModeOf(const fs::path& path) {
  std::error_code error;
  fs::file_status status = fs::symlink_status(path, error);
  return error ? fs::perms::none : status.permissions() & fs::perms::mask;
}

RunResult RunCase(const fs::path& game, const std::vector<std::string>& arguments, int renameWay) {
#ifdef _WIN32
  (void)renameWay;
  return RunSwitcher({.workingDirectory = game}, arguments);
#else
  std::vector<std::string> settings;
  if (renameWay >= 1) settings.push_back(NoRenameNoReplaceSetting());
  if (renameWay == 2) settings.push_back(NoLinkSetting());
  return RunInGame(game, arguments, settings.empty() ? settings : CrashPointsEnvironment(settings));
#endif
}

// Runs one case and returns what went wrong, if anything.
std::vector<std::string> Check(const PropertyCase& c, std::string& description, bool& completedRun) {
  ScopedTempDir temp;
  const fs::path game = temp.path() / "game";
  fs::create_directory(game);
  const std::string gameRoot = Utf8FromPath(game);
  description = Describe(c, gameRoot);
  Snapshot entries;
  for (const auto& [path, content] : c.entries) entries[path] = Replaced(content, gameRoot);
  MakeEntries(game, entries);
  if (c.recordMode) fs::permissions(game / "Lgr/ActLgr.xdt", *c.recordMode);
  std::vector<std::string> arguments;
  for (const std::string& argument : c.arguments) arguments.push_back(Replaced(argument, gameRoot));

  const Snapshot before = TakeSnapshot(game);
  const std::multiset<std::string> skinsBefore = SkinContents(game);
  const bool recordWritable =
      RunningAsRoot() || !c.recordMode || (*c.recordMode & fs::perms::owner_write) != fs::perms::none;
  const bool recordTrusted = !RunningAsRoot() || !c.recordMode ||
                             (*c.recordMode & (fs::perms::group_write | fs::perms::others_write)) == fs::perms::none;
  const ModelRun model =
      ModelSwitch(GameTree::FromSnapshot(before), arguments, gameRoot, recordWritable, recordTrusted);

  const RunResult result = RunCase(game, arguments, c.renameWay);

  std::vector<std::string> problems;
  auto expect = [&](bool holds, const std::string& what) {
    if (!holds) problems.push_back(what);
  };
  const Snapshot after = TakeSnapshot(game);
  std::vector<std::string> leftovers;
  const std::multiset<std::string> skinsAfter = SkinContents(game, &leftovers);
  const bool completed = result.errors.empty();
  completedRun = completed;
  const bool usageError = result.errors.starts_with("ruxo-skins: unknown option\nUsage: ruxo-skins");

  expect(result.status == (model.unknownOption ? 2 : 0), "exit status " + std::to_string(result.status));
  expect(usageError == model.unknownOption,
         model.unknownOption ? "the word should have been an unknown option" : "taken for an unknown option");
  expect(result.output.empty(), "printed on standard output: " + Quoted(result.output));
  expect(completed || usageError || IsFailureReport(result.errors), "standard error: " + Quoted(result.errors));
  expect(leftovers.empty(), "a temporary record file was left: " + (leftovers.empty() ? "" : leftovers[0]));
  expect(FilesWithTwoNames(game) == 0, "a file was left with two names");

  // (1) The skins are the ones there were. The one way a file that was not
  // a skin becomes one is the record itself chosen as the skin, which the
  // rules allow: it is put in use like any file, and a new record is made.
  auto oldRecord = before.find("Lgr/ActLgr.xdt");
  auto inUse = after.find("Lgr/default.lgr");
  const bool recordPutInUse = completed && oldRecord != before.end() && oldRecord->second != "<folder>" &&
                              inUse != after.end() && inUse->second == oldRecord->second;
  std::multiset<std::string> skinsExpected = skinsBefore;
  if (recordPutInUse) skinsExpected.insert(oldRecord->second);
  expect(skinsAfter == skinsExpected, "the skins' contents changed");

  // (2) Completed, or nothing changed at all and the notice was shown.
  if (completed) {
    auto record = after.find("Lgr/ActLgr.xdt");
    expect(record != after.end() && record->second == RecordBytes(model.chosen) + "\r\n",
           "the record is not the chosen skin's own name and a line end");
    if (c.recordMode && !recordPutInUse)
      expect(ModeOf(game / "Lgr/ActLgr.xdt") == *c.recordMode, "the record's mode changed");
  } else {
    expect(after == before, "a failed run changed the game folder");
    if (c.recordMode) expect(ModeOf(game / "Lgr/ActLgr.xdt") == *c.recordMode, "the record's mode changed");
  }

  // And what the rules say: which way the run goes, and where every file ends.
  expect(completed == model.completes, model.completes ? "the switch should have completed (chosen " +
                                                             Quoted(model.chosen) + ", active " + Quoted(model.active) + ")"
                                                       : "the switch should have failed: " + model.failure);
  const Snapshot expected = model.after.ToSnapshot();
  expect(after == expected, "the game folder is not as the rules say");
  if (!problems.empty()) {
    description += "  before:\n" + Show(before) + "  after:\n" + Show(after);
    if (after != expected) description += "  by the rules:\n" + Show(expected);
    description += "  standard error: " + Quoted(result.errors) + "\n";
  }
  return problems;
}

class PropertyTest : public testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(PropertyTest, NoSkinIsLostAndTheSwitchCompletesOrChangesNothing) {
  const auto [shard, renameWay] = GetParam();
#ifdef _WIN32
  if (::GetACP() != 1252) GTEST_SKIP() << "the model reads records in code page 1252";
#endif
  const uint64_t seed = Setting("RUXO_PROPERTY_SEED").value_or(kDefaultSeed);
  std::vector<uint64_t> caseSeeds;
  if (std::optional<uint64_t> one = Setting("RUXO_PROPERTY_CASE")) {
    caseSeeds.push_back(*one);
  } else {
    const uint64_t count = Setting("RUXO_PROPERTY_CASES").value_or(kDefaultCasesPerShard);
    const uint64_t stream = SplitMix(seed ^ (static_cast<uint64_t>(shard) << 1 | (renameWay != 0)) ^
                                     (renameWay == 2 ? 0x9e3779b97f4a7c15u : 0));
    for (uint64_t i = 0; i < count; ++i) caseSeeds.push_back(SplitMix(stream + i));
  }
  int failures = 0;
  int completed = 0;
  for (uint64_t caseSeed : caseSeeds) {
    PropertyCase c = CaseMaker(caseSeed).Make(caseSeed);
    c.renameWay = renameWay;
    std::string description;
    bool completedRun = false;
    std::vector<std::string> problems = Check(c, description, completedRun);
    completed += completedRun;
    if (problems.empty()) continue;
    std::string text = "run seed " + Hex(seed) + ", " + description + "  wrong:\n";
    for (const std::string& problem : problems) text += "    " + problem + "\n";
    ADD_FAILURE() << text;
    if (++failures == 5) break;
  }
  RecordProperty("cases", static_cast<int>(caseSeeds.size()));
  RecordProperty("completed", completed);
  std::cout << "figures: " << caseSeeds.size() << " cases from run seed " << Hex(seed) << ": " << completed << " switched, "
            << caseSeeds.size() - static_cast<size_t>(completed) << " failed and changed nothing\n";
}

std::string ShardName(const testing::TestParamInfo<std::tuple<int, int>>& shard) {
  static const char* const kWays[] = {"_RenameNoReplace", "_LinkAndUnlink", "_OverReservedName"};
  return "shard" + std::to_string(std::get<0>(shard.param)) + kWays[std::get<1>(shard.param)];
}

// Renames by link and over a reserved name are how Linux meets some file
// systems; the Windows build has MoveFileExW alone.
#ifdef _WIN32
const int kRenameWays[] = {0};
#else
const int kRenameWays[] = {0, 1, 2};
#endif
INSTANTIATE_TEST_SUITE_P(Shards, PropertyTest,
                         testing::Combine(testing::Range(0, kShards), testing::ValuesIn(kRenameWays)), ShardName);

}  // namespace
