// POSIX file and process services for the switch. Only this file includes
// the system's headers; names are passed to the system as the bytes they are.

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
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
#include "retry.h"
#include "skin_names.h"
#include "switch_failure.h"

namespace {

[[noreturn]] void Fail(const char* call, const std::string& path, int error) {
  throw SystemFailure(call, path, std::error_code(error, std::generic_category()), std::strerror(error));
}

// The one owner of a descriptor (as fmt's file): whatever else holds one
// here (FolderHandle, SkinFolderLock) closes it through this. A failed close
// is the owner's to check through Close(), never the destructor's.
// Move-only, so that a function can hand one back.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.Release();
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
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

// The one owner of a folder stream, which closes its descriptor with it.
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

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = RetryOnInterrupt([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// The placeholders that a rename by links makes in a folder other than the
// skin folder, where the lock does not reach: unique names, so that what a
// killed run left there never blocks a later run. Of a fixed length,
// whatever the skin's name, so that they fit within the file system's limit
// on a name (255 bytes) wherever the skin's own name does.
constexpr std::string_view kPlaceholderPrefix = ".ruxo-skins-";
constexpr size_t kRandomLength = 6;  // as mkostemp's XXXXXX

// A name of the working directory as a path the next run can look up:
// the leaf alone in the skin folder, else the folder's path and the leaf.
std::string NameFrom(const std::string& folderPath, const std::string& leaf) {
  if (folderPath == ".") return leaf;
  return folderPath == "/" ? "/" + leaf : folderPath + "/" + leaf;
}

bool IsSkinFolder(int folder);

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

bool IsSkinFolder(int folder) { return SameFolder(folder, AT_FDCWD); }

// The user the program runs as, asked once: it never changes during a run.
uid_t Runner() {
  static const uid_t runner = ::geteuid();
  return runner;
}

// The mode a newly created file gets: 0666 less the process's umask.
mode_t NewFileMode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// The descriptor of the folder a temporary file lies in.
int FolderOf(const TempFile& file) {
  return file.folder() != nullptr ? static_cast<int>(file.folder()->native()) : AT_FDCWD;
}

// A fresh empty file in `folder` to take a name away to: `fixed` in the skin
// folder, where the intent note names it for the next run, a unique hidden
// name elsewhere. Returns 0, or the errno of the call that failed; a file
// that lies under the fixed name is EEXIST.
int MakePlaceholder(const FolderHandle& folderHandle, std::string_view fixed, TempFile& made) {
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  const int folder = static_cast<int>(folderHandle.native());
  const bool inSkinFolder = IsSkinFolder(folder);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string leaf(fixed);
    if (!inSkinFolder) {
      unsigned char random[kRandomLength];
      if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return errno;
      leaf = kPlaceholderPrefix;
      for (unsigned char byte : random) leaf += kAlphabet[byte % (sizeof kAlphabet - 1)];
    }
    FileDescriptor file(::openat(folder, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file.valid()) {
      if (errno == EEXIST && !inSkinFolder) continue;
      return errno;
    }
    made = TempFile(folderHandle, leaf);
    return file.Close();
  }
  return EEXIST;
}

// The intent note: before a rename makes a placeholder in the skin folder or
// reserves a name, the names it is about to take are on disk, so that the
// next run can take back what a kill in between left. `note` owns it from
// its creation on, so that it is removed once the rename is over, whatever
// its outcome. Returns 0, or the errno of the call that failed: then nothing
// may be made.
int WriteIntentNote(const std::vector<std::string>& names, TempFile& note) {
  std::string bytes;
  for (const std::string& name : names) bytes += name + "\r\n";
  const std::string name(kIntentFile);
  FileDescriptor file(::openat(AT_FDCWD, name.c_str(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
  if (!file.valid()) return errno;
  note = TempFile(name);
  if (!WriteAll(file.get(), bytes) || ::fsync(file.get()) != 0) return errno;
  if (int error = file.Close()) return error;
  return FlushFolder(AT_FDCWD);
}

// Removes the name `leaf` in `folder` if it still names the file `file`. A
// plain unlink could remove another file: a concurrent run may have moved one
// under that name since it was looked at. So the name is first renamed over
// `hold`, a placeholder of our own in the same folder, where it can be looked
// at in peace; a file that turns out to be another one goes back under its
// name, or, if that name was taken meanwhile, stays under the hidden one. It
// is never removed.
int RemoveNameOf(int folder, const std::string& leaf, const struct stat& file, TempFile& hold) {
  const int holdFolder = FolderOf(hold);
  // Replaces only the placeholder.
  if (::renameat(folder, leaf.c_str(), holdFolder, hold.name().c_str()) != 0) return errno;
  struct stat held;
  if (::fstatat(holdFolder, hold.name().c_str(), &held, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == file.st_dev &&
      held.st_ino == file.st_ino)
    return 0;  // the file keeps its other name; the hidden one goes with `hold`
  if (::linkat(holdFolder, hold.name().c_str(), folder, leaf.c_str(), 0) != 0) hold.Keep(hold.name());
  return EBUSY;  // another file took the name meanwhile
}

// File systems without RENAME_NOREPLACE still never replace a link's target:
// link the new name, then take the old one away. The file is known by what
// it was before the link: by the time its old name is taken away, a
// concurrent run may have put another file under either name. The
// placeholders that the old name, or on failure the new one, is taken away
// to are made first: where none can be made, nothing has changed yet.
// Returns 0, or the errno of the call that failed, kept from where it was
// read; `linkRefused` tells that the link itself was refused.
int RenameByLink(const SkinPlace& from, const SkinPlace& to, bool& linkRefused) {
  const int fromFolder = static_cast<int>(from.folder().native());
  const int toFolder = static_cast<int>(to.folder().native());
  struct stat source;
  if (::fstatat(fromFolder, from.leaf().c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  TempFile note;
  std::vector<std::string> fixed;
  if (IsSkinFolder(fromFolder)) fixed.emplace_back(kHoldFiles[0]);
  if (IsSkinFolder(toFolder)) fixed.emplace_back(kHoldFiles[1]);
  if (!fixed.empty())
    if (int error = WriteIntentNote(fixed, note)) return error;
  TempFile holdFrom, holdTo;
  int error = MakePlaceholder(from.folder(), kHoldFiles[0], holdFrom);
  if (error == 0) error = MakePlaceholder(to.folder(), kHoldFiles[1], holdTo);
  // A file in the way of a placeholder says nothing of the target's name.
  if (error != 0) return error == EEXIST ? EBUSY : error;
  if (::linkat(fromFolder, from.leaf().c_str(), toFolder, to.leaf().c_str(), 0) != 0) {
    linkRefused = true;
    return errno;
  }
  // Between folders, the new name is on disk before the old one is taken
  // away: a power cut could otherwise keep the removal and lose the link.
  if (!SameFolder(fromFolder, toFolder) && (error = FlushFolder(toFolder)) != 0) {
    RemoveNameOf(toFolder, to.leaf(), source, holdTo);
    return error;
  }
  error = RemoveNameOf(fromFolder, from.leaf(), source, holdFrom);
  if (error != 0) RemoveNameOf(toFolder, to.leaf(), source, holdTo);
  return error;
}

// Takes back the placeholder `leaf` in `folder` while it is still the empty
// file `reserved` that was made there.
bool TakeBackPlaceholder(int folder, const std::string& leaf, const struct stat& reserved) {
  struct stat now;
  return ::fstatat(folder, leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(now.st_mode) &&
         now.st_size == 0 && now.st_dev == reserved.st_dev && now.st_ino == reserved.st_ino &&
         ::unlinkat(folder, leaf.c_str(), 0) == 0;
}

// File systems with neither RENAME_NOREPLACE nor links (FAT and exFAT, as
// on USB sticks): the target name is taken first, by an exclusive create
// that fails whatever lies under it, and the rename then replaces only that
// empty placeholder of our own. A concurrent run that wants the same name
// finds it taken the same way, so no other file can be replaced. The intent
// note names the placeholder before it is made: a run killed between the two
// steps leaves an empty file under the target name, which the next run
// takes back.
//
// Some of them (fusefat from Debian 13 on) refuse to rename over any file,
// with EEXIST: a plain rename there never replaces, so once the placeholder
// is taken back the plain rename is the safe one.
int RenameOverReservedName(const SkinPlace& from, const SkinPlace& to) {
  const int fromFolder = static_cast<int>(from.folder().native());
  const int toFolder = static_cast<int>(to.folder().native());
  TempFile note;
  if (int error = WriteIntentNote({NameFrom(to.folder().path(), to.leaf())}, note)) return error;
  struct stat reserved;
  {
    FileDescriptor made(
        ::openat(toFolder, to.leaf().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!made.valid()) return errno;
    if (::fstat(made.get(), &reserved) != 0) reserved.st_ino = 0;
  }
  // Where case folds, the source's name may now lead to the placeholder
  // itself: a rename of a file onto itself is never made.
  struct stat source;
  if (::fstatat(fromFolder, from.leaf().c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    TakeBackPlaceholder(toFolder, to.leaf(), reserved);
    return error;
  }
  if (source.st_dev == reserved.st_dev && source.st_ino == reserved.st_ino) {
    TakeBackPlaceholder(toFolder, to.leaf(), reserved);
    return EEXIST;
  }
  if (::renameat(fromFolder, from.leaf().c_str(), toFolder, to.leaf().c_str()) == 0) return 0;
  const int error = errno;
  if (TakeBackPlaceholder(toFolder, to.leaf(), reserved) && error == EEXIST)
    return ::renameat(fromFolder, from.leaf().c_str(), toFolder, to.leaf().c_str()) == 0 ? 0 : errno;
  return error;
}

}  // namespace

FolderHandle::FolderHandle(FolderHandle&& other) noexcept
    : native_(std::exchange(other.native_, -1)), path_(std::move(other.path_)) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  if (this != &other) {
    // NOLINTNEXTLINE(bugprone-unused-raii): the temporary owner closes the old descriptor at once
    FileDescriptor(static_cast<int>(std::exchange(native_, std::exchange(other.native_, -1))));
    path_ = std::move(other.path_);
  }
  return *this;
}

FolderHandle::~FolderHandle() { FileDescriptor(static_cast<int>(native_)); }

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

namespace {

bool SameLettersIgnoringCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

// The program's own files in any case: where the folder folds case, a skin
// parked under ".Ruxo-Skins.Old" would be the very file the program writes
// and removes, before any file of that name exists to tell. The record
// keeps its exact name, as every fixed name a player's file may have does.
bool IsProgramFileName(const std::string& name) {
  std::string_view leaf(name);
  leaf.remove_prefix(leaf.rfind('/') + 1);  // all of it when there is no folder part
  return leaf == kRecordFile || std::any_of(std::begin(kProgramFiles), std::end(kProgramFiles), [&](std::string_view own) {
           return SameLettersIgnoringCase(leaf, own);
         });
}

namespace {

// True when the working directory shows `one` and `other`, two spellings
// that both resolve, as a single entry: it folds case. Asked only of names
// that differ in case alone and whose files tell nothing by their identity
// (FUSE may give two spellings of one file two inode numbers, and a second
// name of a file has its identity too), so the cost of reading the folder
// is paid only then.
bool FolderShowsOneEntry(std::string_view one, std::string_view other) {
  FolderStream listing(::opendir("."));
  if (listing.get() == nullptr) return false;
  bool seenOne = false, seenOther = false;
  while (const dirent* entry = ::readdir(listing.get())) {
    seenOne = seenOne || one == entry->d_name;
    seenOther = seenOther || other == entry->d_name;
  }
  return !(seenOne && seenOther);
}

}  // namespace

bool SameFixedName(const std::string& name, std::string_view fixed) {
  if (name == fixed) return true;
  if (!SameLettersIgnoringCase(name, fixed) || HasFolderPart(name)) return false;
  struct stat spelled, own;
  const std::string fixedName(fixed);
  if (::lstat(name.c_str(), &spelled) != 0 || ::lstat(fixedName.c_str(), &own) != 0) return false;
  // One file with one name, reached by both spellings: the folder folds case.
  if (spelled.st_dev == own.st_dev && spelled.st_ino == own.st_ino && own.st_nlink == 1) return true;
  return FolderShowsOneEntry(name, fixed);
}

bool HasFolderPart(const std::string& name) { return name.find('/') != std::string::npos; }

bool IsAbsoluteName(const std::string& name) { return !name.empty() && name.front() == '/'; }

namespace {

// The refusals that say the name `to` cannot be had, so that a skin can be
// parked elsewhere, apart from those of the skin folder or the device, which
// stop the switch. EACCES, EPERM and EROFS are the name's own only in a
// folder outside the skin folder: there they mean that folder refuses the
// runner; in the skin folder they refuse every name alike.
RenameResult RenameResultOf(int error, const SkinPlace& to) {
  switch (error) {
    case EEXIST:
    case ENOTEMPTY:
      return {RenameResult::kTaken, {}};
    case ENOENT:
      return {RenameResult::kMissing, {}};
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ:
    case ENOTDIR:
    case EISDIR:
    case EXDEV:
    case ELOOP:
      return {RenameResult::kNameUnusable, std::strerror(error)};
    case EACCES:
    case EPERM:
    case EROFS:
      if (!IsSkinFolder(static_cast<int>(to.folder().native())))
        return {RenameResult::kNameUnusable, std::strerror(error)};
      break;
    default:
      break;
  }
  return {RenameResult::kRefused, std::strerror(error)};
}

}  // namespace

RenameResult RenameNoReplace(const SkinPlace& from, const SkinPlace& to) {
  if (!from.reachable()) return {RenameResult::kMissing, {}};
  if (!to.reachable()) return {RenameResult::kNameUnusable, make_error_code(Refusal::kFolderUnreachable).message()};
  const int fromFolder = static_cast<int>(from.folder().native());
  const int toFolder = static_cast<int>(to.folder().native());
  if (::renameat2(fromFolder, from.leaf().c_str(), toFolder, to.leaf().c_str(), RENAME_NOREPLACE) == 0)
    return {RenameResult::kDone, {}};
  const int refused = errno;
  if (!Unsupported(refused)) return RenameResultOf(refused, to);
  bool linkRefused = false;
  int error = RenameByLink(from, to, linkRefused);
  if (error == 0) return {RenameResult::kDone, {}};
  // EPERM is how Linux's FAT and exFAT drivers refuse every link.
  if (!linkRefused || (error != EPERM && !Unsupported(error))) return RenameResultOf(error, to);
  error = RenameOverReservedName(from, to);
  return error == 0 ? RenameResult{RenameResult::kDone, {}} : RenameResultOf(error, to);
}

namespace {

// ReadTextFileHead, but nothing where no file has the name: a run looks for
// files that are usually missing, and a raised error costs it more than the
// look-up (the unwinder's first pass over the executable's tables).
std::optional<TextFileHead> ReadTextFileHeadIfThere(const std::string& name, size_t limit, std::string_view ends) {
  // Without following a link and without waiting: a FIFO under the name
  // would otherwise block the run until a writer comes.
  FileDescriptor file(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!file.valid() && errno == ENOENT) return std::nullopt;
  // O_NOFOLLOW's ELOOP is a link, not a loop of them.
  if (!file.valid() && errno == ELOOP) throw SystemFailure("open", name, Refusal::kSymbolicLink);
  if (!file.valid()) Fail("open", name, errno);
  struct stat status;
  if (::fstat(file.get(), &status) != 0) Fail("fstat", name, errno);
  if (!S_ISREG(status.st_mode)) throw SystemFailure("open", name, Refusal::kNotRegularFile);

  TextFileHead head;
  const uid_t runner = Runner();
  // A skin folder's owner may always write it, and so plant a record.
  struct stat folder;
  head.writableByOthers = status.st_uid != runner || ::stat(".", &folder) != 0 || folder.st_uid != runner;
  if (runner == 0 && !head.writableByOthers)
    head.writableByOthers =
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  char buffer[4096];
  while (head.bytes.size() < limit) {
    const ssize_t got =
        RetryOnInterrupt([&] { return ::read(file.get(), buffer, std::min(sizeof buffer, limit - head.bytes.size())); });
    if (got < 0) Fail("read", name, errno);
    if (got == 0) break;
    head.bytes.append(buffer, static_cast<size_t>(got));
    if (std::string_view(buffer, static_cast<size_t>(got)).find_first_of(ends) != std::string_view::npos) break;
  }
  if (int error = file.Close()) Fail("close", name, error);
  return head;
}

}  // namespace

TextFileHead ReadTextFileHead(const std::string& name, size_t limit, std::string_view ends) {
  std::optional<TextFileHead> head = ReadTextFileHeadIfThere(name, limit, ends);
  if (!head) Fail("open", name, ENOENT);
  return std::move(*head);
}

FileFacts LookUpFile(const std::string& name) {
  FileFacts facts;
  struct stat status;
  if (name.empty() || ::lstat(name.c_str(), &status) != 0) return facts;
  facts.exists = true;
  facts.regular = S_ISREG(status.st_mode);
  facts.links = static_cast<std::uint64_t>(status.st_nlink);
  facts.size = static_cast<std::uint64_t>(status.st_size);
  return facts;
}

bool RemoveFile(const std::string& name) { return ::unlink(name.c_str()) == 0; }

TempFile CreateFileLike(const std::string& name, std::string_view bytes, const std::string& like) {
  // Opening the model for writing is what tells whether this user may write
  // it: the rename that puts the new file in its place would succeed even
  // where it is read-only.
  mode_t mode = 0;
  std::optional<struct stat> existing;
  {
    FileDescriptor old(::open(like.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    if (old.valid()) {
      struct stat status;
      if (::fstat(old.get(), &status) != 0) Fail("fstat", like, errno);
      if (!S_ISREG(status.st_mode)) Fail("open", like, EISDIR);
      // A text file: set-user-ID, set-group-ID and execute bits stay behind.
      mode = status.st_mode & 0666;
      existing = status;
    } else if (errno == ENOENT) {
      // No model: the mode of any new file.
      mode = NewFileMode();
    } else {
      Fail("open", like, errno);
    }
  }
  FileDescriptor file(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
  if (!file.valid()) Fail("open", name, errno);
  TempFile made(name);
  if (!WriteAll(file.get(), bytes)) Fail("write", name, errno);
  // The record stays its owner's and group's, also after a run by root or by
  // another member of the group; where the owner cannot be given back, the
  // group still is. Best effort: a user may not give a file away.
  if (existing && (existing->st_uid != Runner() || existing->st_gid != ::getegid()) &&
      ::fchown(file.get(), existing->st_uid, existing->st_gid) != 0 &&
      ::fchown(file.get(), static_cast<uid_t>(-1), existing->st_gid) != 0) {
  }
  // FAT and exFAT keep no modes: every file has the one the mount gives.
  if (::fchmod(file.get(), mode) != 0 && errno != ENOSYS && !Unsupported(errno) && errno != EPERM)
    Fail("fchmod", name, errno);
  if (::fsync(file.get()) != 0) Fail("fsync", name, errno);
  if (int error = file.Close()) Fail("close", name, error);
  return made;
}

void RenameOver(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return;
  // A file system that renames over no file (EEXIST: fusefat from Debian 13
  // on) has no replacement in one step: the file under `to` goes first,
  // while it is still the one looked at, and `from` takes its name.
  const int error = errno;
  struct stat before, now;
  if (error != EEXIST || ::lstat(to.c_str(), &before) != 0) Fail("rename", to, error);
  if (::lstat(to.c_str(), &now) != 0 || now.st_dev != before.st_dev || now.st_ino != before.st_ino ||
      ::unlink(to.c_str()) != 0 || ::rename(from.c_str(), to.c_str()) != 0)
    Fail("rename", to, errno);
}

bool TempFile::Discard() {
  if (name_.empty()) return true;
  const bool gone = ::unlinkat(FolderOf(*this), name_.c_str(), 0) == 0 || errno == ENOENT;
  name_.clear();
  return gone;
}

std::string RecordBytesFromName(const std::string& name) { return name; }

// Always the bytes as they are, even where they are not UTF-8: they are the
// file system's own, and a folder whose names are Latin-1 bytes has records
// in those bytes. Read as Windows-1252 they would name other files. (The
// Windows build records a name outside ASCII in UTF-8, the name itself here,
// under a code page of one byte a character; under one of two bytes, in
// that code page, whose bytes name another file here.)
std::string NameFromRecordBytes(const std::string& bytes) { return bytes; }

bool NameCanBeRecorded(std::string_view) { return true; }

// ---------------------------------------------------------------------------
// Runs that take turns, and folders flushed to disk.

namespace {

// How long a run waits for another one to release the skin folder. A switch
// holds the lock for milliseconds; a run that keeps it longer has been
// stopped, and the player is better told than kept waiting.
constexpr std::chrono::seconds kLockPatience{5};

// The errors with which fcntl says that this file system has no locks (NFS
// without a lock manager answers ENOLCK).
bool LockUnsupported(int error) {
  return error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS || error == ENOLCK || error == EINVAL;
}

void Pause(std::chrono::milliseconds length) {
  struct timespec wait = {0, static_cast<long>(std::chrono::nanoseconds(length).count())};
  RetryOnInterrupt([&] { return ::nanosleep(&wait, &wait); });
}

// A write lock over the whole file, as an open file description's lock: it
// belongs to this descriptor, not to the process, so a second descriptor of
// the same file in this run is not let through, and it conflicts with the
// POSIX record locks that Wine makes of the Windows build's LockFileEx.
struct flock WholeFile(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

// What holds the lock on `fd`, as far as the system tells: a process's
// lock names its process; an open file description's names none.
LockHolder HolderOf(int fd) {
  struct flock probe = WholeFile(F_WRLCK);
  if (::fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type == F_UNLCK || probe.l_pid <= 0) return {};
  LockHolder holder{probe.l_pid, {}};
  char command[64] = {};
  const std::string comm = "/proc/" + std::to_string(probe.l_pid) + "/comm";
  FileDescriptor file(::open(comm.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  ssize_t got = file.valid() ? ::read(file.get(), command, sizeof command - 1) : -1;
  if (got > 0) {
    std::string_view name(command, static_cast<size_t>(got));
    if (name.back() == '\n') name.remove_suffix(1);
    // A process's name is its own choosing: only a plain one is repeated.
    if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c > 0x20 && c < 0x7f; }))
      holder.command = name;
  }
  return holder;
}

// `name` opened to be locked, or no descriptor with errno set. Only a
// regular file is taken, never through a link, never waiting for a FIFO's
// writer; opened for writing, so that only a user who may write the record
// can make a run wait, and so that a reader's read lock is no write lock.
// `status` is what the open file is.
FileDescriptor OpenToLock(const std::string& name, struct stat& status) {
  FileDescriptor file(::open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (file.valid() && (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))) {
    file.Close();
    errno = EINVAL;
  }
  return file;
}

// True when `name` still names the open file `held` (as OpenToLock saw it:
// an open file stays the file it is): a run that waited may have locked a
// record that was replaced meanwhile.
bool StillNames(const struct stat& held, const std::string& name) {
  struct stat named;
  return ::lstat(name.c_str(), &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// True when the lock just taken on the file `held`, opened as `name`, is the skin
// folder's. The set-aside record is the lock only while no file has the
// record's name: a run that swaps the record sets the old one aside, gives
// the new one its name, and only then lets go of the old one and removes
// it, so a lock got on it in between is on a file no longer the record.
bool IsTheLock(const struct stat& held, const std::string& name) {
  if (!StillNames(held, name)) return false;
  if (name == kRecordFile) return true;
  struct stat record;
  return ::lstat(std::string(kRecordFile).c_str(), &record) != 0 && errno == ENOENT;
}

// Opens the file the lock is taken on: the record, or while none has its
// name, the set-aside one; `name` gets the name it was opened by. While a
// run swaps the record, neither name may be found for a moment (the record
// set aside, then, once the new one has the record's name, removed): a
// second look tells that from a folder without a record. No descriptor,
// with errno set, when neither is there or the one found cannot be opened;
// `status` is the file's as OpenToLock saw it.
FileDescriptor OpenTheFileToLock(std::string& name, struct stat& status) {
  for (int look = 0; look < 2; ++look) {
    for (std::string_view file : {kRecordFile, kOldRecordFile}) {
      name = file;
      FileDescriptor opened = OpenToLock(name, status);
      if (opened.valid() || errno != ENOENT) return opened;
    }
  }
  return FileDescriptor(-1);
}

}  // namespace

// Closing a descriptor releases its lock.
struct SkinFolderLock::Files {
  std::vector<FileDescriptor> locked;
};

void SkinFolderLock::EndFiles::operator()(Files* files) const { delete files; }

bool SkinFolderLock::held() const { return files_ != nullptr && !files_->locked.empty(); }

void SkinFolderLock::Extend(const std::string& name) {
  if (!held()) return;
  // Opened again by its name, and looked at: only a regular file is locked.
  struct stat status;
  FileDescriptor file = OpenToLock(name, status);
  struct flock lock = WholeFile(F_WRLCK);
  if (file.valid() && ::fcntl(file.get(), F_OFD_SETLK, &lock) == 0) files_->locked.push_back(std::move(file));
}

void SkinFolderLock::Release(const std::string& name) {
  struct stat named;
  if (!held() || ::lstat(name.c_str(), &named) != 0) return;
  // Each file is locked through one descriptor at most (a second lock of it
  // would conflict with the first): the search ends at the one found.
  std::vector<FileDescriptor>& locked = files_->locked;
  const auto found = std::find_if(locked.begin(), locked.end(), [&](const FileDescriptor& file) {
    struct stat held;
    return ::fstat(file.get(), &held) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
  });
  if (found != locked.end()) locked.erase(found);  // closed as it goes
}

SkinFolderLock LockSkinFolder() {
  // Set when the lock is first found taken: most runs never wait.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  const auto pastDeadline = [&] {
    const auto now = std::chrono::steady_clock::now();
    if (!deadline) deadline = now + kLockPatience;
    return now >= *deadline;
  };
  std::chrono::milliseconds pause{1};
  for (;;) {
    // A run killed while the record was set aside left the old one under
    // its other name: that file is the lock until the record is put back.
    std::string name;
    struct stat status;
    FileDescriptor file = OpenTheFileToLock(name, status);
    // No record, or one this user may not write: the switch fails on that
    // before anything moves, and needs no turn.
    if (!file.valid()) return SkinFolderLock();
    struct flock lock = WholeFile(F_WRLCK);
    if (RetryOnInterrupt([&] { return ::fcntl(file.get(), F_OFD_SETLK, &lock); }) == 0) {
      if (!IsTheLock(status, name)) {
        // Replaced while this run waited: the new file is the lock now,
        // unless something keeps swapping it.
        if (pastDeadline()) throw LockFailure("fcntl", name, std::error_code(), std::nullopt, kLockPatience.count());
        continue;
      }
      SkinFolderLock held;
      held.files_.reset(new SkinFolderLock::Files);
      held.files_->locked.push_back(std::move(file));
      return held;
    }
    const int error = errno;
    if (LockUnsupported(error)) return SkinFolderLock();
    if (error != EAGAIN && error != EACCES) Fail("fcntl", name, error);
    if (pastDeadline())
      throw LockFailure("fcntl", name, std::error_code(error, std::generic_category()), HolderOf(file.get()),
                        kLockPatience.count());
    Pause(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

void RemoveLeftoverPlaceholders() {
  const std::string note(kIntentFile);
  TextFileHead head;
  try {
    std::optional<TextFileHead> read = ReadTextFileHeadIfThere(note, std::size_t{64} * 1024, "");
    if (!read) return;  // usually there is none
    head = std::move(*read);
  } catch (const SystemFailure& failure) {
    // One that cannot be read names nothing to take back; a plain file of
    // that name is the program's own all the same.
    if (failure.code() != std::errc::no_such_file_or_directory && LookUpFile(note).regular) ::unlink(note.c_str());
    return;
  }
  std::string_view rest(head.bytes);
  while (!rest.empty()) {
    const size_t end = rest.find("\r\n");
    if (end == std::string_view::npos) break;  // a line cut short names nothing whole
    const std::string name(rest.substr(0, end));
    rest.remove_prefix(end + 2);
    // Someone else's note does not steer a removal outside the skin folder.
    if (name.empty() || name.find('\0') != std::string::npos || (head.writableByOthers && HasFolderPart(name))) continue;
    // The one look at the size of a file that is not the program's own: an
    // empty file that the note names is the placeholder a killed run made.
    // A placeholder of the rename by links may also have become a second
    // name of a skin whose other name stays: that name goes, nothing with it.
    const FileFacts facts = LookUpFile(name);
    const bool hold = std::find(std::begin(kHoldFiles), std::end(kHoldFiles), name) != std::end(kHoldFiles);
    if (facts.regular && ((facts.links == 1 && facts.size == 0) || (hold && facts.links > 1))) ::unlink(name.c_str());
  }
  ::unlink(note.c_str());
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
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) Fail("open", folder, errno);
  FolderStream stream(::fdopendir(fd.get()));
  if (stream.get() == nullptr) Fail("fdopendir", folder, errno);
  fd.Release();  // the stream's now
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
