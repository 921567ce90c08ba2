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

// Closes the handle it owns; a failed close is the owner's to check through
// Close(), never the destructor's.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (valid()) ::CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  // Returns 0, or the error of the failed close.
  DWORD Close() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return ::CloseHandle(handle) ? 0 : ::GetLastError();
  }

 private:
  HANDLE handle_;
};

// The temporary file of a replacement, removed unless it was renamed away.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::wstring path) : path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) ::DeleteFileW(path_.c_str());
  }
  const std::wstring& path() const { return path_; }
  void Release() { path_.clear(); }

 private:
  std::wstring path_;
};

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

// A new file beside `name`, in the same folder so that the final move is a
// rename on one volume. Its name holds the process id, and CREATE_NEW never
// takes over a file that is already there.
HANDLE CreateTemporaryBeside(const std::string& name, DWORD attributes, std::wstring& path) {
  const std::wstring base = WideNameOrFail("CreateFileW", name);
  for (unsigned attempt = 0;; ++attempt) {
    path = base + L"." + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(attempt) + L".tmp";
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    DWORD error = ::GetLastError();
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == 99)
      Fail("CreateFileW", Utf8FromWide(path), error);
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

}  // namespace

bool IsProgramFileName(const std::string& name) {
  std::optional<std::wstring> wide = WideFromUtf8(name);
  if (!wide) return false;
  std::wstring_view leaf(*wide);
  leaf.remove_prefix(leaf.find_last_of(L"\\/:") + 1);  // all of it when there is no folder part
  const std::wstring record = *WideFromUtf8(kRecordFile);
  // The record's temporary files: "ActLgr.xdt.<process>-<attempt>.tmp".
  const bool temporary = leaf.size() > record.size() + 5 && SameName(leaf.substr(0, record.size() + 1), record + L".") &&
                         SameName(leaf.substr(leaf.size() - 4), L".tmp");
  return SameName(leaf, record) || temporary;
}

bool HasFolderPart(const std::string& name) { return name.find_first_of("\\/:") != std::string::npos; }

