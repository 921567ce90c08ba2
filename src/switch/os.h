// The operating-system operations a switch needs. One source file per
// platform implements them (os_posix.cpp, os_windows.cpp); nothing above
// this header includes a system header.
//
// Names are byte strings, relative to the working directory or absolute,
// used exactly as given. On POSIX they are the file system's bytes; on
// Windows they are UTF-8 and converted to UTF-16 at the system call.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The full path of the working directory. Raises SwitchFailure only when the
// system cannot tell it (the folder was removed under the process).
std::string CurrentDirectory();

// Makes `path` the working directory. Raises SwitchFailure, naming the call,
// the path and the system's reason, when it cannot be entered.
void ChangeDirectory(const std::string& path);

// True when an entry named `name` exists and is not a folder (on POSIX a
// link is followed to what it names; Windows asks about the link itself).
// False for a folder, a missing name and the empty name. Never raises.
bool SkinFileExists(const std::string& name);

// Gives the file `from` the name `to`, moving it to another folder when `to`
// lies elsewhere. Never replaces or removes an existing file: when `to`
// exists, `from` is missing, or the system refuses, nothing changes and the
// result is false. Never raises.
bool RenameNoReplace(const std::string& from, const std::string& to);

// The whole content of the file `name`. Raises SwitchFailure when it cannot
// be opened, read or closed. Changes nothing on disk.
std::string ReadWholeFile(const std::string& name);

// Makes `bytes` the content of the file `name` in one step: the bytes go to a
// temporary file beside it, are flushed to disk, and the temporary file is
// renamed over `name`, which keeps its file mode. A file the user may not
// write is refused before anything is replaced. Raises SwitchFailure on any
// failure; then `name` is as it was and no temporary file is left.
void ReplaceFileAtomically(const std::string& name, std::string_view bytes);

// The record stores names in the encoding of the platform's one-line text
// files. On POSIX that is the name's own bytes; on Windows the ANSI code page.
// RecordBytesFromName raises SwitchFailure for a name the encoding cannot hold.
std::string RecordBytesFromName(const std::string& name);
std::string NameFromRecordBytes(const std::string& bytes);

// Runs on one skin folder take turns: each holds the folder's lock from the
// moment it settles the chosen name until the record is written, and never
// while a prompt waits. Move-only; the destructor releases the lock.
class SkinFolderLock {
 public:
  SkinFolderLock() = default;
  SkinFolderLock(SkinFolderLock&& other) noexcept
      : handle_(std::exchange(other.handle_, -1)), held_(std::exchange(other.held_, false)) {}
  SkinFolderLock& operator=(SkinFolderLock&& other) noexcept {
    std::swap(handle_, other.handle_);
    std::swap(held_, other.held_);
    return *this;
  }
  SkinFolderLock(const SkinFolderLock&) = delete;
  SkinFolderLock& operator=(const SkinFolderLock&) = delete;
  ~SkinFolderLock();

  // False where the file system offers no lock: the run goes on unguarded,
  // as it did before runs took turns.
  bool held() const { return held_; }

 private:
  friend SkinFolderLock LockSkinFolder();
  long long handle_ = -1;  // the platform's descriptor or handle
  bool held_ = false;
};

// Takes the lock of the skin folder, the working directory, waiting a few
// seconds at most for a run that holds it. Raises SwitchFailure when the
// folder cannot be opened or another run keeps the lock beyond that; where
// the file system has no locks, returns a lock that is not held.
SkinFolderLock LockSkinFolder();

// Removes from the working directory what a killed run of this program left:
// its temporary record files holding one whole record line or nothing, and
// the empty placeholders of renames by link. Recognised by exact name pattern
// and content (`isRecordLine` tells a whole record line); a file that could be
// a skin (any other content, a second name of a file) stays. Only while the
// lock is held. Never raises.
void RemoveLeftovers(bool (*isRecordLine)(std::string_view));

// Flushes to disk the entries of the working directory and of the folder of
// every name in `names` that has a folder part: what a run changed is then
// kept through a power cut. Raises SwitchFailure when a flush fails; a file
// system that has no flush for a folder is not a failure.
void FlushFolders(const std::vector<std::string>& names);
