// Shared pieces of the tests: fresh folders on the real file system, folder
// snapshots, and running the real program.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

// The program under test, as built.
fs::path SwitcherBinary();

// A fresh folder under the system's temporary folder, removed with all it
// holds when the test ends.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Names in the tests are UTF-8, as in the program; a path built from a plain
// std::string would take the ANSI code page on Windows.
fs::path PathFromUtf8(const std::string& name);
std::string Utf8FromPath(const fs::path& path);

// Makes `folder` the working directory for its lifetime, as the run works
// inside the skin folder, and goes back where it was at the end.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const fs::path& folder) : start_(fs::current_path()) { fs::current_path(folder); }
  ~ScopedWorkingDirectory() {
    std::error_code ignored;
    fs::current_path(start_, ignored);
  }
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

 private:
  fs::path start_;
};

void WriteFile(const fs::path& path, const std::string& bytes);
std::string ReadFile(const fs::path& path);

// Every entry below `folder` by its relative path: a file by its content, an
// empty folder as "<folder>", a symbolic link as "-> target".
using Snapshot = std::map<std::string, std::string>;
Snapshot TakeSnapshot(const fs::path& folder);
// Lays out `entries` (in TakeSnapshot's form) below `folder`.
void MakeEntries(const fs::path& folder, const Snapshot& entries);

// What tells one file from another on its volume, and how many names
// (hard links) it has; nothing for an entry that cannot be asked. A link is
// not followed.
struct FileIdentity {
  unsigned long long volume = 0;
  unsigned long long index = 0;
  unsigned long long links = 0;
  auto operator<=>(const FileIdentity&) const = default;
};
std::optional<FileIdentity> IdentityOf(const fs::path& path);

// The stock game folder: the stock skin in use, two further skins.
Snapshot StockGame();

// A user id (uid_t on POSIX, the only place where runs switch users).
using UserId = unsigned int;
inline constexpr UserId kNobody = 65534;
inline constexpr const char* kNotice = "ruxo-skins: There was a problem changing the LRGs!\n";
// The cause line of a failed switch's standard error `errors`: what follows
// the notice's line, without "ruxo-skins: " and the line end. Empty unless
// `errors` is the notice's line and then exactly one non-empty cause line.
std::string FailureCause(const std::string& errors);
// True when `errors` is what a failed switch writes: the notice's line, then
// one line naming the cause.
inline bool IsFailureReport(const std::string& errors) { return !FailureCause(errors).empty(); }

// The environment a program under test starts with: this process's, less
// DISPLAY, WAYLAND_DISPLAY and the names in `removed`, so that no desktop is
// used by accident, with `given` ("NAME=value") in place of entries of the
// same name. Names compare as the platform compares them.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& given,
                                          const std::vector<std::string>& removed = {});
// This process's environment entries, and whether two names are one.
std::vector<std::string> InheritedEnvironment();
bool SameEnvironmentName(std::string_view one, std::string_view other);

// Pointers into `strings`, ended by a null pointer, as exec takes them.
std::vector<char*> NullTerminated(std::vector<std::string>& strings);

struct RunOptions {
  fs::path workingDirectory;
  // Run as this unprivileged user and group instead of the caller.
  std::optional<UserId> user;
  // Extra environment entries ("NAME=value"); DISPLAY and WAYLAND_DISPLAY are
  // removed unless given here, so no desktop is used by accident.
  std::vector<std::string> environment;
  // The program to run; the switcher when empty.
  fs::path program;
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string output;
  std::string errors;
};

// Runs the program with standard input from the null device and waits for
// it. On Windows the program gets a desktop of its own and at most a minute;
// its output is read as text (CR LF as LF).
RunResult RunSwitcher(const RunOptions& options, const std::vector<std::string>& arguments);

// Gives `folder` and everything below it to `user` (and the group of the
// same number), and lets that user reach it. POSIX only; needs root.
void GiveTo(const fs::path& folder, UserId user);

// A folder of its own under /tmp that every user may read and search, for
// what a run as another user must load: a clone under /root is out of their
// reach. Removed with everything in it when it goes out of scope. POSIX only.
class ReachableFolder {
 public:
  ReachableFolder();
  ~ReachableFolder();
  ReachableFolder(const ReachableFolder&) = delete;
  ReachableFolder& operator=(const ReachableFolder&) = delete;
  // Copies `file` to `relative` below the folder, every user may read and
  // run it and reach it; returns where it lies.
  fs::path Add(const fs::path& file, const fs::path& relative);
  const fs::path& path() const { return folder_; }

 private:
  fs::path folder_;
};

// True when the tests run as root, which the tests of real permission and
// mount failures need.
bool RunningAsRoot();