RenameResult RenameNoReplace(const SkinPlace& from, const SkinPlace& to) {
  std::optional<std::wstring> source = WideFromUtf8(from.leaf());
  std::optional<std::wstring> target = WideFromUtf8(to.leaf());
  if (!source || !target || source->empty() || target->empty()) return {RenameResult::kMissing, {}};
  // Without MOVEFILE_REPLACE_EXISTING an existing target is refused, and
  // without MOVEFILE_COPY_ALLOWED a move to another volume is refused rather
  // than done as a copy and a delete that could stop half-way.
  // MOVEFILE_WRITE_THROUGH: the new name is on disk before the call returns,
  // as far as the file system lets a caller ask for that.
  auto move = [&] { return ::MoveFileExW(source->c_str(), target->c_str(), MOVEFILE_WRITE_THROUGH) != 0; };
  if (RetriedWhileHeld(move)) return {RenameResult::kDone, {}};
  const DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return {RenameResult::kTaken, {}};
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {RenameResult::kMissing, {}};
  return {RenameResult::kRefused, SystemMessage(error)};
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
    throw SystemFailure("CreateFileW", name, std::error_code(), "not a regular file");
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

void ReplaceFileAtomically(const std::string& name, std::string_view bytes) {
  const std::wstring wide = WideNameOrFail("CreateFileW", name);
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  DWORD old = ::GetFileAttributesW(wide.c_str());
  if (old != INVALID_FILE_ATTRIBUTES) {
    // A move over a read-only file may succeed where writing it may not (and
    // Wine lets root write it): the attribute is the user's "do not change".
    if (old & FILE_ATTRIBUTE_READONLY) Fail("CreateFileW", name, ERROR_ACCESS_DENIED);
    // Opening it for writing tells whether this user may write it and whether
    // another program holds it locked; a folder is refused here as well.
    HANDLE probe = INVALID_HANDLE_VALUE;
    if (!RetriedWhileHeld([&] {
          probe = ::CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
          return probe != INVALID_HANDLE_VALUE;
        }))
      Fail("CreateFileW", name, ::GetLastError());
    FileHandle(probe).Close();
    if (old & kKeptAttributes) attributes = old & kKeptAttributes;
  } else if (DWORD error = ::GetLastError(); error != ERROR_FILE_NOT_FOUND) {
    Fail("GetFileAttributesW", name, error);
  }

  std::wstring path;
  HANDLE handle = CreateTemporaryBeside(name, attributes, path);
  // Declared before the handle, so that on a failure the handle is closed
  // first: the file is opened without sharing and could not be deleted.
  TemporaryFile temporary(path);
  FileHandle file(handle);
  if (!WriteAll(file.get(), bytes)) Fail("WriteFile", Utf8FromWide(path), ::GetLastError());
  // Durability first: the new line is on disk before it takes the old one's place.
  if (!::FlushFileBuffers(file.get())) Fail("FlushFileBuffers", Utf8FromWide(path), ::GetLastError());
  if (DWORD error = file.Close()) Fail("CloseHandle", Utf8FromWide(path), error);
  if (!RetriedWhileHeld([&] {
        return ::MoveFileExW(path.c_str(), wide.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
      }))
    Fail("MoveFileExW", name, ::GetLastError());
  temporary.Release();
}

std::string RecordBytesFromName(const std::string& name) {
  if (name.empty()) return name;
  std::optional<std::wstring> wide = WideFromUtf8(name);
  if (!wide) throw SwitchFailure("the name is not valid text: " + name);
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
  if (length <= 0 || usedDefault)
    throw SwitchFailure("the name cannot be written in code page " + std::to_string(codePage) + ": " + name);
  std::string bytes(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(codePage, flags, wide->data(), size, bytes.data(), length, nullptr, reportDefault);
  return bytes;
}

std::string NameFromRecordBytes(const std::string& bytes) {
  if (bytes.empty() || bytes.size() > INT_MAX) return std::string();
  // A record that is valid UTF-8 and not plain ASCII was written by the
  // Linux build (a player may switch one folder with both, under Wine): its
  // names are UTF-8. In a code page of one byte a character, a name that
  // happens to be valid UTF-8 as well takes an accented capital followed by
  // symbols ("Ã©"), which no real name is, so the records this build wrote
  // read as before. In a code page of two bytes a character (Shift-JIS and
  // the like) ordinary names can be valid UTF-8: there the record stays in
  // the code page.
  CPINFO codePage{};
  const bool singleByte = ::GetCPInfo(CP_ACP, &codePage) && codePage.MaxCharSize == 1;
  const bool ascii =
      std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (singleByte && !ascii && WideFromUtf8(bytes)) return bytes;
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

// The folder, opened to be asked about or flushed: FILE_FLAG_BACKUP_SEMANTICS
// is what lets CreateFileW open a folder at all.
HANDLE OpenFolder(const std::wstring& path, DWORD access) {
  return ::CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The name of the skin folder's lock. Made from the folder's final path
// (links and drive letters resolved) in upper case, as Windows compares
// names, and hashed, since a mutex's name has no backslashes and is short.
std::wstring LockNameOfWorkingDirectory() {
  std::wstring path;
  FileHandle folder(OpenFolder(L".", FILE_READ_ATTRIBUTES));
  if (folder.valid()) {
    DWORD length = ::GetFinalPathNameByHandleW(folder.get(), nullptr, 0, FILE_NAME_NORMALIZED);
    if (length > 0) {
      path.resize(length);
      length = ::GetFinalPathNameByHandleW(folder.get(), path.data(), length, FILE_NAME_NORMALIZED);
      path.resize(length < path.size() ? length : 0);
    }
  }
  if (path.empty()) path = WideNameOrFail("GetFullPathNameW", OpenCurrentDirectory().path());
  ::CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
  std::uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a; a collision only makes two folders take turns
  for (wchar_t unit : path) hash = (hash ^ static_cast<std::uint16_t>(unit)) * 0x100000001b3u;
  wchar_t digits[17];
  swprintf(digits, 17, L"%016llx", static_cast<unsigned long long>(hash));
  return std::wstring(L"Local\\ruxo-skins-lock-") + digits;
}

bool IsDigits(std::wstring_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// "ActLgr.xdt.<process>-<attempt>.tmp", the temporary files of the record.
bool IsLeftoverName(std::wstring_view name) {
  constexpr std::wstring_view kStart = L"ActLgr.xdt.", kEnd = L".tmp";
  if (name.size() <= kStart.size() + kEnd.size() || name.substr(0, kStart.size()) != kStart ||
      name.substr(name.size() - kEnd.size()) != kEnd)
    return false;
  std::wstring_view numbers = name.substr(kStart.size(), name.size() - kStart.size() - kEnd.size());
  size_t dash = numbers.find(L'-');
  return dash != std::wstring_view::npos && IsDigits(numbers.substr(0, dash)) && IsDigits(numbers.substr(dash + 1));
}

// Empty, or one whole record line, in a file with no other name.
bool IsLeftover(const std::wstring& name, bool (*isRecordLine)(std::string_view)) {
  // Shared for reading only: nobody writes it while it is looked at.
  FileHandle file(::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!file.valid() || !::GetFileInformationByHandle(file.get(), &info) || info.nNumberOfLinks != 1 ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) || info.nFileSizeHigh != 0 ||
      info.nFileSizeLow > 64 * 1024)
    return false;
  if (info.nFileSizeLow == 0) return true;
  std::string content(info.nFileSizeLow, '\0');
  DWORD got = 0;
  return ::ReadFile(file.get(), content.data(), info.nFileSizeLow, &got, nullptr) && got == info.nFileSizeLow &&
         isRecordLine(content);
}

}  // namespace

SkinFolderLock::~SkinFolderLock() {
  if (handle_ == -1) return;
  HANDLE mutex = reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle_));
  ::ReleaseMutex(mutex);
  ::CloseHandle(mutex);
}

SkinFolderLock LockSkinFolder() {
  // A named mutex rather than a lock on the folder: Windows has no lock on a
  // folder's handle (LockFileEx locks bytes of a file), and a handle opened
  // without sharing would also keep the game and Explorer out of the folder.
  // The system releases the mutex of a run that was killed (WAIT_ABANDONED),
  // as flock's lock ends with its process. It lives in the session's
  // namespace: the runs of one player's desktop.
  const std::wstring name = LockNameOfWorkingDirectory();
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) Fail("CreateMutexW", Utf8FromWide(name), ::GetLastError());
  DWORD waited = ::WaitForSingleObject(mutex, kLockPatienceMs);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    DWORD error = waited == WAIT_TIMEOUT ? ERROR_TIMEOUT : ::GetLastError();
    ::CloseHandle(mutex);
    if (waited == WAIT_TIMEOUT)
      throw SystemFailure("WaitForSingleObject", Utf8FromWide(name),
                          std::error_code(static_cast<int>(error), std::system_category()), kLockHeldElsewhere);
    Fail("WaitForSingleObject", Utf8FromWide(name), error);
  }
  SkinFolderLock lock;
  lock.handle_ = static_cast<long long>(reinterpret_cast<intptr_t>(mutex));
  lock.held_ = true;
  return lock;
}

void RemoveLeftovers(bool (*isRecordLine)(std::string_view)) {
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW(L"*", &found);
  if (search == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> leftovers;
  do {
    if (IsLeftoverName(found.cFileName) && IsLeftover(found.cFileName, isRecordLine)) leftovers.emplace_back(found.cFileName);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  for (const std::wstring& name : leftovers) ::DeleteFileW(name.c_str());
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

namespace {

// Ends the folder search it owns.
class FolderSearch {
 public:
  explicit FolderSearch(HANDLE search) : search_(search) {}
  FolderSearch(const FolderSearch&) = delete;
  FolderSearch& operator=(const FolderSearch&) = delete;
  ~FolderSearch() {
    if (valid()) ::FindClose(search_);
  }
  HANDLE get() const { return search_; }
  bool valid() const { return search_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE search_;
};

}  // namespace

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
