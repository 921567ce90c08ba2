// POSIX file and process services for the switch. Only this file includes
// the system's headers; names are passed to the system as the bytes they are.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "switch/os.h"
#include "switch/switch_failure.h"

namespace {

[[noreturn]] void Fail(const char* call, const std::string& path, int error) {
  throw SwitchFailure(std::string(call) + "(" + path + "): " + std::strerror(error));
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
  TemporaryFile(TemporaryFile&& other) noexcept : path_(std::exchange(other.path_, std::string())) {}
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

// "dir/file" becomes "dir/.file-XXXXXX": hidden, and in the same folder, so
// that the final rename stays on one file system. Built from the name as the
// system sees it, which ends at a NUL byte.
std::string TemporaryPatternFor(const std::string& name) {
  std::string_view seen(name.c_str());
  size_t start = seen.rfind('/') + 1;  // 0 when there is no folder part
  std::string pattern(seen.substr(0, start));
  pattern += '.';
  pattern += seen.substr(start);
  pattern += "-XXXXXX";
  return pattern;
}

// The mode a newly created file gets: 0666 less the process's umask.
mode_t NewFileMode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// A fresh empty hidden file beside `name`, removed again when it goes out of
// scope; its path is empty when none could be made.
TemporaryFile PlaceholderBeside(const std::string& name) {
  std::string path = TemporaryPatternFor(name);
  FileDescriptor file(::mkostemp(path.data(), O_CLOEXEC));
  if (!file.valid()) return TemporaryFile(std::string());
  TemporaryFile placeholder(path);
  if (file.Close() != 0) return TemporaryFile(std::string());
  return placeholder;
}

// Removes the name `name` if it still names the file `file`. A plain unlink
// could remove another file: a concurrent run may have moved one under that
// name since it was looked at. So the name is first renamed over `hold`, a
// placeholder of our own, where it can be looked at in peace; a file that
// turns out to be another one goes back under its name, or, if that name was
// taken meanwhile, stays under the hidden one. It is never removed.
bool RemoveNameOf(const std::string& name, const struct stat& file, TemporaryFile& hold) {
  // Replaces only the placeholder.
  if (::rename(name.c_str(), hold.path().c_str()) != 0) return false;
  struct stat held;
  if (::lstat(hold.path().c_str(), &held) == 0 && held.st_dev == file.st_dev && held.st_ino == file.st_ino)
    return true;  // the file keeps its other name; the hidden one goes with `hold`
  if (::link(hold.path().c_str(), name.c_str()) != 0) hold.Release();
  return false;
}

}  // namespace

std::string CurrentDirectory() {
  std::vector<char> buffer(256);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) Fail("getcwd", ".", errno);
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

void ChangeDirectory(const std::string& path) {
  if (::chdir(path.c_str()) != 0) Fail("chdir", path, errno);
}

bool SkinFileExists(const std::string& name) {
  struct stat status;
  return !name.empty() && ::stat(name.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // File systems without RENAME_NOREPLACE still never replace a link's target:
  // link the new name, then take the old one away. Anything else is a refusal.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP) return false;
  // The file is known by what it was before the link: by the time its old
  // name is taken away, a concurrent run may have put another file under
  // either name.
  // The placeholders that the old name, or on failure the new one, is taken
  // away to are made first: where none can be made, nothing has changed yet.
  struct stat source;
  if (::lstat(from.c_str(), &source) != 0) return false;
  TemporaryFile holdFrom = PlaceholderBeside(from);
  TemporaryFile holdTo = PlaceholderBeside(to);
  if (holdFrom.path().empty() || holdTo.path().empty()) return false;
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  if (RemoveNameOf(from, source, holdFrom)) return true;
  RemoveNameOf(to, source, holdTo);
  return false;
}

std::string ReadWholeFile(const std::string& name) {
  FileDescriptor file(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) Fail("open", name, errno);
  std::string content;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      Fail("read", name, errno);
    }
    if (got == 0) break;
    content.append(buffer, static_cast<size_t>(got));
  }
  if (int error = file.Close()) Fail("close", name, error);
  return content;
}

void ReplaceFileAtomically(const std::string& name, std::string_view bytes) {
  // Opening the old file for writing is what tells whether this user may
  // write it: a rename over it would succeed even where it is read-only.
  mode_t mode = NewFileMode();
  std::optional<struct stat> existing;
  {
    FileDescriptor old(::open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (old.valid()) {
      struct stat status;
      if (::fstat(old.get(), &status) != 0) Fail("fstat", name, errno);
      if (!S_ISREG(status.st_mode)) Fail("open", name, EISDIR);
      mode = status.st_mode & 07777;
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
      ::fchown(file.get(), existing->st_uid, existing->st_gid) != 0)
    (void)::fchown(file.get(), static_cast<uid_t>(-1), existing->st_gid);
  if (::fchmod(file.get(), mode) != 0) Fail("fchmod", temporary.path(), errno);
  // Durability first: the new line is on disk before it takes the old one's place.
  if (::fsync(file.get()) != 0) Fail("fsync", temporary.path(), errno);
  if (int error = file.Close()) Fail("close", temporary.path(), error);
  if (::rename(temporary.path().c_str(), name.c_str()) != 0) Fail("rename", name, errno);
  temporary.Release();
}

std::string RecordBytesFromName(const std::string& name) { return name; }

// Always the bytes as they are, even where they are not UTF-8: they are the
// file system's own, and a folder whose names are Latin-1 bytes has records
// in those bytes. Read as Windows-1252 they would name other files. (A
// record the Windows build wrote with a letter outside ASCII therefore names
// the code page's bytes here.)
std::string NameFromRecordBytes(const std::string& bytes) { return bytes; }
