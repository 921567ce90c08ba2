// The operating-system operations a switch needs. One source file per
// platform implements them (os_posix.cpp, os_windows.cpp); nothing above
// this header includes a system header.
//
// Names are byte strings, relative to the working directory or absolute,
// used exactly as given. On POSIX they are the file system's bytes; on
// Windows they are UTF-8 and converted to UTF-16 at the system call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A folder held open. It stays the folder it was when it was opened,
// whatever is renamed, removed or swapped for a link on the path that named
// it meanwhile. Move-only; closed when it goes out of scope.
class FolderHandle {
 public:
  FolderHandle() = default;
  // Takes over `native`, which names the folder at `path`.
  FolderHandle(std::intptr_t native, std::string path) : native_(native), path_(std::move(path)) {}
  FolderHandle(FolderHandle&& other) noexcept;
  FolderHandle& operator=(FolderHandle&& other) noexcept;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  ~FolderHandle();

  // The platform's handle: a descriptor on POSIX, -1 when none is held.
  std::intptr_t native() const { return native_; }
  // The path the folder had when it was opened, for reports.
  const std::string& path() const { return path_; }

 private:
  std::intptr_t native_ = -1;
  std::string path_;
};

// The working directory, held so that the run can return to it however deep
// it lies. Raises SystemFailure only when the system cannot give a handle of
// it (the folder was removed under the process).
FolderHandle OpenCurrentDirectory();

// Makes `folder` the working directory again. Raises SystemFailure, naming
// the call, the folder's path and the system's reason, when it cannot be
// entered (no longer searchable, for example).
void ReturnToDirectory(const FolderHandle& folder);

// Makes `path` the working directory. Raises SystemFailure, naming the call,
// the path and the system's reason, when it cannot be entered.
void ChangeDirectory(const std::string& path);

// Where a name lies: the folder its folder part names, opened once when the
// place is made, and its last part. Renames through a place reach that same
// folder however the path to it changes later, so that an undo moves a file
// back where it came from. A name without a folder part lies in the working
// directory, which the run never changes while it uses places. Never raises:
// a folder that cannot be opened makes a place no rename succeeds through.
class SkinPlace {
 public:
  explicit SkinPlace(const std::string& name);
  const FolderHandle& folder() const { return folder_; }
  const std::string& leaf() const { return leaf_; }
  // False when the name's folder could not be opened.
  bool reachable() const { return reachable_; }

 private:
  FolderHandle folder_;
  std::string leaf_;
  bool reachable_ = true;
};

// True when `name` names a file that can be a skin: a regular file, through
// a link on POSIX (a dangling link is no file); on Windows any entry that is
// not a folder, the link itself being asked about. False for a folder, a
// FIFO, a socket, a device, a missing name and the empty name. Never raises.
bool SkinFileExists(const std::string& name);

// True when the last part of `name` is one of the program's own files: the
// record "ActLgr.xdt" or one of kProgramFiles. They are never skins,
// wherever they lie. The record's name is compared as the platform's folders
// compare names (exactly on POSIX, without case on Windows); the program's
// own files' without case everywhere, since a folder that folds case would
// take any spelling of them for the file the program writes and removes.
bool IsProgramFileName(const std::string& name);

// True when `name` is the fixed name `fixed` of the skin folder: exactly, or,
// on a file system that folds case (FAT, exFAT, NTFS, every folder under
// Windows), spelled in another case while both spellings name one existing
// file. A hard or symbolic link under another spelling is never the same
// name, and a name with a folder part is compared exactly. Never raises.
bool SameFixedName(const std::string& name, std::string_view fixed);

// True when `name` holds a folder part or is absolute.
bool HasFolderPart(const std::string& name);

// True when `name` does not lie below the working directory by its spelling:
// on POSIX a name from "/"; on Windows one from a slash or backslash, or with
// a drive ("c:/snow.lgr", "c:snow.lgr").
bool IsAbsoluteName(const std::string& name);

// What a rename did, and why not when it did not.
struct RenameResult {
  enum Kind {
    kDone,     // `from` now has the name `to`
    kTaken,    // `to` exists already
    kMissing,  // `from` is not there, or a name's folder could not be reached
    // `to` is a name that cannot be had: too long, invalid or not encodable
    // on its file system, its folder missing, on another device, or a
    // folder outside the skin folder that refuses the runner
    kNameUnusable,
    // the skin folder or the device refused (no rights there, read-only,
    // full, in use, an I/O error): something the system or the player may
    // lift, so a switch stops rather than park the skin elsewhere
    kRefused,
  };
  Kind kind = kRefused;
  std::string reason;  // the system's words, unless kTaken or kMissing
  bool done() const { return kind == kDone; }
};

