// Windows file and process services for the switch. Only this file and the
// other *_windows files include <windows.h>; names arrive as UTF-8 and go to
// the wide (W) calls as UTF-16.
//
// What holds here in place of the POSIX rule on records that another user
// could have written: under the default ACLs a user's folders (the profile,
// and what a player makes below it) cannot be written by other users, and a
// game under "Program Files" only by administrators; making a symbolic link
// needs a privilege. A record is therefore taken as written by the player,
// and renames go by path.

#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os.h"
#include "skin_names.h"
#include "switch_failure.h"
#include "text_windows.h"

namespace {

[[noreturn]] void Fail(const char* call, const std::string& path, DWORD error) {
  throw SystemFailure(call, path, std::error_code(static_cast<int>(error), std::system_category()),
                      SystemMessage(error));
}

// The UTF-16 form of a name that must reach the system, or a failure of the
// call it was meant for.
std::wstring WideNameOrFail(const char* call, const std::string& name) {
  std::optional<std::wstring> wide = WideFromUtf8(name);
  if (!wide) Fail(call, name, ERROR_INVALID_NAME);
  return *wide;
}

// The one owner of a system handle, ended by `End::Call` (CloseHandle,
// FindClose): move-only, so that a function can hand one back and no raw
// handle escapes. A failed close is the owner's to check through Close(),
// never the destructor's.
template <typename End>
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.Release()) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      if (valid()) End::Call(handle_);
      handle_ = other.Release();
    }
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() {
    if (valid()) End::Call(handle_);
  }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  // Returns 0, or the error of the failed close.
  DWORD Close() { return End::Call(Release()) ? 0 : ::GetLastError(); }
  HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;
};

struct CloseFile {
  static BOOL Call(HANDLE handle) { return ::CloseHandle(handle); }
};
using FileHandle = OwnedHandle<CloseFile>;

struct EndSearch {
  static BOOL Call(HANDLE search) { return ::FindClose(search); }
};
using FolderSearch = OwnedHandle<EndSearch>;

bool WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// What the replacement takes over from the old file: the attributes a user
// or a tool sets, not the ones the file system keeps for itself.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Antivirus scanners and the search indexer open a file that was just
// written, or renamed, for a moment, without sharing delete: a rename or a
// replacement refused for that is tried again, for about a second in all,
// before it counts as refused. A file that stays held still fails.
template <typename Attempt>
bool RetriedWhileHeld(Attempt attempt) {
  for (int retries = 0;; ++retries) {
    if (attempt()) return true;
    const DWORD error = ::GetLastError();
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) || retries == 20) {
      ::SetLastError(error);
      return false;
    }
    ::Sleep(50);
  }
}

}  // namespace

FolderHandle::FolderHandle(FolderHandle&& other) noexcept
    : native_(std::exchange(other.native_, -1)), path_(std::move(other.path_)) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  native_ = std::exchange(other.native_, -1);
  path_ = std::move(other.path_);
  return *this;
}

// Windows holds no handle here: a working directory is entered by its path,
// which the long-path-aware manifest lets be as long as the system allows.
FolderHandle::~FolderHandle() = default;

FolderHandle OpenCurrentDirectory() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) Fail("GetCurrentDirectoryW", ".", ::GetLastError());
    if (length < buffer.size()) {
      buffer.resize(length);
      return FolderHandle(-1, Utf8FromWide(buffer));
    }
    buffer.resize(length);  // the size it needs, with its NUL
  }
}

void ReturnToDirectory(const FolderHandle& folder) { ChangeDirectory(folder.path()); }

void ChangeDirectory(const std::string& path) {
  if (!::SetCurrentDirectoryW(WideNameOrFail("SetCurrentDirectoryW", path).c_str()))
    Fail("SetCurrentDirectoryW", path, ::GetLastError());
}

// A place is the name itself: see the banner for what a rename by path
// rests on here.
SkinPlace::SkinPlace(const std::string& name) : leaf_(name) {}

