#include "switch_model.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>

namespace {

const std::string kSkinFolder = "Lgr";
const std::string kInUse = "default.lgr";
const std::string kStock = "default.xlgr";
const std::string kParking = "unknown.lgr";
const std::string kRecord = "Lgr/ActLgr.xdt";

// The Windows build meets its names through Win32, which reads a path by
// its text before any folder is looked at: "." and ".." are taken away by
// the letters (a missing folder before ".." does not matter), the dots and
// blanks that end a name are dropped, and a name with a control character
// or one of <>:"|?* is no name at all. Names are UTF-8 in the program, and
// the record is in UTF-8 (as both builds write it under code page 1252) or
// in code page 1252 (as earlier Windows builds wrote it).
constexpr bool kWindowsNames =
#ifdef _WIN32
    true;
#else
    false;
#endif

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

std::vector<std::string> Parts(const std::string& rest) {
  std::vector<std::string> parts;
  for (size_t start = 0; start <= rest.size();) {
    size_t slash = rest.find('/', start);
    if (slash == std::string::npos) slash = rest.size();
    parts.push_back(rest.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

bool IsWindowsName(const std::string& part) {
  for (char character : part) {
    if (static_cast<unsigned char>(character) < 0x20) return false;
    if (std::string_view("<>:\"|?*").find(character) != std::string::npos) return false;
  }
  return true;
}

Place Locate(const GameTree& tree, std::string name, const std::string& gameRoot) {
  Place place;
  if (kWindowsNames && name.find('\0') != std::string::npos) return place;
  name = name.substr(0, name.find('\0'));
  if (name.empty() || name.size() >= 4096) return place;
  std::vector<std::string> at;
  std::string rest;
  const bool inGame = name.compare(0, gameRoot.size(), gameRoot) == 0 &&
                      (name.size() == gameRoot.size() || name[gameRoot.size()] == '/');
  if (inGame) {
    rest = name.substr(gameRoot.size());
  } else if (name[0] == '/') {
    // The cases only name absolute places inside the game folder.
    throw std::logic_error("an absolute name outside the game folder: " + name);
  } else {
    at.push_back(kSkinFolder);
    rest = name;
  }
  std::vector<std::string> parts = Parts(rest);
  if (kWindowsNames) {
    // By the letters first: ".." takes away the part before it, whatever
    // that part holds.
    for (const std::string& part : parts) {
      if (part == "..") {
        if (at.empty()) throw std::logic_error("a name that leaves the game folder: " + name);
        at.pop_back();
      } else if (!part.empty() && part != ".") {
        at.push_back(part);
      }
    }
    // Then a folder's name loses one final dot, the last name all its final
    // dots and blanks.
    for (size_t i = 0; i < at.size(); ++i) {
      std::string& part = at[i];
      if (i + 1 < at.size() && part.back() == '.')
        part.pop_back();
      else if (i + 1 == at.size())
        part.erase(part.find_last_not_of(". ") + 1);
      if (!IsWindowsName(part) || part.size() > 255) return place;
    }
    if (!at.empty() && at.back().empty()) at.pop_back();
    for (size_t depth = 1; depth < at.size(); ++depth)
      if (!tree.IsFolder(Join({at.begin(), at.begin() + static_cast<std::ptrdiff_t>(depth)}))) return place;
    place.reachable = true;
    place.path = Join(at);
    place.endsInFolderStep = parts.size() > 1 && parts.back().empty();
    return place;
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

bool IsUtf8(const std::string& bytes) {
  for (size_t i = 0; i < bytes.size();) {
    auto byte = [&](size_t at) { return at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : 0u; };
    unsigned lead = byte(i);
    size_t length = lead < 0x80 ? 1 : lead >= 0xc2 && lead < 0xe0 ? 2 : lead >= 0xe0 && lead < 0xf0 ? 3
                  : lead >= 0xf0 && lead < 0xf5 ? 4 : 0;
    if (length == 0) return false;
    unsigned code = length == 1 ? lead : lead & (0x7f >> length);
    for (size_t k = 1; k < length; ++k) {
      if ((byte(i + k) & 0xc0) != 0x80) return false;
      code = code << 6 | (byte(i + k) & 0x3f);
    }
    const unsigned smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10ffff || (code >= 0xd800 && code < 0xe000)) return false;
    i += length;
  }
  return true;
}

std::string Utf8Of(unsigned code) {
  std::string text;
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xc0 | code >> 6);
    text += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    text += static_cast<char>(0xe0 | code >> 12);
    text += static_cast<char>(0x80 | (code >> 6 & 0x3f));
    text += static_cast<char>(0x80 | (code & 0x3f));
  }
  return text;
}

const unsigned k1252[32] = {0x20ac, 0x81,   0x201a, 0x192,  0x201e, 0x2026, 0x2020, 0x2021,
                            0x2c6,  0x2030, 0x160,  0x2039, 0x152,  0x8d,   0x17d,  0x8f,
                            0x90,   0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014,
                            0x2dc,  0x2122, 0x161,  0x203a, 0x153,  0x9d,   0x17e,  0x178};

// The name a record's bytes give: on Linux the bytes themselves; on Windows
// UTF-8 when they are valid UTF-8 and not plain ASCII, else code page 1252,
// whose five undefined bytes stand for the control characters of their own
// value.
std::string NameFromRecord(const std::string& bytes) {
  if (!kWindowsNames) return bytes;
  bool ascii = true;
  for (char character : bytes) ascii = ascii && static_cast<unsigned char>(character) < 0x80;
  if (!ascii && IsUtf8(bytes)) return bytes;
  std::string name;
  for (char character : bytes) {
    auto byte = static_cast<unsigned char>(character);
    name += Utf8Of(byte >= 0x80 && byte < 0xa0 ? k1252[byte - 0x80] : byte);
  }
  return name;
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

// The program's own files beside the skins, by the fixed names the README
// gives them: the record's new line, the old record set aside, the intent
// note and the placeholders of a rename by links. The record and these are
// never skins, wherever they lie; the Windows build compares them without
// case, as its folders do.
const char* const kOwnFiles[] = {".ruxo-skins.new", ".ruxo-skins.old", ".ruxo-skins.note", ".ruxo-skins.hold1",
                                 ".ruxo-skins.hold2"};
const std::string kNewRecord = "Lgr/.ruxo-skins.new";
const std::string kOldRecord = "Lgr/.ruxo-skins.old";
const std::string kIntentNote = "Lgr/.ruxo-skins.note";

bool SameNameOnThisPlatform(const std::string& a, const std::string& b) {
  if (!kWindowsNames) return a == b;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// True when the last part of `name` is the record's or one of the
// program's own files.
bool NamesAProgramFile(const std::string& name) {
  const std::string leaf = name.substr(name.rfind('/') + 1);
  return SameNameOnThisPlatform(leaf, "ActLgr.xdt") || IsProgramFileName(leaf);
}

// The own name a run reads from the record-shaped file `path`: its first
// line, a name no file can have (a NUL byte, too long), a name with a folder
// part in a record others could have written, or one of the program's own
// names read as the empty name; "default.lgr" stands for the stock skin.
// Nothing when no file lies there.
std::optional<std::string> OwnNameIn(const GameTree& tree, const std::string& path, bool trusted) {
  auto file = tree.files.find(path);
  if (file == tree.files.end()) return std::nullopt;
  std::string name = file->second.substr(0, file->second.find_first_of("\r\x1a"));
  if (name.find('\0') != std::string::npos || name.size() > kLongestRecordedName ||
      (!trusted && name.find('/') != std::string::npos))
    name.clear();
  name = NameFromRecord(name);
  if (NamesAProgramFile(name)) name.clear();
  return name == kInUse ? kStock : name;
}

// One whole record line, or a start of one: nothing, or bytes up to a
// carriage return at most.
bool IsStartOfARecordLine(const std::string& bytes) {
  const size_t end = bytes.find_first_of("\r\x1a");
  return end == std::string::npos || (end == bytes.size() - 1 && bytes[end] == '\r') || IsWholeRecordLine(bytes);
}

bool HoldsAWholeLine(const GameTree& tree, const std::string& path) {
  auto file = tree.files.find(path);
  return file != tree.files.end() && IsWholeRecordLine(file->second);
}

// What a run puts back, once it holds the lock and before it reads anything,
// of what a killed run (or a power cut) left: first every empty file that
// the intent note names (the placeholders it was about to make), and a
// placeholder it names that is a second name of a skin, and the note; then
// the record. The old record set aside beside the record means
// the new line had taken its place: the old one goes. The old record (set
// aside, or still in place) with the new line in its own file: the new line
// is the record when the switch that wrote it was complete, that is when
// the old line's skin lies under its own name, the new line's does not, and
// a skin lies under "default.lgr"; else the old one is. The new line's file
// goes when it holds one whole line or the start of one. Files of any other
// name stay, whatever they hold.
void PutBackWhatAStoppedRunLeft(GameTree& tree, const std::string& gameRoot, bool trusted) {
  if (!kWindowsNames) {
    auto note = tree.files.find(kIntentNote);
    if (note != tree.files.end()) {
      const std::string lines = note->second;
      tree.files.erase(note);
      for (size_t start = 0, end; (end = lines.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string name = lines.substr(start, end - start);
        if (name.empty() || name.find('\0') != std::string::npos) continue;
        Place place;
        try {
          place = Locate(tree, name, gameRoot);
        } catch (const std::logic_error&) {
          continue;  // a place the cases never make
        }
        auto file = place.reachable && !place.endsInFolderStep ? tree.files.find(place.path) : tree.files.end();
        if (file == tree.files.end()) continue;
        // A placeholder of a rename by links may have become a second name of
        // a skin; as every skin of the cases holds content of its own, that
        // is a file whose content another name holds too. That name goes.
        const bool hold = name == ".ruxo-skins.hold1" || name == ".ruxo-skins.hold2";
        const bool secondName = hold && std::any_of(tree.files.begin(), tree.files.end(), [&](const auto& other) {
                                  return other.first != file->first && other.second == file->second;
                                });
        if (file->second.empty() || secondName) tree.files.erase(file);
      }
    }
  }
  const bool oldAside = tree.Exists(kOldRecord), oldIsOurs = tree.files.count(kOldRecord) != 0;
  if (!oldAside && !tree.Exists(kNewRecord)) return;
  bool takeNewLine = false;
  if (oldAside && tree.Exists(kRecord)) {
    tree.files.erase(kOldRecord);
  } else if (tree.Exists(kNewRecord)) {
    const std::string& oldFile = oldAside ? kOldRecord : kRecord;
    if (tree.Exists(oldFile) && HoldsAWholeLine(tree, kNewRecord)) {
      const std::optional<std::string> before = OwnNameIn(tree, oldFile, trusted);
      const std::optional<std::string> after = OwnNameIn(tree, kNewRecord, trusted);
      takeNewLine = before && after && !before->empty() && *before != *after && IsSkin(tree, *before, gameRoot) &&
                    !IsSkin(tree, *after, gameRoot) && IsSkin(tree, kInUse, gameRoot);
    }
  }
  if (takeNewLine) {
    tree.files[kRecord] = tree.files[kNewRecord];
    tree.files.erase(kNewRecord);
    tree.files.erase(kOldRecord);
    return;
  }
  if (oldIsOurs && !tree.Exists(kRecord)) {
    tree.files[kRecord] = tree.files[kOldRecord];
    tree.files.erase(kOldRecord);
  }
  // A start of a line is what a power cut leaves of the new line's file
  // before its flush; it goes too.
  auto left = tree.files.find(kNewRecord);
  if (left != tree.files.end() && IsStartOfARecordLine(left->second)) tree.files.erase(left);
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
  // The first non-empty argument names the skin; without one the run would
  // have to ask, and nobody can answer.
  std::string chosen;
  for (const std::string& argument : arguments)
    if (chosen.empty()) chosen = argument;
  // A first word like an option names a skin only when that skin's file
  // exists; otherwise it is a mistyped option, and the run touches nothing,
  // not even what a stopped run left.
  if (!chosen.empty() && chosen.front() == '-') {
    const std::string settled = chosen.find('.') == std::string::npos ? chosen + ".lgr" : chosen;
    if (!given.IsFolder(kSkinFolder) || !IsSkin(given, settled, gameRoot) || NamesAProgramFile(settled)) {
      run.unknownOption = true;
      run.failure = "an unknown option";
      return run;
    }
  }
  run.failure = "no skin folder";
  if (!given.IsFolder(kSkinFolder)) return run;
  run.failure = "nobody to ask";
  if (chosen.empty()) return run;
  // From here the run holds the lock, whether it then switches or not.
  GameTree before = given;
  PutBackWhatAStoppedRunLeft(before, gameRoot, recordTrusted);
  run.after = before;
  if (chosen.find('.') == std::string::npos) chosen += ".lgr";
  // The record and the program's own files are never skins.
  if (!IsSkin(before, chosen, gameRoot) || NamesAProgramFile(chosen) || chosen == kInUse) chosen = kStock;
  run.chosen = chosen;

  // The record's first line, up to a carriage return or a Ctrl-Z; a name no
  // file can have parks the outgoing skin as "unknown.lgr", as does one of
  // the program's own names.
  run.failure = "no record";
  const std::optional<std::string> recorded = OwnNameIn(before, kRecord, recordTrusted);
  if (!recorded) return run;
  std::string active = *recorded;
  if (IsSkin(before, active, gameRoot)) active = kParking;
  run.active = active;

  // The new line is written before any skin moves, which needs the right
  // to write the record, and its own name free: a file there that is not
  // what the program leaves stays, and stops every switch.
  run.failure = "the record cannot be written";
  if (!recordWritable) return run;
  run.failure = "the new line's name is taken";
  if (before.Exists(kNewRecord)) return run;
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
  work.AddFile(kRecord, RecordBytes(chosen) + "\r\n");
  run.completes = true;
  run.failure.clear();
  run.after = work;
  return run;
}

std::string RecordBytes(const std::string& name) {
  if (kWindowsNames && !IsUtf8(name)) throw std::logic_error("a name that is not UTF-8: " + name);
  return name;
}

std::string CodePage1252Bytes(const std::string& name) {
  if (!IsUtf8(name)) throw std::logic_error("a name that is not UTF-8: " + name);
  std::string bytes;
  for (size_t i = 0; i < name.size();) {
    unsigned lead = static_cast<unsigned char>(name[i]);
    size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    unsigned code = length == 1 ? lead : lead & (0x7f >> length);
    for (size_t k = 1; k < length; ++k) code = code << 6 | (static_cast<unsigned char>(name[i + k]) & 0x3f);
    i += length;
    const unsigned* mapped = std::find(std::begin(k1252), std::end(k1252), code);
    if (code < 0x80 || (code >= 0xa0 && code < 0x100))
      bytes += static_cast<char>(code);
    else if (mapped != std::end(k1252))
      bytes += static_cast<char>(0x80 + (mapped - std::begin(k1252)));
    else
      throw std::logic_error("a name code page 1252 cannot hold: " + name);
  }
  return bytes;
}

bool IsWholeRecordLine(const std::string& record) {
  return record.size() >= 2 && record.compare(record.size() - 2, 2, "\r\n") == 0 &&
         record.find_first_of("\r\x1a") == record.size() - 2;
}

int FilesWithTwoNames(const fs::path& game) {
  std::set<FileIdentity> files;
  for (const auto& entry : fs::recursive_directory_iterator(game)) {
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    std::optional<FileIdentity> identity = IdentityOf(entry.path());
    if (identity && identity->links > 1) files.insert({identity->volume, identity->index, 0});
  }
  return static_cast<int>(files.size());
}

bool IsProgramFileName(const std::string& fileName) {
  return std::any_of(std::begin(kOwnFiles), std::end(kOwnFiles),
                     [&](const char* own) { return SameNameOnThisPlatform(fileName, own); });
}

bool IsOutsidePlaceholderName(const std::string& fileName) {
  const std::string start = ".ruxo-skins-";
  if (kWindowsNames || fileName.size() != start.size() + 6 || fileName.rfind(start, 0) != 0) return false;
  return std::all_of(fileName.begin() + static_cast<std::ptrdiff_t>(start.size()), fileName.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

std::multiset<std::string> SkinContents(const fs::path& game, std::vector<std::string>* leftovers) {
  std::multiset<std::string> contents;
  std::set<FileIdentity> seen;
  for (const auto& entry : fs::recursive_directory_iterator(game)) {
    if (entry.is_directory() || entry.is_symlink()) continue;
    std::string name = Utf8FromPath(entry.path().lexically_relative(game));
    if (name == kRecord) continue;
    const std::string leaf = Utf8FromPath(entry.path().filename());
    const bool inSkinFolder = Utf8FromPath(entry.path().parent_path().lexically_relative(game)) == kSkinFolder;
    if (inSkinFolder ? IsProgramFileName(leaf) : IsOutsidePlaceholderName(leaf)) {
      if (leftovers != nullptr) leftovers->push_back(name);
      continue;
    }
    std::optional<FileIdentity> identity = IdentityOf(entry.path());
    if (!identity) throw std::runtime_error("cannot ask for the identity of " + name);
    if (!seen.insert({identity->volume, identity->index, 0}).second) continue;
    contents.insert(ReadFile(entry.path()));
  }
  return contents;
}

int ReservedNamesLeft(const fs::path& game) {
  const fs::path note = game / "Lgr/.ruxo-skins.note";
  if (!fs::is_regular_file(fs::symlink_status(note))) return 0;
  const std::string lines = ReadFile(note);
  int reserved = 0;
  for (size_t start = 0, end; (end = lines.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const fs::path file = game / "Lgr" / lines.substr(start, end - start);
    if (!IsProgramFileName(Utf8FromPath(file.filename())) && fs::is_regular_file(fs::symlink_status(file)) &&
        fs::file_size(file) == 0)
      ++reserved;
  }
  return reserved;
}

std::string RecordOf(const fs::path& game) {
  const fs::path record = game / kRecord;
  return fs::is_regular_file(record) ? ReadFile(record) : "<no record>";
}

std::vector<std::string> WrongLeftovers(const fs::path& game, const std::vector<std::string>& leftovers,
                                        const std::string& oldRecord, const std::string& newRecord) {
  std::vector<std::string> wrong;
  for (const std::string& leftover : leftovers) {
    const fs::path file = game / PathFromUtf8(leftover);
    const std::string name = Utf8FromPath(file.filename());
    const std::string content = ReadFile(file);
    bool right = false;
    if (name == ".ruxo-skins.new") {
      right = newRecord.compare(0, content.size(), content) == 0 && content.size() <= newRecord.size();
    } else if (name == ".ruxo-skins.old") {
      right = content == oldRecord;
    } else if (kWindowsNames) {
      right = false;
    } else if (name == ".ruxo-skins.note") {
      // Written whole before anything it names is made, or not at all.
      right = content.empty() || content.ends_with("\r\n");
    } else {
      // The hidden name a rename by links takes an old name to is either
      // its empty placeholder or a second name of a skin.
      right = content.empty() || fs::hard_link_count(file) == 2;
    }
    if (!right) wrong.push_back(leftover + ": " + Quoted(content));
  }
  return wrong;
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