// Gives the file at `from` the name `to`, moving it to another folder when
// `to` lies elsewhere. Never replaces or removes an existing file: unless
// the result is kDone, nothing changes. Never raises.
RenameResult RenameNoReplace(const SkinPlace& from, const SkinPlace& to);

// The start of a small text file, as it lies in the working directory.
struct TextFileHead {
  std::string bytes;  // at most the bytes asked for
  // True when someone other than the user running could have written it:
  // on POSIX when another user owns it or the working directory, or when the
  // program runs as root and the file or the working directory can be
  // written by group or others. On Windows only when Wine shows the file or
  // the working directory as another Linux user's.
  bool writableByOthers = false;
};

// The first `limit` bytes of the file `name` in the working directory, or
// all of it when it is shorter; reading stops early once the bytes hold one
// of `ends`, and what follows it may be cut off. Only a regular file is read, never through a
// link (or reparse point) and never waiting for a writer: a link, FIFO,
// socket, device or folder under that name raises SystemFailure, as does a
// file that cannot be opened, read or closed. Changes nothing on disk.
TextFileHead ReadTextFileHead(const std::string& name, std::size_t limit, std::string_view ends);

// What a look-up of `name` in the working directory finds, the name itself
// being asked about (never a link's target).
struct FileFacts {
  bool exists = false;
  bool regular = false;  // a regular file, not a link, folder, FIFO or device
  std::uint64_t links = 0;
  std::uint64_t size = 0;
};
FileFacts LookUpFile(const std::string& name);

// Removes the file `name` in the working directory. True when it was
// removed. Never raises.
bool RemoveFile(const std::string& name);

// Gives the file `from` in the working directory the name `to`, replacing a
// file that lies there: only for the program's own files. On a file system
// that renames over no file, the file under `to` goes first, while it is
// still the one looked at. Raises SystemFailure; then `from` is as it was.
// TempFile::Keep renames the files this run owns; this, the record set aside
// and put back.
void RenameOver(const std::string& from, const std::string& to);

// A file of the program's own that this run owns under a name of its own:
// the record's new line until it takes the record's name, or a placeholder
// of a rename. It is removed when it goes out of scope unless it was kept,
// and Keep both puts it in place and ends the ownership, so that the two
// cannot drift apart. Move-only; a move-assignment removes the file it owned.
class TempFile {
 public:
  TempFile() = default;
  // Takes over the file `name` in the working directory.
  explicit TempFile(std::string name) : name_(std::move(name)) {}
  // Takes over the file `leaf` in `folder`, which outlives this (POSIX only:
  // the Windows build makes no files outside the working directory).
  TempFile(const FolderHandle& folder, std::string leaf) : folder_(&folder), name_(std::move(leaf)) {}
  TempFile(TempFile&& other) noexcept : folder_(other.folder_), name_(std::exchange(other.name_, {})) {}
  TempFile& operator=(TempFile&& other) noexcept {
    if (this != &other) {
      Discard();
      folder_ = other.folder_;
      name_ = std::exchange(other.name_, {});
    }
    return *this;
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { Discard(); }

  // Its name in its folder; empty once it was kept or removed.
  const std::string& name() const { return name_; }
  // The folder it lies in, or null for the working directory.
  const FolderHandle* folder() const { return folder_; }

  // Gives the file the name `to` in the working directory as RenameOver
  // does, and ends the ownership. Kept under the name it has, it stays where
  // it is (the only way a file in another folder is kept). Raises
  // SystemFailure; then the file keeps its name and is still owned.
  void Keep(const std::string& to) {
    if (to != name_) RenameOver(name_, to);
    name_.clear();
  }

  // Removes the file unless it was kept. True when no file is left under its
  // name. Never raises.
  bool Discard();

 private:
  const FolderHandle* folder_ = nullptr;
  std::string name_;
};

// Gives the file `from` in the working directory the program's own name
// `name` as RenameOver does, and returns it owned under that name: the new
// record giving the record's name back. Raises SystemFailure; then nothing
// is owned.
inline TempFile TakeOver(const std::string& from, const std::string& name) {
  RenameOver(from, name);
  return TempFile(name);
}

// Makes the new file `name` in the working directory, holding `bytes`,
// flushed to disk, with the read and write permission bits and the owner of
// the file `like` where it exists (never its set-user-ID, set-group-ID or
// execute bits: it is a text file). Refused before anything is made when
// `like` exists and this user may not write it, and when `name` exists.
// Returns it owned, to be kept or removed. Raises SystemFailure; then no
// file `name` is left.
TempFile CreateFileLike(const std::string& name, std::string_view bytes, const std::string& like);

// The record stores names in bytes that both builds read back as the same
// name wherever they can. On POSIX that is the name's own bytes. On Windows
// a name in ASCII is its own bytes too. Any other name is recorded in UTF-8
// under an ANSI code page of one byte a character (1252, 1251, ...), so that
// the Linux build reads it as the same name; in the code page under one of
// two bytes a character (932, 936, 949, 950), where ordinary names can be
// valid UTF-8 by chance, and under the UTF-8 code page. RecordBytesFromName
// raises SwitchFailure, naming the cause, for a name the record cannot hold.
// NameFromRecordBytes reads what either build records, and on Windows also
// records in the code page under a code page of one byte a character, as
// earlier builds wrote them.
std::string RecordBytesFromName(const std::string& name);
std::string NameFromRecordBytes(const std::string& bytes);

// True when RecordBytesFromName takes `name`: always on POSIX; on Windows
// when it is valid text and, under a code page of two bytes a character,
// one that code page holds. The lists of skins leave out the names it
// refuses. Never raises.
bool NameCanBeRecorded(std::string_view name);

// Runs on one skin folder take turns: each holds the lock from the moment it
// settles the chosen name until its switch is on disk, and never while a
// prompt waits. The lock is a write lock on the record itself, which both
// builds see (under Wine too), so no lock file is left between runs, and
// only a user who may write the record can make a run wait. Move-only; the
// destructor releases it, as a move-assignment releases the lock it held,
// and so does the end of the process.
class SkinFolderLock {
 public:
  SkinFolderLock() = default;
  SkinFolderLock(SkinFolderLock&& other) noexcept = default;
  SkinFolderLock& operator=(SkinFolderLock&& other) noexcept = default;
  SkinFolderLock(const SkinFolderLock&) = delete;
  SkinFolderLock& operator=(const SkinFolderLock&) = delete;
  ~SkinFolderLock() = default;