bool SkinFileExists(const std::string& name) {
  std::optional<std::wstring> wide = WideFromUtf8(name);
  if (!wide || wide->empty()) return false;
  DWORD attributes = ::GetFileAttributesW(wide->c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

// Names compare as the file system compares them: without regard to case.
bool SameName(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The last part of a name, as Win32 reads it before any folder is looked
// at: after the last "\", "/" or drive's ":", without the dots and blanks
// that end it ("ActLgr.xdt." opens the record).
std::wstring_view LeafAsOpened(std::wstring_view name) {
  name.remove_prefix(name.find_last_of(L"\\/:") + 1);  // all of it when there is no folder part
  const size_t kept = name.find_last_not_of(L". ");
  return name.substr(0, kept == std::wstring_view::npos ? 0 : kept + 1);
}

std::wstring WideOf(std::string_view fixed) { return WideFromUtf8(fixed).value_or(std::wstring()); }

// What tells a file from every other on its volume.
struct Identity {
  DWORD volume = 0;
  ULONGLONG index = 0;
  DWORD links = 0;
  bool operator==(const Identity& other) const { return volume == other.volume && index == other.index; }
};

std::optional<Identity> IdentityOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file, &info)) return std::nullopt;
  return Identity{info.dwVolumeSerialNumber, (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                  info.nNumberOfLinks};
}

// A name opened to be asked about, never through a link: attributes need
// no sharing, so a file another program holds can still be looked at.
HANDLE OpenToAsk(const std::wstring& name, DWORD access = FILE_READ_ATTRIBUTES) {
  return ::CreateFileW(name.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The last part of the name the file system holds for the entry `file` was
// opened through: its own spelling, whatever spelling opened it; for a file
// with hard links, the link it was opened by.
std::optional<std::wstring> EntryName(HANDLE file) {
  std::wstring path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD length = ::GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
    if (length == 0) return std::nullopt;
    if (length < path.size()) {
      path.resize(length);
      return std::wstring(path.substr(path.find_last_of(L"\\/") + 1));
    }
    path.resize(length);
  }
  return std::nullopt;
}

// How many entries of the working directory are spelled as `name` is,
// without regard to case. Asked only when two spellings show two
// identities: a FUSE file system (FAT or exFAT under Wine) can give each
// spelling of one file an identity of its own, and then only the folder
// tells whether it holds one entry or two.
int EntriesSpelledAs(const std::wstring& name) {
  // A wildcard in place of the first letter makes the search read the
  // entries rather than look the name up, which would find any spelling.
  std::wstring pattern = name;
  pattern[0] = L'?';
  WIN32_FIND_DATAW entry;
  FolderSearch search(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0));
  if (!search.valid()) return 0;
  int count = 0;
  do count += SameName(entry.cFileName, name);
  while (::FindNextFileW(search.get(), &entry));
  return count;
}

}  // namespace

bool IsProgramFileName(const std::string& name) {
  std::optional<std::wstring> wide = WideFromUtf8(name);
  if (!wide) return false;
  const std::wstring_view leaf = LeafAsOpened(*wide);
  if (SameName(leaf, WideOf(kRecordFile))) return true;
  return std::any_of(std::begin(kProgramFiles), std::end(kProgramFiles),
                     [&](std::string_view own) { return SameName(leaf, WideOf(own)); });
}

bool SameFixedName(const std::string& name, std::string_view fixed) {
  if (name == fixed) return true;
  if (HasFolderPart(name)) return false;
  std::optional<std::wstring> wide = WideFromUtf8(name);
  const std::wstring fixedWide = WideOf(fixed);
  if (!wide || wide->empty()) return false;
  // Another spelling is one that folds to the same letters, or a short 8.3
  // alias ("DEFAUL~1.XLG"); any other name is another file.
  const bool folds = SameName(LeafAsOpened(*wide), fixedWide);
  if (!folds && wide->find(L'~') == std::wstring::npos) return false;
  FileHandle asNamed(OpenToAsk(*wide)), asFixed(OpenToAsk(fixedWide));
  if (!asNamed.valid() || !asFixed.valid()) return false;  // either missing: exact, as above
  const std::optional<Identity> named = IdentityOf(asNamed.get()), own = IdentityOf(asFixed.get());
  if (!named || !own) return false;
  if (*named == *own) {
    // One file; under another spelling of the same entry, or a hard link
    // of another name, which never counts.
    const std::optional<std::wstring> namedEntry = EntryName(asNamed.get()), ownEntry = EntryName(asFixed.get());
    if (namedEntry && ownEntry) return *namedEntry == *ownEntry;
    return named->links == 1;
  }
  return folds && EntriesSpelledAs(fixedWide) == 1;
}

bool HasFolderPart(const std::string& name) { return name.find_first_of("\\/:") != std::string::npos; }

bool IsAbsoluteName(const std::string& name) {
  return !name.empty() && (name.front() == '/' || name.front() == '\\' || (name.size() > 1 && name[1] == ':'));
}

