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

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "switch/os.h"
#include "switch/skin_names.h"
#include "switch/switch_failure.h"
#include "switch/text_windows.h"

namespace {

[[noreturn]] void Fail(const char* call, const std::string& path, DWORD error) {
  throw SwitchFailure(std::string(call) + "(" + path + "): " + SystemMessage(error));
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

bool RenameNoReplace(const SkinPlace& from, const SkinPlace& to) {
  std::optional<std::wstring> source = WideFromUtf8(from.leaf());
  std::optional<std::wstring> target = WideFromUtf8(to.leaf());
  if (!source || !target || source->empty() || target->empty()) return false;
  // Without MOVEFILE_REPLACE_EXISTING an existing target is refused, and
  // without MOVEFILE_COPY_ALLOWED a move to another volume is refused rather
  // than done as a copy and a delete that could stop half-way.
  return RetriedWhileHeld([&] { return ::MoveFileExW(source->c_str(), target->c_str(), 0) != 0; });
}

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
    throw SwitchFailure("CreateFileW(" + name + "): not a file on disk");
  TextFileHead head;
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