  // False where nothing could be locked: the file system offers no locks, or
  // the record is missing or cannot be written (the switch then fails on its
  // own, before anything moved).
  bool held() const;

  // Locks the file `name` as well, when the lock is held: a run that waits
  // for the record after it was replaced then still waits until this run
  // is done. Never raises; a file that cannot be locked is left unlocked.
  void Extend(const std::string& name);

  // Lets go of the lock on the file `name` names, which is about to be
  // removed: a removed file that is still open stays on some file systems
  // (FUSE keeps it as a hidden ".fuse_hidden" file, Windows keeps its name).
  // The lock stays held through the other files it holds. Never raises.
  void Release(const std::string& name);

 private:
  friend SkinFolderLock LockSkinFolder();
  // The platform's owners of the files the lock is held through, and what
  // ends them, releasing the lock.
  struct Files;
  struct EndFiles {
    void operator()(Files* files) const;
  };
  std::unique_ptr<Files, EndFiles> files_;
};

// Takes the lock of the skin folder, the working directory: the record's, or
// while a killed run left the record set aside, that file's. Waits a few
// seconds at most for a run that holds it, then raises SystemFailure saying
// what holds it as far as the system tells. Returns a lock that is not held
// where nothing can be locked (see SkinFolderLock::held).
SkinFolderLock LockSkinFolder();

// Removes what a killed run of this program left of the placeholders of its
// renames: each file that the intent note names and that is an empty regular
// file with one link, then the note. Only while the lock is held; never
// raises. (The Windows build makes no placeholders.)
void RemoveLeftoverPlaceholders();

// Flushes to disk the entries of the working directory and of the folder of
// every place in `places` (null entries are skipped), each folder once: what
// a run changed is then kept through a power cut. Raises SystemFailure when a
// flush fails; a file system that has no flush for a folder is not a failure.
void FlushFolders(std::initializer_list<const SkinPlace*> places);

// Calls `visit` with the name of each regular file in the folder `folder`,
// in the order the system gives them. On POSIX a link counts as what it
// names, so a dangling link is left out; Windows takes every entry that is
// not a folder, as SkinFileExists does. Holds one entry at a time, however
// large the folder. Raises SystemFailure, naming the call, the folder and the
// system's reason, when the folder cannot be opened or read.
void ListRegularFiles(const std::string& folder, const std::function<void(std::string_view)>& visit);
