// POSIX file and process services for the switch. Only this file includes
// the system's headers; names are passed to the system as the bytes they are.

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "os.h"
#include "skin_names.h"
#include "switch_failure.h"

namespace {

[[noreturn]] void Fail(const char* call, const std::string& path, int error) {
  throw SystemFailure(call, path, std::error_code(error, std::generic_category()), std::strerror(error));
}

// Closes the descriptor it owns; a failed close is the owner's to check
// through Close(), never the destructor's.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Stops owning the descriptor and gives it away.
  int Release() { return std::exchange(fd_, -1); }
  // Returns 0, or the errno of the failed close.
  int Close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// The temporary file of a replacement, removed unless it was renamed away.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  void Release() { path_.clear(); }

 private:
  std::string path_;
};

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// The record's new line is written to ".ActLgr.xdt-XXXXXX", hidden and in
// the same folder, so that the final rename stays on one file system.
std::string TemporaryPatternFor(const std::string& name) {
  std::string_view seen(name.c_str());  // the name as the system sees it, up to a NUL
  size_t start = seen.rfind('/') + 1;   // 0 when there is no folder part
  std::string pattern(seen.substr(0, start));
  pattern += '.';
  pattern += seen.substr(start);
  pattern += "-XXXXXX";
  return pattern;
}

// The hidden names that a rename without RENAME_NOREPLACE takes an old name
// away to. Of a fixed length, whatever the skin's name, so that they fit
// within the file system's limit on a name (255 bytes) wherever the skin's
// own name does.
constexpr std::string_view kPlaceholderPrefix = ".ruxo-skins-";
constexpr size_t kRandomLength = 6;  // as mkostemp's XXXXXX

bool EndsInSixRandom(std::string_view leaf, size_t prefixLength) {
  if (leaf.size() != prefixLength + kRandomLength) return false;
  for (char c : leaf.substr(prefixLength))
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

bool IsTemporaryName(std::string_view leaf) {
  const std::string recordPrefix = "." + std::string(kRecordFile) + "-";
  return (leaf.rfind(kPlaceholderPrefix, 0) == 0 && EndsInSixRandom(leaf, kPlaceholderPrefix.size())) ||
         (leaf.rfind(recordPrefix, 0) == 0 && EndsInSixRandom(leaf, recordPrefix.size()));
}

// The mode a newly created file gets: 0666 less the process's umask.
mode_t NewFileMode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// The files a rename without RENAME_NOREPLACE makes in a folder it holds:
// removed again when they go out of scope, unless released.
class Placeholder {
 public:
  Placeholder(int folder, std::string leaf) : folder_(folder), leaf_(std::move(leaf)) {}
  Placeholder(Placeholder&& other) noexcept : folder_(other.folder_), leaf_(std::exchange(other.leaf_, {})) {}
  Placeholder(const Placeholder&) = delete;
  Placeholder& operator=(const Placeholder&) = delete;
  ~Placeholder() {
    if (!leaf_.empty()) ::unlinkat(folder_, leaf_.c_str(), 0);
  }
  int folder() const { return folder_; }
  const std::string& leaf() const { return leaf_; }
  void Release() { leaf_.clear(); }

 private:
  int folder_;
  std::string leaf_;
};

// A fresh empty hidden file in `folder`, or one with an empty name when
// none could be made.
Placeholder PlaceholderIn(int folder) {
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[kRandomLength];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) break;
    std::string leaf(kPlaceholderPrefix);
    for (unsigned char byte : random) leaf += kAlphabet[byte % (sizeof kAlphabet - 1)];
    FileDescriptor file(::openat(folder, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file.valid()) {
      if (errno == EEXIST) continue;
      break;
    }
    Placeholder placeholder(folder, leaf);
    if (file.Close() != 0) break;
    return placeholder;
  }
  return Placeholder(folder, std::string());
}

// Removes the name `leaf` in `folder` if it still names the file `file`. A
// plain unlink could remove another file: a concurrent run may have moved one
// under that name since it was looked at. So the name is first renamed over
// `hold`, a placeholder of our own in the same folder, where it can be looked
// at in peace; a file that turns out to be another one goes back under its
// name, or, if that name was taken meanwhile, stays under the hidden one. It
// is never removed.
bool RemoveNameOf(int folder, const std::string& leaf, const struct stat& file, Placeholder& hold) {
  // Replaces only the placeholder.
  if (::renameat(folder, leaf.c_str(), hold.folder(), hold.leaf().c_str()) != 0) return false;
  struct stat held;
  if (::fstatat(hold.folder(), hold.leaf().c_str(), &held, AT_SYMLINK_NOFOLLOW) == 0 &&
      held.st_dev == file.st_dev && held.st_ino == file.st_ino)
    return true;  // the file keeps its other name; the hidden one goes with `hold`
  if (::linkat(hold.folder(), hold.leaf().c_str(), folder, leaf.c_str(), 0) != 0) hold.Release();
  return false;
}