namespace {

// The folder a name lies in: what comes before its last separator, or the
// working directory.
std::wstring FolderOf(const std::wstring& name) {
  const size_t separator = name.find_last_of(L"\\/:");
  if (separator == std::wstring::npos) return L".";
  if (separator == 0 || name[separator] == L':') return name.substr(0, separator + 1);  // "\\" and "C:" are folders
  return name.substr(0, separator);
}

// True when `name` lies in the working directory, the skin folder: asked of
// the folders themselves, so that "..\\Lgr\\x.lgr" lies there too.
bool LiesInSkinFolder(const std::wstring& name) {
  const std::wstring folder = FolderOf(name);
  if (folder == L".") return true;
  FileHandle there(OpenToAsk(folder)), here(OpenToAsk(L"."));
  if (!there.valid() || !here.valid()) return false;
  const std::optional<Identity> a = IdentityOf(there.get()), b = IdentityOf(here.get());
  return a && b && *a == *b;
}

// How a refused rename to `target` is taken. The name cannot be had (it
// parks as "unknown.lgr", as an empty record does): it is invalid or too
// long here, its folder or drive is missing, it lies on another volume, or
// a folder outside the skin folder refuses this user or is read-only. The
// skin folder or the device refused (the switch fails, nothing changed):
// a full disk, a read-only medium or a refusal in the skin folder, a file
// still held after the retry, and anything else.
RenameResult::Kind RefusalKind(DWORD error, const std::wstring& target) {
  switch (error) {
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BAD_PATHNAME:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DIRECTORY:
    case ERROR_NOT_SAME_DEVICE:
    case ERROR_NO_UNICODE_TRANSLATION:
      return RenameResult::kNameUnusable;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return LiesInSkinFolder(target) ? RenameResult::kRefused : RenameResult::kNameUnusable;
    default:
      return RenameResult::kRefused;
  }
}

}  // namespace

RenameResult RenameNoReplace(const SkinPlace& from, const SkinPlace& to) {
  std::optional<std::wstring> source = WideFromUtf8(from.leaf());
  std::optional<std::wstring> target = WideFromUtf8(to.leaf());
  if (!source || source->empty()) return {RenameResult::kMissing, {}};
  if (!target || target->empty()) return {RenameResult::kNameUnusable, make_error_code(Refusal::kNoName).message()};
  // A target that is the source under another spelling is taken: a rename
  // of one file onto itself would only change its case.
  if (::GetFileAttributesW(target->c_str()) != INVALID_FILE_ATTRIBUTES) return {RenameResult::kTaken, {}};
  // Without MOVEFILE_REPLACE_EXISTING an existing target is refused, and
  // without MOVEFILE_COPY_ALLOWED a move to another volume is refused rather
  // than done as a copy and a delete that could stop half-way.
  // MOVEFILE_WRITE_THROUGH: the new name is on disk before the call returns,
  // as far as the file system lets a caller ask for that.
  auto move = [&] { return ::MoveFileExW(source->c_str(), target->c_str(), MOVEFILE_WRITE_THROUGH) != 0; };
  if (RetriedWhileHeld(move)) return {RenameResult::kDone, {}};
  const DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return {RenameResult::kTaken, {}};
  // "Not found" names the source, or a folder on the way to either name.
  if (error == ERROR_FILE_NOT_FOUND || ::GetFileAttributesW(source->c_str()) == INVALID_FILE_ATTRIBUTES)
    return {RenameResult::kMissing, {}};
  return {RefusalKind(error, *target), SystemMessage(error)};
}

namespace {

// Wine shows every file of another Linux user as owned by Anonymous Logon,
// which owns no file on Windows itself. An owner that cannot be read (FAT
// keeps none) leaves the file trusted, as Windows' own permissions do.
bool OwnedByAnotherLinuxUser(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
    return false;
  const bool anonymous = owner != nullptr && ::IsWellKnownSid(owner, WinAnonymousSid);
  ::LocalFree(descriptor);
  return anonymous;
}

}  // namespace

