// The Windows side of the test support: temporary folders, and the program
// run through CreateProcessW with its output caught in files.

#include <stdexcept>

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

// This process's environment less DISPLAY and WAYLAND_DISPLAY, with `extra`
// ("NAME=value") in place of entries of the same name.
std::wstring EnvironmentBlock(const std::vector<std::string>& extra) {
  std::vector<std::wstring> entries;
  auto named = [](const std::wstring& entry, const std::wstring& name) {
    return entry.size() > name.size() && entry[name.size()] == L'=' &&
           ::CompareStringOrdinal(entry.c_str(), static_cast<int>(name.size()), name.c_str(),
                                  static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
  };
  auto nameOf = [](const std::wstring& entry) { return entry.substr(0, entry.find(L'=', 1)); };
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
    std::wstring text(entry);
    if (named(text, L"DISPLAY") || named(text, L"WAYLAND_DISPLAY")) continue;
    bool replaced = false;
    for (const std::string& added : extra) replaced = replaced || named(text, nameOf(Wide(added)));
    if (!replaced) entries.push_back(text);
  }
  ::FreeEnvironmentStringsW(block);
  for (const std::string& added : extra) entries.push_back(Wide(added));
  std::wstring result;
  for (const std::wstring& entry : entries) result += entry + L'\0';
  return result + L'\0';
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
  std::wstring environment = EnvironmentBlock(options.environment);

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