// The errors of a file system that lacks a way of renaming, rather than
// refusing this one.
bool Unsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

// Flushes the entries of `folder` (a descriptor of it, O_PATH or not, or
// AT_FDCWD) to disk. Returns 0, or the errno of the open or the fsync that
// failed; a file system without a flush for folders (fsync(2): EINVAL, or
// EROFS for a read-only one that no switch has changed) is no failure.
int FlushFolder(int folder) {
  FileDescriptor opened(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened.valid()) return errno;
  if (::fsync(opened.get()) != 0 && errno != EINVAL && errno != EROFS) return errno;
  return 0;
}

// True when the two descriptors (or AT_FDCWD) are of one folder.
bool SameFolder(int one, int other) {
  if (one == other) return true;
  struct stat a, b;
  return ::fstatat(one, "", &a, AT_EMPTY_PATH) == 0 && ::fstatat(other, "", &b, AT_EMPTY_PATH) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// File systems without RENAME_NOREPLACE still never replace a link's target:
// link the new name, then take the old one away. The file is known by what
// it was before the link: by the time its old name is taken away, a
// concurrent run may have put another file under either name. The
// placeholders that the old name, or on failure the new one, is taken away
// to are made first: where none can be made, nothing has changed yet.
// `linkError` gets the link's error when the link itself was refused.
bool RenameByLink(const SkinPlace& from, const SkinPlace& to, int& linkError) {
  const int fromFolder = static_cast<int>(from.folder().native());
  const int toFolder = static_cast<int>(to.folder().native());
  struct stat source;
  if (::fstatat(fromFolder, from.leaf().c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0) return false;
  Placeholder holdFrom = PlaceholderIn(fromFolder);
  Placeholder holdTo = PlaceholderIn(toFolder);
  if (holdFrom.leaf().empty() || holdTo.leaf().empty()) return false;
  if (::linkat(fromFolder, from.leaf().c_str(), toFolder, to.leaf().c_str(), 0) != 0) {
    linkError = errno;
    return false;
  }
  // Between folders, the new name is on disk before the old one is taken
  // away: a power cut could otherwise keep the removal and lose the link.
  if (!SameFolder(fromFolder, toFolder) && FlushFolder(toFolder) != 0) {
    RemoveNameOf(toFolder, to.leaf(), source, holdTo);
    return false;
  }
  if (RemoveNameOf(fromFolder, from.leaf(), source, holdFrom)) return true;
  RemoveNameOf(toFolder, to.leaf(), source, holdTo);
  return false;
}

// File systems with neither RENAME_NOREPLACE nor links (FAT and exFAT, as
// on USB sticks): the target name is taken first, by an exclusive create
// that fails whatever lies under it, and the rename then replaces only that
// empty placeholder of our own. A concurrent run that wants the same name
// finds it taken the same way, so no other file can be replaced. Killed
// between the two steps, a run leaves an empty file under the target name;
// no skin is lost.
//
// Some of them (fusefat from Debian 13 on) refuse to rename over any file,
// with EEXIST: a plain rename there never replaces, so once the placeholder
// is taken back the plain rename is the safe one.
bool RenameOverReservedName(const SkinPlace& from, const SkinPlace& to) {
  const int fromFolder = static_cast<int>(from.folder().native());
  const int toFolder = static_cast<int>(to.folder().native());
  struct stat reserved;
  {
    FileDescriptor made(
        ::openat(toFolder, to.leaf().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!made.valid()) return false;
    if (::fstat(made.get(), &reserved) != 0) reserved.st_ino = 0;
  }
  if (::renameat(fromFolder, from.leaf().c_str(), toFolder, to.leaf().c_str()) == 0) return true;
  const int error = errno;
  // Taken back only while it is still the empty placeholder.
  struct stat now;
  bool takenBack = false;
  if (::fstatat(toFolder, to.leaf().c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(now.st_mode) &&
      now.st_size == 0 && now.st_dev == reserved.st_dev && now.st_ino == reserved.st_ino)
    takenBack = ::unlinkat(toFolder, to.leaf().c_str(), 0) == 0;
  if (error == EEXIST && takenBack)
    return ::renameat(fromFolder, from.leaf().c_str(), toFolder, to.leaf().c_str()) == 0;
  errno = error;
  return false;
}

}  // namespace

FolderHandle::FolderHandle(FolderHandle&& other) noexcept
    : native_(std::exchange(other.native_, -1)), path_(std::move(other.path_)) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  if (this != &other) {
    if (native_ >= 0) ::close(static_cast<int>(native_));
    native_ = std::exchange(other.native_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

FolderHandle::~FolderHandle() {
  if (native_ >= 0) ::close(static_cast<int>(native_));
}

FolderHandle OpenCurrentDirectory() {
  int fd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail("open", ".", errno);
  // Only for the report: a folder deeper than the system's path limit has a
  // handle but may have no path the system can tell.
  std::string path = ".";
  std::vector<char> buffer(256);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      path = buffer.data();
      break;
    }
    if (errno != ERANGE || buffer.size() > (1u << 20)) break;
    buffer.resize(buffer.size() * 2);
  }
  return FolderHandle(fd, path);
}

void ReturnToDirectory(const FolderHandle& folder) {
  const int fd = static_cast<int>(folder.native());
  if (::fchdir(fd) != 0) Fail("fchdir", folder.path(), errno);
  // A removed folder can still be made the working directory, but it is
  // no longer anywhere: not a folder the run can return to.
  struct stat status;
  if (::fstat(fd, &status) == 0 && status.st_nlink == 0) Fail("fchdir", folder.path(), ENOENT);
}

void ChangeDirectory(const std::string& path) {
  if (::chdir(path.c_str()) != 0) Fail("chdir", path, errno);
}

SkinPlace::SkinPlace(const std::string& name) {
  size_t slash = name.rfind('/');
  if (slash == std::string::npos) {
    folder_ = FolderHandle(AT_FDCWD, ".");
    leaf_ = name;
    return;
  }
  std::string folder = slash == 0 ? std::string("/") : name.substr(0, slash);
  // Links on the way are followed, as the name's owner meant them, but only
  // now: the folder is the one they lead to at this moment.
  int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  reachable_ = fd >= 0;
  folder_ = FolderHandle(fd, folder);
  leaf_ = name.substr(slash + 1);
}

bool SkinFileExists(const std::string& name) {
  struct stat status;
  return !name.empty() && ::stat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool IsProgramFileName(const std::string& name) {
  std::string_view leaf(name);
  leaf.remove_prefix(leaf.rfind('/') + 1);  // all of it when there is no folder part
  return leaf == kRecordFile || IsTemporaryName(leaf);
}

bool HasFolderPart(const std::string& name) { return name.find('/') != std::string::npos; }

namespace {

RenameResult RenameResultOf(int error) {
  if (error == EEXIST || error == ENOTEMPTY) return {RenameResult::kTaken, {}};
  if (error == ENOENT) return {RenameResult::kMissing, {}};
  return {RenameResult::kRefused, std::strerror(error)};
}

}  // namespace

RenameResult RenameNoReplace(const SkinPlace& from, const SkinPlace& to) {
  if (!from.reachable() || !to.reachable()) return {RenameResult::kMissing, {}};
  const int fromFolder = static_cast<int>(from.folder().native());
  const int toFolder = static_cast<int>(to.folder().native());
  if (::renameat2(fromFolder, from.leaf().c_str(), toFolder, to.leaf().c_str(), RENAME_NOREPLACE) == 0)
    return {RenameResult::kDone, {}};
  if (!Unsupported(errno)) return RenameResultOf(errno);
  int linkError = 0;
  if (RenameByLink(from, to, linkError)) return {RenameResult::kDone, {}};
  // EPERM is how Linux's FAT and exFAT drivers refuse every link.
  if (linkError != EPERM && !Unsupported(linkError)) return RenameResultOf(linkError != 0 ? linkError : errno);
  if (RenameOverReservedName(from, to)) return {RenameResult::kDone, {}};
  return RenameResultOf(errno);
}

TextFileHead ReadTextFileHead(const std::string& name, size_t limit, std::string_view ends) {
  // Without following a link and without waiting: a FIFO under the name
  // would otherwise block the run until a writer comes.
  FileDescriptor file(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  // O_NOFOLLOW's ELOOP ("Too many levels of symbolic links") would mislead.
  if (!file.valid() && errno == ELOOP)
    throw SystemFailure("open", name, std::error_code(ELOOP, std::generic_category()),
                        "a symbolic link, which is never followed");
  if (!file.valid()) Fail("open", name, errno);
  struct stat status;
  if (::fstat(file.get(), &status) != 0) Fail("fstat", name, errno);
  if (!S_ISREG(status.st_mode)) throw SystemFailure("open", name, std::error_code(), "not a regular file");

  TextFileHead head;
  const uid_t runner = ::geteuid();
  // A skin folder's owner may always write it, and so plant a record.
  struct stat folder;
  head.writableByOthers = status.st_uid != runner || ::stat(".", &folder) != 0 || folder.st_uid != runner;
  if (runner == 0 && !head.writableByOthers)
    head.writableByOthers =
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  char buffer[4096];
  while (head.bytes.size() < limit) {
    ssize_t got = ::read(file.get(), buffer, std::min(sizeof buffer, limit - head.bytes.size()));
    if (got < 0) {
      if (errno == EINTR) continue;
      Fail("read", name, errno);
    }
    if (got == 0) break;
    head.bytes.append(buffer, static_cast<size_t>(got));
    if (std::string_view(buffer, static_cast<size_t>(got)).find_first_of(ends) != std::string_view::npos) break;
  }
  if (int error = file.Close()) Fail("close", name, error);
  return head;
}

void ReplaceFileAtomically(const std::string& name, std::string_view bytes) {
  // Opening the old file for writing is what tells whether this user may
  // write it: a rename over it would succeed even where it is read-only.
  mode_t mode = NewFileMode();
  std::optional<struct stat> existing;
  {
    FileDescriptor old(::open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    if (old.valid()) {
      struct stat status;
      if (::fstat(old.get(), &status) != 0) Fail("fstat", name, errno);
      if (!S_ISREG(status.st_mode)) Fail("open", name, EISDIR);
      // A text file: set-user-ID, set-group-ID and execute bits stay behind.
      mode = status.st_mode & 0666;
      existing = status;
    } else if (errno != ENOENT) {
      Fail("open", name, errno);
    }
  }

  std::string pattern = TemporaryPatternFor(name);
  FileDescriptor file(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!file.valid()) Fail("mkstemp", pattern, errno);
  TemporaryFile temporary(pattern);
  if (!WriteAll(file.get(), bytes)) Fail("write", temporary.path(), errno);
  // The record stays its owner's and group's, also after a run by root or by
  // another member of the group; where the owner cannot be given back, the
  // group still is. Best effort: a user may not give a file away.
  if (existing && (existing->st_uid != ::geteuid() || existing->st_gid != ::getegid()) &&
      ::fchown(file.get(), existing->st_uid, existing->st_gid) != 0 &&
      ::fchown(file.get(), static_cast<uid_t>(-1), existing->st_gid) != 0) {
  }
  // FAT and exFAT keep no modes: every file has the one the mount gives.
  if (::fchmod(file.get(), mode) != 0 && errno != ENOSYS && !Unsupported(errno) && errno != EPERM)
    Fail("fchmod", temporary.path(), errno);
  // Durability first: the new line is on disk before it takes the old one's place.
  if (::fsync(file.get()) != 0) Fail("fsync", temporary.path(), errno);
  if (int error = file.Close()) Fail("close", temporary.path(), error);
  if (::rename(temporary.path().c_str(), name.c_str()) != 0) {
    // A file system that renames over no file (EEXIST: fusefat from Debian
    // 13 on) has no replacement in one step: the old file goes first, while
    // it is still the one looked at, and the new one takes its name. Killed
    // in between, a run leaves the new line under the temporary name.
    struct stat now;
    if (errno != EEXIST || !existing || ::lstat(name.c_str(), &now) != 0 || now.st_dev != existing->st_dev ||
        now.st_ino != existing->st_ino || ::unlink(name.c_str()) != 0 ||
        ::rename(temporary.path().c_str(), name.c_str()) != 0)
      Fail("rename", name, errno);
  }
  temporary.Release();
}

std::string RecordBytesFromName(const std::string& name) { return name; }

// Always the bytes as they are, even where they are not UTF-8: they are the
// file system's own, and a folder whose names are Latin-1 bytes has records
// in those bytes. Read as Windows-1252 they would name other files. (A
// record the Windows build wrote with a letter outside ASCII therefore names
// the code page's bytes here.)
std::string NameFromRecordBytes(const std::string& bytes) { return bytes; }

// ---------------------------------------------------------------------------
// Runs that take turns, and folders flushed to disk.

namespace {

// How long a run waits for another one to release the skin folder. A switch
// holds the lock for milliseconds; a run that keeps it longer has been
// stopped, and the player is better told than kept waiting.
constexpr std::chrono::seconds kLockPatience{5};

// The errors with which flock says that this file system has no locks (NFS
// without a lock manager answers ENOLCK).
bool LockUnsupported(int error) {
  return error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS || error == ENOLCK;
}

void Pause(std::chrono::milliseconds length) {
  struct timespec wait = {0, static_cast<long>(std::chrono::nanoseconds(length).count())};
  while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

// What a killed run leaves: empty, or a temporary record with one whole line.
// A file with a second name is a skin caught in a rename by link and stays.
bool IsLeftover(int folder, const char* name, bool (*isRecordLine)(std::string_view)) {
  FileDescriptor file(::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  struct stat status;
  if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1)
    return false;
  if (status.st_size == 0) return true;
  constexpr off_t kLongestLine = 64 * 1024;
  if (std::string_view(name).rfind(".ActLgr.xdt-", 0) != 0 || status.st_size > kLongestLine) return false;
  std::string content(static_cast<size_t>(status.st_size), '\0');
  ssize_t got = ::pread(file.get(), content.data(), content.size(), 0);
  return got == status.st_size && isRecordLine(content);
}

}  // namespace

// Closing the descriptor releases the lock.
SkinFolderLock::~SkinFolderLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

SkinFolderLock LockSkinFolder() {
  // The lock is on the folder itself, so that no lock file is left in the
  // game's folder; flock locks belong to the open file, and end with the
  // process however it ends.
  FileDescriptor folder(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) Fail("open", ".", errno);
  const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
  std::chrono::milliseconds pause{1};
  for (;;) {
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) == 0) break;
    int error = errno;
    if (error == EINTR) continue;
    if (LockUnsupported(error)) return SkinFolderLock();
    if (error != EWOULDBLOCK) Fail("flock", ".", error);
    if (std::chrono::steady_clock::now() >= deadline)
      throw SystemFailure("flock", ".", std::error_code(error, std::generic_category()), kLockHeldElsewhere);
    Pause(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  SkinFolderLock lock;
  lock.handle_ = folder.Release();
  lock.held_ = true;
  return lock;
}

void RemoveLeftovers(bool (*isRecordLine)(std::string_view)) {
  DIR* listing = ::opendir(".");
  if (listing == nullptr) return;
  const int folder = ::dirfd(listing);
  std::vector<std::string> leftovers;
  while (const struct dirent* entry = ::readdir(listing))
    if (IsTemporaryName(entry->d_name) && IsLeftover(folder, entry->d_name, isRecordLine)) leftovers.emplace_back(entry->d_name);
  for (const std::string& name : leftovers) ::unlinkat(folder, name.c_str(), 0);
  ::closedir(listing);
}

void FlushFolders(std::initializer_list<const SkinPlace*> places) {
  if (int error = FlushFolder(AT_FDCWD)) Fail("fsync", ".", error);
  std::vector<int> flushed{AT_FDCWD};
  for (const SkinPlace* place : places) {
    if (place == nullptr || !place->reachable()) continue;
    const int folder = static_cast<int>(place->folder().native());
    if (std::any_of(flushed.begin(), flushed.end(), [&](int done) { return SameFolder(done, folder); })) continue;
    if (int error = FlushFolder(folder)) Fail("fsync", place->folder().path(), error);
    flushed.push_back(folder);
  }
}

// ---------------------------------------------------------------------------
// Listing a folder.

namespace {

// Closes the folder stream it owns.
class FolderStream {
 public:
  explicit FolderStream(DIR* stream) : stream_(stream) {}
  FolderStream(const FolderStream&) = delete;
  FolderStream& operator=(const FolderStream&) = delete;
  ~FolderStream() {
    if (stream_ != nullptr) ::closedir(stream_);
  }
  DIR* get() const { return stream_; }

 private:
  DIR* stream_;
};

// Most file systems tell an entry's type in the listing itself; only a link,
// or an entry of unknown type, costs a stat of its own.
bool IsRegularFile(DIR* folder, const dirent& entry) {
  if (entry.d_type == DT_REG) return true;
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
  struct stat status;
  return ::fstatat(::dirfd(folder), entry.d_name, &status, 0) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

void ListRegularFiles(const std::string& folder, const std::function<void(std::string_view)>& visit) {
  // O_NONBLOCK: a FIFO under the folder's name must not hold the run.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) Fail("open", folder, errno);
  FolderStream stream(::fdopendir(fd));
  if (stream.get() == nullptr) {
    int error = errno;
    ::close(fd);
    Fail("fdopendir", folder, error);
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      if (errno != 0) Fail("readdir", folder, errno);
      return;
    }
    if (IsRegularFile(stream.get(), *entry)) visit(entry->d_name);
  }
}