TextFileHead ReadTextFileHead(const std::string& name, size_t limit, std::string_view ends) {
  // A reparse point (a symbolic link, a junction) is opened as itself, and
  // then refused, never followed.
  FileHandle file(::CreateFileW(WideNameOrFail("CreateFileW", name).c_str(), GENERIC_READ, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) Fail("CreateFileW", name, ::GetLastError());
  BY_HANDLE_FILE_INFORMATION information;
  if (!::GetFileInformationByHandle(file.get(), &information))
    Fail("GetFileInformationByHandle", name, ::GetLastError());
  if (::GetFileType(file.get()) != FILE_TYPE_DISK ||
      (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)))
    throw SystemFailure("CreateFileW", name, Refusal::kNotRegularFile);
  TextFileHead head;
  FileHandle folder(
      ::CreateFileW(L".", READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  head.writableByOthers =
      OwnedByAnotherLinuxUser(file.get()) || !folder.valid() || OwnedByAnotherLinuxUser(folder.get());
  char buffer[4096];
  while (head.bytes.size() < limit) {
    DWORD got = 0;
    const DWORD wanted = static_cast<DWORD>(std::min(sizeof buffer, limit - head.bytes.size()));
    if (!::ReadFile(file.get(), buffer, wanted, &got, nullptr)) Fail("ReadFile", name, ::GetLastError());
    if (got == 0) break;
    head.bytes.append(buffer, got);
    if (std::string_view(buffer, got).find_first_of(ends) != std::string_view::npos) break;
  }
  if (DWORD error = file.Close()) Fail("CloseHandle", name, error);
  return head;
}

namespace {

// The lock follows the record's name; defined with the lock below.
bool LockedByThisRun(const std::wstring& name);
bool HoldsTheLock();
void LockAsWell(const std::wstring& name);
void UnlockHere(const std::wstring& name);

}  // namespace

FileFacts LookUpFile(const std::string& name) {
  FileFacts facts;
  std::optional<std::wstring> wide = WideFromUtf8(name);
  if (!wide || wide->empty()) return facts;
  FileHandle file(OpenToAsk(*wide));
  if (!file.valid()) {
    // A file that cannot be opened even to be asked about still exists;
    // its shape stays unknown (no links), so nothing takes it for one of ours.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (::GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data)) facts.exists = true;
    return facts;
  }
  BY_HANDLE_FILE_INFORMATION info;
  facts.exists = true;
  if (!::GetFileInformationByHandle(file.get(), &info)) return facts;
  facts.regular = ::GetFileType(file.get()) == FILE_TYPE_DISK &&
                  !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
  facts.links = info.nNumberOfLinks;
  facts.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return facts;
}

bool RemoveFile(const std::string& name) {
  std::optional<std::wstring> wide = WideFromUtf8(name);
  if (!wide || wide->empty()) return false;
  // A file removed is never the record. Windows and Wine keep the name of a
  // removed file until its last handle is closed: a lock this run holds on
  // it goes first, so that no later run finds it still there.
  UnlockHere(*wide);
  return RetriedWhileHeld([&] { return ::DeleteFileW(wide->c_str()) != 0; });
}

TempFile CreateFileLike(const std::string& name, std::string_view bytes, const std::string& like) {
  const std::wstring wide = WideNameOrFail("CreateFileW", name);
  const std::wstring likeWide = WideNameOrFail("CreateFileW", like);
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  const DWORD old = ::GetFileAttributesW(likeWide.c_str());
  if (old != INVALID_FILE_ATTRIBUTES) {
    // A move over a read-only file may succeed where writing it may not (and
    // Wine lets root write it): the attribute is the user's "do not change".
    if (old & FILE_ATTRIBUTE_READONLY) Fail("CreateFileW", like, ERROR_ACCESS_DENIED);
    // Opening it for writing tells whether this user may write it and whether
    // another program holds it locked; a folder is refused here as well.
    FileHandle probe;
    if (!RetriedWhileHeld([&] {
          probe = FileHandle(::CreateFileW(likeWide.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
          return probe.valid();
        }))
      Fail("CreateFileW", like, ::GetLastError());
    probe.Close();
    if (old & kKeptAttributes) attributes = old & kKeptAttributes;
  } else if (DWORD error = ::GetLastError(); error != ERROR_FILE_NOT_FOUND) {
    Fail("GetFileAttributesW", like, error);
  }
  // Owners on Windows come from the folder's inherited ACL, as for any new
  // file there; the attributes are what a player sets.
  HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr);
  if (handle == INVALID_HANDLE_VALUE) Fail("CreateFileW", name, ::GetLastError());
  // Declared before the handle it was written through, so that on a failure
  // the handle is closed first: opened without sharing, the file could not
  // be deleted.
  TempFile made(name);
  FileHandle file(handle);
  if (!WriteAll(file.get(), bytes)) Fail("WriteFile", name, ::GetLastError());
  if (!::FlushFileBuffers(file.get())) Fail("FlushFileBuffers", name, ::GetLastError());
  if (DWORD error = file.Close()) Fail("CloseHandle", name, error);
  return made;
}

namespace {

// Removes `name` through the handle it is looked at by, so that only the
// file that was asked about goes, when `fits` says its shape is the one
// wanted. True when it is gone.
template <typename Fits>
bool RemoveIfItFits(const std::wstring& name, Fits fits) {
  FileHandle file(OpenToAsk(name, DELETE | FILE_READ_ATTRIBUTES));
  BY_HANDLE_FILE_INFORMATION info;
  if (!file.valid() || !::GetFileInformationByHandle(file.get(), &info) || ::GetFileType(file.get()) != FILE_TYPE_DISK ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) ||
      !fits(info))
    return false;
  FILE_DISPOSITION_INFO dispose{TRUE};
  if (!::SetFileInformationByHandle(file.get(), FileDispositionInfo, &dispose, sizeof dispose)) return false;
  return file.Close() == 0;
}

// The name a record that is replaced while this run holds its lock is set
// aside under: the other of the two names a stopped run's successor reads
// the record from, so that a run killed in between leaves what it would
// have left before the replacement began. Empty when `from` is neither.
std::wstring AsideName(const std::wstring& from, const std::wstring& to) {
  if (!SameName(LeafAsOpened(to), WideOf(kRecordFile)) || HasFolderPart(Utf8FromWide(to))) return std::wstring();
  std::wstring old = WideOf(kOldRecordFile), fresh = WideOf(kNewRecordFile);
  if (SameName(from, old)) return fresh;
  if (SameName(from, fresh)) return old;
  return std::wstring();
}

}  // namespace

void RenameOver(const std::string& from, const std::string& to) {
  const std::wstring source = WideNameOrFail("MoveFileExW", from), target = WideNameOrFail("MoveFileExW", to);
  auto move = [&](DWORD flags) {
    return RetriedWhileHeld(
        [&] { return ::MoveFileExW(source.c_str(), target.c_str(), flags | MOVEFILE_WRITE_THROUGH) != 0; });
  };
  // The lock goes with the record's name: the file about to take it is
  // locked first, so that no run starting meanwhile finds a record nobody
  // holds.
  const bool toRecord = !HasFolderPart(to) && SameName(LeafAsOpened(target), WideOf(kRecordFile));
  if (toRecord && HoldsTheLock() && !LockedByThisRun(source)) LockAsWell(source);
  // Windows and Wine never replace a file that is open, and the record is
  // open while this run holds the lock on it: it is set aside first.
  const std::wstring aside = AsideName(source, target);
  if (!aside.empty() && LockedByThisRun(target)) {
    if (!::MoveFileExW(target.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) Fail("MoveFileExW", to, ::GetLastError());
    if (!move(0)) {
      const DWORD error = ::GetLastError();
      ::MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
      Fail("MoveFileExW", to, error);
    }
    // No longer the record: its lock goes, and the file with it.
    UnlockHere(aside);
    ::DeleteFileW(aside.c_str());
    return;
  }
  if (move(MOVEFILE_REPLACE_EXISTING)) return;
  DWORD error = ::GetLastError();
  // Some file systems that Wine reaches through FUSE rename over no file:
  // the program's own file under `to` goes first, then the rename is made.
  if ((error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) &&
      RemoveIfItFits(target, [](const BY_HANDLE_FILE_INFORMATION&) { return true; })) {
    if (move(0)) return;
    error = ::GetLastError();
  }
  Fail("MoveFileExW", to, error);
}

bool TempFile::Discard() {
  if (name_.empty()) return true;
  const bool gone = RemoveFile(name_) || ::GetLastError() == ERROR_FILE_NOT_FOUND;
  name_.clear();
  return gone;
}

namespace {

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// True under an ANSI code page of one byte a character. The system's code
// page is fixed for the life of a process.
bool SingleByteCodePage() {
  static const bool singleByte = [] {
    CPINFO codePage{};
    return ::GetCPInfo(CP_ACP, &codePage) && codePage.MaxCharSize == 1;
  }();
  return singleByte;
}

// The record's bytes for `name`, or why there are none. The words stay
// here: only this build records names in a code page, and so only it meets
// a name it cannot record.
struct RecordBytes {
  std::optional<std::string> bytes;
  std::string cause;
};

RecordBytes RecordBytesOf(std::string_view name) {
  if (IsAscii(name)) return {std::string(name), {}};
  std::optional<std::wstring> wide = WideFromUtf8(name);
  if (!wide) return {std::nullopt, "the name is not valid text: " + std::string(name)};
  // Any code page of one byte a character holds only some of the names a
  // player's files have, and a record in it comes back garbled from the
  // Linux build: these names are recorded in UTF-8, which this build reads
  // back as UTF-8 under such a code page.
  if (SingleByteCodePage()) return {std::string(name), {}};
  const int size = static_cast<int>(wide->size());
  // Best-fit would record "a" for "ā": a name that no longer names the skin.
  // The UTF-8 code page takes neither that flag nor the default-character
  // report, and refuses unpaired surrogates instead.
  const UINT codePage = ::GetACP();
  const bool utf8 = codePage == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* reportDefault = utf8 ? nullptr : &usedDefault;
  int length = ::WideCharToMultiByte(codePage, flags, wide->data(), size, nullptr, 0, nullptr, reportDefault);
  if (length <= 0 || usedDefault) {
    const std::string cause = "the name cannot be written in code page " + std::to_string(codePage) + ": ";
    return {std::nullopt, cause + std::string(name)};
  }
  std::string bytes(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(codePage, flags, wide->data(), size, bytes.data(), length, nullptr, reportDefault);
  return {std::move(bytes), {}};
}

}  // namespace

std::string RecordBytesFromName(const std::string& name) {
  RecordBytes record = RecordBytesOf(name);
  if (!record.bytes) throw SwitchFailure(record.cause);
  return std::move(*record.bytes);
}

bool NameCanBeRecorded(std::string_view name) { return RecordBytesOf(name).bytes.has_value(); }

std::string NameFromRecordBytes(const std::string& bytes) {
  if (bytes.empty() || bytes.size() > INT_MAX) return std::string();
  // A record that is valid UTF-8 and not plain ASCII was written in UTF-8,
  // by the Linux build (a player may switch one folder with both, under
  // Wine) or by this one under a code page of one byte a character. There
  // a name in the code page that happens to be valid UTF-8 as well takes an
  // accented capital followed by symbols ("Ã©"), which no real name is, so
  // the records that earlier builds and other tools wrote in the code page
  // read as before. In a code page of two bytes a character (Shift-JIS and
  // the like) ordinary names can be valid UTF-8: there the record stays in
  // the code page.
  if (SingleByteCodePage() && !IsAscii(bytes) && WideFromUtf8(bytes)) return bytes;
  // Read as any Windows program reads a one-line text file: a byte the code
  // page does not define becomes its default character, not a failure, so
  // that a damaged record still lets the run park the skin as "unknown.lgr".
  const int size = static_cast<int>(bytes.size());
  int length = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
  if (length <= 0) return std::string();
  std::wstring wide(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, wide.data(), length);
  return Utf8FromWide(wide);
}

// ---------------------------------------------------------------------------
// Runs that take turns, and folders flushed to disk.

namespace {

constexpr DWORD kLockPatienceMs = 5000;  // as on POSIX: a run that keeps it longer has been stopped

// The most of the intent note that is read, as on POSIX: it names a few
// placeholders.
constexpr size_t kLongestNote = size_t{64} * 1024;

// The folder, opened to be asked about or flushed: FILE_FLAG_BACKUP_SEMANTICS
// is what lets CreateFileW open a folder at all.
HANDLE OpenFolder(const std::wstring& path, DWORD access) {
  return ::CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The lock is one byte far beyond any record's content, so that it keeps
// out only other locks, never a read of the record. Wine maps it onto a
// POSIX record lock of the Linux file, which the Linux build's lock on the
// whole file meets.
OVERLAPPED LockedByte() {
  OVERLAPPED at{};
  at.OffsetHigh = 1u << 30;  // 2^62
  return at;
}

enum class Locking { kLocked, kHeldElsewhere, kNoLock };

// Opens `name` to lock it, as a file this user may write: a file the user
// may not write (read-only, no rights, a folder, a link) gets no lock, and
// the switch then fails on its own before anything moves. A file held
// without write sharing for a moment is waited for, like a rename.
FileHandle OpenToLock(const std::wstring& name) {
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FileHandle();
  if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FileHandle();
  }
  FileHandle file;
  for (int retries = 0; retries <= 20; ++retries) {
    file = FileHandle(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (file.valid() || ::GetLastError() != ERROR_SHARING_VIOLATION) break;
    ::Sleep(50);
  }
  if (file.valid() && ::GetFileType(file.get()) != FILE_TYPE_DISK) {
    file.Close();
    ::SetLastError(ERROR_ACCESS_DENIED);
  }
  return file;
}

Locking TryLock(HANDLE file) {
  OVERLAPPED at = LockedByte();
  if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return Locking::kLocked;
  const DWORD error = ::GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return Locking::kHeldElsewhere;
  return Locking::kNoLock;  // a file system without locks (ERROR_NOT_SUPPORTED, ERROR_INVALID_FUNCTION)
}

// The file the lock is taken on: the record, or while a killed run left it
// set aside, that file; none when neither is there. While a run swaps the
// record, neither name may be found for a moment (the record set aside,
// then, once the new one has the record's name, removed): a second look
// tells that from a folder without a record.
std::optional<std::string> FileToLock() {
  for (int look = 0; look < 2; ++look)
    for (std::string_view name : {kRecordFile, kOldRecordFile})
      if (LookUpFile(std::string(name)).exists) return std::string(name);
  return std::nullopt;
}

// True while `file` is still the one the lock's name gives: a run that
// swapped the record while this one waited has made a new one to lock.
bool StillTheFileToLock(HANDLE file) {
  const std::optional<std::string> name = FileToLock();
  if (!name) return false;
  FileHandle now(OpenToAsk(WideOf(*name)));
  if (!now.valid()) return false;
  const std::optional<Identity> locked = IdentityOf(file), named = IdentityOf(now.get());
  return locked && named && *locked == *named;
}

// The files of every lock this process holds, each lock's own (see
// SkinFolderLock::Files): what a replacement of the record (RenameOver) and
// a removal (RemoveFile) look up, and where the replacement hands the lock
// on to the file that takes the record's name.
std::vector<std::vector<FileHandle>*>& LiveLocks() {
  static std::vector<std::vector<FileHandle>*> live;
  return live;
}

void Unlock(const FileHandle& file) {
  OVERLAPPED at = LockedByte();
  ::UnlockFileEx(file.get(), 0, 1, 0, &at);
}

std::optional<Identity> IdentityOfName(const std::wstring& name) {
  FileHandle file(OpenToAsk(name));
  return file.valid() ? IdentityOf(file.get()) : std::nullopt;
}

bool LockedByThisRun(const std::wstring& name) {
  const std::optional<Identity> named = IdentityOfName(name);
  if (!named) return false;
  return std::any_of(LiveLocks().begin(), LiveLocks().end(), [&](const std::vector<FileHandle>* files) {
    return std::any_of(files->begin(), files->end(), [&](const FileHandle& held) { return IdentityOf(held.get()) == named; });
  });
}

bool HoldsTheLock() {
  return std::any_of(LiveLocks().begin(), LiveLocks().end(),
                     [](const std::vector<FileHandle>* files) { return !files->empty(); });
}

void UnlockHere(const std::wstring& name) {
  if (!HoldsTheLock()) return;
  const std::optional<Identity> named = IdentityOfName(name);
  if (!named) return;
  for (std::vector<FileHandle>* files : LiveLocks())
    std::erase_if(*files, [&](const FileHandle& held) {
      if (IdentityOf(held.get()) != named) return false;
      Unlock(held);
      return true;  // and closed as it is erased
    });
}

// Locks `name` through a handle of its own; false where it cannot be locked.
bool LockInto(std::vector<FileHandle>& files, const std::wstring& name) {
  FileHandle file = OpenToLock(name);
  if (!file.valid() || TryLock(file.get()) != Locking::kLocked) return false;
  files.push_back(std::move(file));
  return true;
}

// Held by the lock taken last: it is released with that lock.
void LockAsWell(const std::wstring& name) {
  if (!LiveLocks().empty()) LockInto(*LiveLocks().back(), name);
}

}  // namespace

struct SkinFolderLock::Files {
  Files() { LiveLocks().push_back(&locked); }
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;
  // The locks go in the reverse of the order they were taken in, each before
  // its handle is closed.
  ~Files() {
    std::erase(LiveLocks(), &locked);
    for (; !locked.empty(); locked.pop_back()) Unlock(locked.back());
  }
  std::vector<FileHandle> locked;
};

void SkinFolderLock::EndFiles::operator()(Files* files) const { delete files; }

bool SkinFolderLock::held() const { return files_ != nullptr && !files_->locked.empty(); }

void SkinFolderLock::Extend(const std::string& name) {
  if (!held()) return;
  std::optional<std::wstring> wide = WideFromUtf8(name);
  if (wide && !wide->empty()) LockInto(files_->locked, *wide);
}

void SkinFolderLock::Release(const std::string& name) {
  std::optional<std::wstring> wide = WideFromUtf8(name);
  if (wide && !wide->empty()) UnlockHere(*wide);
}

SkinFolderLock LockSkinFolder() {
  // LockFileEx rather than a named mutex: the Linux build, under Wine or
  // beside it, sees this lock, and only a user who may write the record can
  // take it. The system releases the lock of a run that ended without
  // releasing it (killed, or ended by TerminateProcess) as it closes the
  // run's handles.
  const ULONGLONG deadline = ::GetTickCount64() + kLockPatienceMs;
  DWORD pause = 1;
  for (;;) {
    const std::optional<std::string> name = FileToLock();
    if (!name) return SkinFolderLock();
    FileHandle file = OpenToLock(WideOf(*name));
    if (!file.valid()) {
      // Gone between the look-up and the open: another run swapped it.
      if (::GetLastError() != ERROR_FILE_NOT_FOUND || ::GetTickCount64() >= deadline) return SkinFolderLock();
      continue;
    }
    const Locking locking = TryLock(file.get());
    if (locking == Locking::kNoLock) return SkinFolderLock();
    if (locking == Locking::kLocked && StillTheFileToLock(file.get())) {
      SkinFolderLock lock;
      lock.files_.reset(new SkinFolderLock::Files);
      lock.files_->locked.push_back(std::move(file));
      return lock;
    }
    // Held by another run, or taken on a file that no longer is the record:
    // closing the handle releases a lock taken on the wrong file, and a
    // handle kept while waiting would keep a removed record's name in the
    // folder until it is closed.
    file.Close();
    if (::GetTickCount64() >= deadline) {
      // Windows tells nothing of a lock's holder, not even whether it is a
      // run of this program (the Linux build under Wine takes the same lock).
      if (locking == Locking::kHeldElsewhere)
        throw LockFailure("LockFileEx", *name, std::error_code(ERROR_LOCK_VIOLATION, std::system_category()),
                          LockHolder{}, static_cast<long>(kLockPatienceMs / 1000));
      throw LockFailure("LockFileEx", *name, std::error_code(), std::nullopt, static_cast<long>(kLockPatienceMs / 1000));
    }
    ::Sleep(pause);
    pause = std::min<DWORD>(pause * 2, 50);
  }
}

void RemoveLeftoverPlaceholders() {
  // The note is written by the Linux build (the Windows build makes no
  // placeholders), which may have switched this very folder, on a stick or
  // under Wine: its names are UTF-8, each line ended by CR LF, and a name's
  // folder part is read by Windows' rules, "/" being a separator here too.
  const std::string note(kIntentFile);
  std::string bytes;
  try {
    bytes = ReadTextFileHead(note, kLongestNote, "").bytes;
  } catch (const SystemFailure& failure) {
    // Usually there is none. One that cannot be read names nothing to take
    // back; a plain file of that name is the program's own all the same.
    if (failure.code() != std::error_code(ERROR_FILE_NOT_FOUND, std::system_category()) && LookUpFile(note).regular)
      RemoveFile(note);
    return;
  }
  // Only a line ended by CR LF is whole: a kill while the note was written
  // can cut the last one short.
  for (size_t start = 0, end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
    std::optional<std::wstring> name = WideFromUtf8(std::string_view(bytes).substr(start, end - start));
    if (!name || name->empty()) continue;
    // The one look at a file's size outside the program's own files, and
    // only for a name its own note gives: an empty placeholder whose rename
    // never came is no skin.
    RemoveIfItFits(*name, [](const BY_HANDLE_FILE_INFORMATION& info) {
      return info.nNumberOfLinks == 1 && info.nFileSizeHigh == 0 && info.nFileSizeLow == 0;
    });
  }
  RemoveFile(note);
}

void FlushFolders(std::initializer_list<const SkinPlace*> places) {
  std::vector<std::string> folders{"."};
  for (const SkinPlace* place : places) {
    if (place == nullptr) continue;
    const std::string& name = place->leaf();  // the whole name: see SkinPlace
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) folders.push_back(name.substr(0, slash == 0 ? 1 : slash));
  }
  std::vector<std::pair<DWORD, ULONGLONG>> flushed;
  for (const std::string& path : folders) {
    // FlushFileBuffers takes only a handle with write access. A folder the
    // user may not open so, or a file system that cannot flush a folder
    // (FAT, a network share), keeps what MOVEFILE_WRITE_THROUGH gave.
    FileHandle folder(OpenFolder(WideNameOrFail("CreateFileW", path), GENERIC_READ | GENERIC_WRITE));
    if (!folder.valid()) {
      DWORD error = ::GetLastError();
      if (error == ERROR_ACCESS_DENIED) continue;
      Fail("CreateFileW", path, error);
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(folder.get(), &info)) Fail("GetFileInformationByHandle", path, ::GetLastError());
    std::pair<DWORD, ULONGLONG> identity{info.dwVolumeSerialNumber,
                                         (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    if (std::find(flushed.begin(), flushed.end(), identity) != flushed.end()) continue;
    if (!::FlushFileBuffers(folder.get())) {
      DWORD error = ::GetLastError();
      if (error != ERROR_INVALID_FUNCTION && error != ERROR_NOT_SUPPORTED && error != ERROR_ACCESS_DENIED)
        Fail("FlushFileBuffers", path, error);
    }
    flushed.push_back(identity);
  }
}

// ---------------------------------------------------------------------------
// Listing a folder.

void ListRegularFiles(const std::string& folder, const std::function<void(std::string_view)>& visit) {
  const std::wstring pattern = WideNameOrFail("FindFirstFileExW", folder) + L"\\*";
  WIN32_FIND_DATAW entry;
  // Basic: no short 8.3 names, which the list never shows.
  FolderSearch search(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                         FIND_FIRST_EX_LARGE_FETCH));
  if (!search.valid()) {
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return;  // a root folder may hold nothing, not even "."
    Fail("FindFirstFileExW", folder, error);
  }
  do {
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    // A name with an unpaired surrogate has no UTF-8 form that names it.
    std::string name = Utf8FromWide(entry.cFileName);
    const std::optional<std::wstring> back = WideFromUtf8(name);
    if (!back || back->compare(entry.cFileName) != 0) continue;
    visit(name);
  } while (::FindNextFileW(search.get(), &entry));
  if (DWORD error = ::GetLastError(); error != ERROR_NO_MORE_FILES) Fail("FindNextFileW", folder, error);
}
