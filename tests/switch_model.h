// A small model of a switch, written from the rules a user is promised
// rather than from the program's code: given a game folder and the
// arguments, what a run must leave behind. The reliability tests hold the
// real program to it.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

// A game folder as the model sees it: files by their path below the game
// folder (the folder that holds "Lgr") and their content, and its folders.
// Every folder on the way to a file is in `folders`.
struct GameTree {
  std::map<std::string, std::string> files;
  std::set<std::string> folders;

  static GameTree FromSnapshot(const Snapshot& snapshot);
  // In TakeSnapshot's form: files, and the folders that hold nothing.
  Snapshot ToSnapshot() const;
  bool IsFolder(const std::string& path) const;
  bool Exists(const std::string& path) const { return files.count(path) != 0 || IsFolder(path); }
  void AddFile(const std::string& path, const std::string& content);
  void AddFolder(const std::string& path);
};

struct ModelRun {
  bool completes = false;
  GameTree after;       // as the run leaves it; the folder as it was unless it completes
  std::string chosen;   // the chosen name as settled, when the run gets that far
  std::string active;   // the active name as settled, when the run gets that far
  std::string failure;  // why the run fails, when it does
  // The first argument begins with "-" and names no skin: a usage error
  // (status 2), the folder exactly as it was.
  bool unknownOption = false;
};

// What one run with `arguments` does to `before`, nobody being there to
// answer a prompt, by the rules of names of the platform the model is built
// for. `gameRoot` is the game folder's absolute path (with "/" between its
// parts), so that absolute names can be followed into it. `recordWritable`
// tells whether the user may write the record (root may write any).
// `recordTrusted` is false when someone else could have written the record:
// another user owns it, or root runs and group or others may write it or the
// skin folder.
ModelRun ModelSwitch(const GameTree& before, const std::vector<std::string>& arguments, const std::string& gameRoot,
                     bool recordWritable = true, bool recordTrusted = true);

// The longest name a record is read for, as the README promises.
inline constexpr size_t kLongestRecordedName = 128 * 1024;

// The skins a game folder holds: the content of every file but the record
// at "Lgr/ActLgr.xdt" and the program's own files, sorted, a file with
// several names (hard links) counted once. `leftovers` gets the program's
// own files: those of the skin folder by their fixed names, and elsewhere
// the placeholders of a rename by links, by their unique names.
std::multiset<std::string> SkinContents(const fs::path& game, std::vector<std::string>* leftovers = nullptr);

// The bytes the platform's build records for `name`: the name itself, in
// UTF-8 on Windows under code page 1252.
std::string RecordBytes(const std::string& name);

// The bytes an earlier Windows build recorded for `name` under code page
// 1252, which must hold it.
std::string CodePage1252Bytes(const std::string& name);

// A whole record line: one name, then CR LF, and nothing after.
bool IsWholeRecordLine(const std::string& record);

// How many files below `game` have more than one name (hard links): a skin
// doubled by a link that was left behind.
int FilesWithTwoNames(const fs::path& game);

// True for the name of one of the program's own files in the skin folder
// (".ruxo-skins.new", ".ruxo-skins.old", ".ruxo-skins.note",
// ".ruxo-skins.hold1", ".ruxo-skins.hold2"; the record is not among them);
// without case in the Windows build's model.
bool IsProgramFileName(const std::string& fileName);

// True for the name of a placeholder that a rename by links makes in a
// folder other than the skin folder: ".ruxo-skins-" and six letters or
// digits. No run removes one later, nor one of these names in the skin
// folder, which is no file of the program's there. Never in the Windows
// build's model, which renames by no links.
bool IsOutsidePlaceholderName(const std::string& fileName);

// How many empty files lie under the names that the intent note in the
// skin folder lists, its own placeholders apart: the names a rename over a
// reserved name took and a kill or power cut left, which the next run
// takes back.
int ReservedNamesLeft(const fs::path& game);

// The record of `game`, or "<no record>" where there is none.
std::string RecordOf(const fs::path& game);

// What is wrong with the program's own files `leftovers` (as SkinContents
// lists them) that a killed run left in `game`, whose switch writes the
// record `newRecord` over `oldRecord`: the new line must hold a start of
// itself, the set-aside record the old line, the intent note whole lines,
// and a placeholder nothing or a second name of a skin (the Windows build
// makes neither note nor placeholder). Empty when nothing is.
std::vector<std::string> WrongLeftovers(const fs::path& game, const std::vector<std::string>& leftovers,
                                        const std::string& oldRecord, const std::string& newRecord);

// `bytes` with every byte that is not printable ASCII as \xNN, in quotes.
std::string Quoted(const std::string& bytes);
