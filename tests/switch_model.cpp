#include "switch_model.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

const std::string kSkinFolder = "Lgr";
const std::string kInUse = "default.lgr";
const std::string kStock = "default.xlgr";
const std::string kParking = "unknown.lgr";
const std::string kRecord = "Lgr/ActLgr.xdt";

std::string Parent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string Join(const std::vector<std::string>& parts) {
  std::string path;
  for (const std::string& part : parts) path += (path.empty() ? "" : "/") + part;
  return path;
}

// Where a name given to the system lands, looked up the way the kernel does
// it from the skin folder: every folder on the way must exist, "." and ".."
// step in place and up, and the system sees the bytes up to the first NUL.
struct Place {
  bool reachable = false;  // false: a folder on the way is missing, or the name is empty or too long
  std::string path;        // below the game folder
  bool endsInFolderStep = false;  // the name ends in "/", "." or "..": it can only be a folder
};

Place Locate(const GameTree& tree, std::string name, const std::string& gameRoot) {
  Place place;
  name = name.substr(0, name.find('\0'));
  if (name.empty() || name.size() >= 4096) return place;
  std::vector<std::string> at;
  std::string rest;
  if (name[0] == '/') {
    // The cases only name absolute places inside the game folder.
    if (name.compare(0, gameRoot.size(), gameRoot) != 0 || (name.size() > gameRoot.size() && name[gameRoot.size()] != '/'))
      throw std::logic_error("an absolute name outside the game folder: " + name);
    rest = name.substr(gameRoot.size());
  } else {
    at.push_back(kSkinFolder);
    rest = name;
  }
  std::vector<std::string> parts;
  for (size_t start = 0; start <= rest.size();) {
    size_t slash = rest.find('/', start);
    if (slash == std::string::npos) slash = rest.size();
    parts.push_back(rest.substr(start, slash - start));
    start = slash + 1;
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    bool last = i + 1 == parts.size();
    if (part.size() > 255) return place;
    if (part.empty() || part == "." || part == "..") {
      if (part == "..") {
        if (at.empty()) throw std::logic_error("a name that leaves the game folder: " + name);
        at.pop_back();
      }
      if (last) place.endsInFolderStep = true;
      continue;
    }
    at.push_back(part);
    if (!last && !tree.IsFolder(Join(at))) return place;
  }
  place.reachable = true;
  place.path = Join(at);
  return place;
}

// The existence test a skin must pass: an entry that is not a folder.
bool IsSkin(const GameTree& tree, const std::string& name, const std::string& gameRoot) {
  Place place = Locate(tree, name, gameRoot);
  return place.reachable && !place.endsInFolderStep && tree.files.count(place.path) != 0;
}

// A rename that never replaces: the source must be a file, the target free.
bool MoveSkin(GameTree& tree, const std::string& from, const std::string& to, const std::string& gameRoot) {
  Place source = Locate(tree, from, gameRoot);
  Place target = Locate(tree, to, gameRoot);
  if (!source.reachable || source.endsInFolderStep || tree.files.count(source.path) == 0) return false;
  if (!target.reachable || target.endsInFolderStep || tree.Exists(target.path)) return false;
  tree.files[target.path] = tree.files[source.path];
  tree.files.erase(source.path);
  return true;
}

// What a run removes, once it holds the skin folder's lock, of what a killed
// run left in the skin folder: placeholders that are empty, and temporary
// records holding one whole line or nothing.
GameTree WithoutLeftovers(GameTree tree) {
  for (auto it = tree.files.begin(); it != tree.files.end();) {
    const std::string& path = it->first;
    bool inSkinFolder = path.rfind(kSkinFolder + "/", 0) == 0 && path.find('/', kSkinFolder.size() + 1) == std::string::npos;
    std::string name = inSkinFolder ? path.substr(kSkinFolder.size() + 1) : std::string();
    bool leftover = inSkinFolder && IsTemporaryName(name) &&
                    (it->second.empty() || (name.rfind(".ActLgr.xdt-", 0) == 0 && IsWholeRecordLine(it->second)));
    it = leftover ? tree.files.erase(it) : std::next(it);
  }
  return tree;
}

}  // namespace

GameTree GameTree::FromSnapshot(const Snapshot& snapshot) {
  GameTree tree;
  for (const auto& [path, content] : snapshot) {
    if (content == "<folder>")
      tree.AddFolder(path);
    else if (content.rfind("-> ", 0) == 0)
      throw std::logic_error("the model has no symbolic links: " + path);
    else
      tree.AddFile(path, content);
  }
  return tree;
}

Snapshot GameTree::ToSnapshot() const {
  Snapshot snapshot(files.begin(), files.end());
  for (const std::string& folder : folders) {
    bool holdsSomething = false;
    auto below = [&](const std::string& path) { return path.size() > folder.size() && path.compare(0, folder.size() + 1, folder + "/") == 0; };
    for (auto it = files.lower_bound(folder); it != files.end() && !holdsSomething; ++it) holdsSomething = below(it->first);
    for (auto it = folders.upper_bound(folder); it != folders.end() && !holdsSomething; ++it) holdsSomething = below(*it);
    if (!holdsSomething) snapshot[folder] = "<folder>";
  }
  return snapshot;
}

bool GameTree::IsFolder(const std::string& path) const { return path.empty() || folders.count(path) != 0; }

