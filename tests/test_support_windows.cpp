// The Windows side of the test support: temporary folders, and the program
// run through CreateProcessW with its output caught in files.

#include <windows.h>

#include <stdexcept>

#include "test_support.h"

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

RunResult RunSwitcher(const RunOptions& options, const std::vector<std::string>& arguments) {
  if (options.user) throw std::runtime_error("runs as another user are POSIX tests");
  fs::path program = options.program.empty() ? SwitcherBinary() : options.program;
  std::wstring commandLine = Quoted(program.wstring());
  for (const std::string& argument : arguments) commandLine += L" " + Quoted(Wide(argument));
  std::wstring environment = EnvironmentBlock(ChildEnvironment(options.environment));

  ScopedTempDir capture;
  HANDLE input = InheritableFile("NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE output = InheritableFile(capture.path() / "output", GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE errors = InheritableFile(capture.path() / "errors", GENERIC_WRITE, CREATE_ALWAYS);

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
  BOOL started = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                  environment.data(), folder.empty() ? nullptr : folder.c_str(), &startup, &process);
  DWORD startError = ::GetLastError();
  ::CloseHandle(input);
  ::CloseHandle(output);
  ::CloseHandle(errors);
  if (!started) throw std::runtime_error("CreateProcessW failed: error " + std::to_string(startError));

  RunResult result;
  bool timedOut = ::WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0;
  if (timedOut) {
    ::TerminateProcess(process.hProcess, 255);
    ::WaitForSingleObject(process.hProcess, 10000);
  }
  DWORD status = 0;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  result.status = static_cast<int>(status);
  result.output = TextOf(capture.path() / "output");
  result.errors = TextOf(capture.path() / "errors");
  if (timedOut) result.errors += "<killed after a minute>";
  return result;
}

// Runs as another user and the root-only failures are POSIX tests.
bool RunningAsRoot() { return false; }
