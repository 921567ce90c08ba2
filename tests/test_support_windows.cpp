// The Windows side of the test support: temporary folders, and the program
// run through CreateProcessW with its output caught in files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "test_support_windows.h"

namespace {

std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

// One argument as CommandLineToArgvW reads it back: quoted when it is empty
// or holds blanks or quotes, backslashes doubled only before a quote.
std::wstring Quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return std::string();
  int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                     nullptr);
  std::string narrow(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length, nullptr,
                        nullptr);
  return narrow;
}

// The entries as CreateProcessW takes them: each ended by a null, the block
// by one more.
std::wstring EnvironmentBlock(const std::vector<std::string>& entries) {
  std::wstring block;
  for (const std::string& entry : entries) block += Wide(entry) + L'\0';
  return block + L'\0';
}

HANDLE InheritableFile(const fs::path& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE file = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                              disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path.string());
  return file;
}

// The output as text: CR LF read as LF.
std::string TextOf(const fs::path& path) {
  std::string text;
  for (char c : ReadFile(path)) {
    if (c == '\n' && !text.empty() && text.back() == '\r') text.pop_back();
    text += c;
  }
  return text;
}

}  // namespace

std::vector<std::string> InheritedEnvironment() {
  std::vector<std::string> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) entries.push_back(Narrow(entry));
  ::FreeEnvironmentStringsW(block);
  return entries;
}

// Windows' own comparison of names: ordinal, regardless of case.
bool SameEnvironmentName(std::string_view one, std::string_view other) {
  std::wstring first = Wide(std::string(one)), second = Wide(std::string(other));
  return ::CompareStringOrdinal(first.c_str(), static_cast<int>(first.size()), second.c_str(),
                                static_cast<int>(second.size()), TRUE) == CSTR_EQUAL;
}

ScopedTempDir::ScopedTempDir() {
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    fs::path path = fs::temp_directory_path() / ("ruxo-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                                 std::to_string(::GetTickCount64()) + "-" + std::to_string(attempt));
    if (fs::create_directory(path)) {
      path_ = path;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

StartedRun::StartedRun(const RunOptions& options, const std::vector<std::string>& arguments, bool suspended)
    : capture_(std::make_unique<ScopedTempDir>()) {
  if (options.user) throw std::runtime_error("runs as another user are POSIX tests");
  fs::path program = options.program.empty() ? SwitcherBinary() : options.program;
  std::wstring commandLine = Quoted(program.wstring());
  for (const std::string& argument : arguments) commandLine += L" " + Quoted(Wide(argument));
  std::wstring environment = EnvironmentBlock(ChildEnvironment(options.environment));

  HANDLE input = InheritableFile("NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE output = InheritableFile(capture_->path() / "output", GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE errors = InheritableFile(capture_->path() / "errors", GENERIC_WRITE, CREATE_ALWAYS);

  // A desktop of the tests' own: Wine keeps a desktop alive for a moment
  // after its last program ends, and one that was made without a display
  // must never be the one the dialog tests join.
  wchar_t desktop[] = L"ruxo-tests";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.lpDesktop = desktop;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = errors;
  PROCESS_INFORMATION process{};
  std::wstring folder = options.workingDirectory.wstring();
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | (suspended ? CREATE_SUSPENDED : 0);
  // Under a load of programs starting and ending on the tests' desktop,
  // Wine now and then refuses a start with ERROR_INTERNAL_ERROR after
  // waiting ten seconds for the desktop: such a start is tried again.
  BOOL started = FALSE;
  DWORD startError = 0;
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    started = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, flags, environment.data(),
                               folder.empty() ? nullptr : folder.c_str(), &startup, &process);
    startError = ::GetLastError();
    if (startError != ERROR_INTERNAL_ERROR) break;
  }
  ::CloseHandle(input);
  ::CloseHandle(output);
  ::CloseHandle(errors);
  if (!started) throw std::runtime_error("CreateProcessW failed: error " + std::to_string(startError));
  process_ = process.hProcess;
  thread_ = process.hThread;
}

StartedRun::~StartedRun() {
  Terminate();
  ::CloseHandle(thread_);
  ::CloseHandle(process_);
}

void StartedRun::Resume() { ::ResumeThread(thread_); }

void StartedRun::Terminate() {
  if (::WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) return;
  ::TerminateProcess(process_, 255);
  ::WaitForSingleObject(process_, 10000);
}

RunResult StartedRun::Wait() {
  RunResult result;
  bool timedOut = ::WaitForSingleObject(process_, 60000) != WAIT_OBJECT_0;
  if (timedOut) Terminate();
  DWORD status = 0;
  ::GetExitCodeProcess(process_, &status);
  result.status = static_cast<int>(status);
  result.output = TextOf(capture_->path() / "output");
  result.errors = TextOf(capture_->path() / "errors");
  if (timedOut) result.errors += "<killed after a minute>";
  return result;
}

RunResult RunSwitcher(const RunOptions& options, const std::vector<std::string>& arguments) {
  return StartedRun(options, arguments).Wait();
}

std::optional<FileIdentity> IdentityOf(const fs::path& path) {
  HANDLE file =
      ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION information{};
  BOOL got = ::GetFileInformationByHandle(file, &information);
  ::CloseHandle(file);
  if (!got) return std::nullopt;
  return FileIdentity{information.dwVolumeSerialNumber,
                      (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) | information.nFileIndexLow,
                      information.nNumberOfLinks};
}

// Runs as another user and the root-only failures are POSIX tests.
bool RunningAsRoot() { return false; }

UINT CodePageOfTheRun() {
  const UINT codePage = ::GetACP();
  const char* wanted = std::getenv("RUXO_TEST_CODE_PAGE");
  if (wanted != nullptr && *wanted != '\0' && std::to_string(codePage) != wanted)
    ADD_FAILURE() << "started for code page " << wanted << ", running under " << codePage
                  << ": the locale that gives it is missing";
  return codePage;
}