void GameTree::AddFile(const std::string& path, const std::string& content) {
  files[path] = content;
  for (std::string up = Parent(path); !up.empty(); up = Parent(up)) folders.insert(up);
}

void GameTree::AddFolder(const std::string& path) {
  for (std::string up = path; !up.empty(); up = Parent(up)) folders.insert(up);
}

ModelRun ModelSwitch(const GameTree& given, const std::vector<std::string>& arguments, const std::string& gameRoot,
                     bool recordWritable, bool recordTrusted) {
  ModelRun run;
  run.after = given;
  run.failure = "no skin folder";
  if (!given.IsFolder(kSkinFolder)) return run;

  // The first non-empty argument names the skin; without one the run would
  // have to ask, and nobody can answer.
  std::string chosen;
  for (const std::string& argument : arguments)
    if (chosen.empty()) chosen = argument;
  run.failure = "nobody to ask";
  if (chosen.empty()) return run;
  // From here the run holds the lock, whether it then switches or not.
  const GameTree before = WithoutLeftovers(given);
  run.after = before;
  if (chosen.find('.') == std::string::npos) chosen += ".lgr";
  // The record and the switch's temporary files are never skins.
  const std::string leaf = chosen.substr(chosen.rfind('/') + 1);
  if (!IsSkin(before, chosen, gameRoot) || leaf == "ActLgr.xdt" || IsTemporaryName(leaf)) chosen = kStock;
  if (chosen == kInUse) chosen = kStock;
  run.chosen = chosen;

  // The record's first line, up to a carriage return or a Ctrl-Z.
  auto record = before.files.find(kRecord);
  run.failure = "no record";
  if (record == before.files.end()) return run;
  std::string active = record->second.substr(0, record->second.find_first_of("\r\x1a"));
  // A name no file can have is read as the empty name, and so is a name
  // with a folder part in a record that others could have written.
  if (active.find('\0') != std::string::npos || active.size() > kLongestRecordedName ||
      (!recordTrusted && active.find('/') != std::string::npos))
    active.clear();
  if (active == kInUse) active = kStock;
  if (IsSkin(before, active, gameRoot)) active = kParking;
  run.active = active;

  // Every step below either happens as a whole or the folder stays as it was.
  GameTree work = before;
  if (IsSkin(work, kInUse, gameRoot) && !MoveSkin(work, kInUse, active, gameRoot) &&
      (active == kParking || !MoveSkin(work, kInUse, kParking, gameRoot))) {
    run.failure = "the skin in use cannot be parked";
    return run;
  }
  if (!MoveSkin(work, chosen, kInUse, gameRoot)) {
    run.failure = "the chosen skin cannot be put in use";
    return run;
  }
  // A record that was itself put in use is made anew, which needs no right
  // to write the old one.
  if (!recordWritable && work.files.count(kRecord) != 0) {
    run.failure = "the record cannot be written";
    return run;
  }
  work.AddFile(kRecord, chosen + "\r\n");
  run.completes = true;
  run.failure.clear();
  run.after = work;
  return run;
}

bool IsWholeRecordLine(const std::string& record) {
  return record.size() >= 2 && record.compare(record.size() - 2, 2, "\r\n") == 0 &&
         record.find_first_of("\r\x1a") == record.size() - 2;
}

int FilesWithTwoNames(const fs::path& game) {
  std::set<ino_t> files;
  for (const auto& entry : fs::recursive_directory_iterator(game)) {
    struct stat status;
    if (::lstat(entry.path().c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink > 1)
      files.insert(status.st_ino);
  }
  return static_cast<int>(files.size());
}

bool IsTemporaryName(const std::string& fileName) {
  for (std::string_view start : {".ruxo-skins-", ".ActLgr.xdt-"}) {
    if (fileName.size() != start.size() + 6 || fileName.rfind(start, 0) != 0) continue;
    return std::all_of(fileName.begin() + static_cast<std::ptrdiff_t>(start.size()), fileName.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
  }
  return false;
}

std::multiset<std::string> SkinContents(const fs::path& game, std::vector<std::string>* leftovers) {
  std::multiset<std::string> contents;
  std::set<std::pair<dev_t, ino_t>> seen;
  for (const auto& entry : fs::recursive_directory_iterator(game)) {
    if (entry.is_directory() || entry.is_symlink()) continue;
    std::string name = entry.path().lexically_relative(game).generic_string();
    if (name == kRecord) continue;
    if (IsTemporaryName(entry.path().filename().string())) {
      if (leftovers != nullptr) leftovers->push_back(name);
      continue;
    }
    struct stat status;
    if (::stat(entry.path().c_str(), &status) != 0) throw std::runtime_error("cannot stat " + name);
    if (!seen.insert({status.st_dev, status.st_ino}).second) continue;
    contents.insert(ReadFile(entry.path()));
  }
  return contents;
}

std::string Quoted(const std::string& bytes) {
  std::string text = "\"";
  for (char character : bytes) {
    auto byte = static_cast<unsigned char>(character);
    if (byte == '"' || byte == '\\') {
      text += '\\';
      text += static_cast<char>(byte);
    } else if (byte >= 0x20 && byte < 0x7f) {
      text += static_cast<char>(byte);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      text += escaped;
    }
  }
  return text + "\"";
}
