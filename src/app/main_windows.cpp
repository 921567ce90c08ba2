// The entry on Windows: a desktop (GUI-subsystem) program, so that no console
// window opens when a player double-clicks it. It hands the wide command
// line, as UTF-8, to the program and returns its status.

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "display_text.h"
#include "program.h"
#include "text_windows.h"

namespace {

// The command line split by the system's quoting rules, without the
// program's own name.
std::vector<std::string> Arguments() {
  std::vector<std::string> arguments;
  int count = 0;
  if (LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) arguments.push_back(Utf8FromWide(argv[i]));
    ::LocalFree(argv);
  }
  return arguments;
}

// A desktop program has no console: the report goes to standard error where
// one was handed over (a script, a redirection) and always to a message box.
void ReportUncaught(const std::string& what) {
  std::string line = ErrorLine(what);
  // Standard error is where a failure is told: one there has nowhere to go
  // but the message box below.
  static_cast<void>(std::fwrite(line.data(), 1, line.size(), stderr));
  static_cast<void>(std::fflush(stderr));
  const std::wstring text = WideFromUtf8(DisplayText(what)).value_or(L"The start folder cannot be entered again.");
  ::MessageBoxW(nullptr, text.c_str(), L"ruxo-skins", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// The console of the program this one was started from, opened at the first
// option's output; closed at exit.
class ParentConsole {
 public:
  ParentConsole() {
    if (::AttachConsole(ATTACH_PARENT_PROCESS))
      handle_ = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  }
  ~ParentConsole() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  ParentConsole(const ParentConsole&) = delete;
  ParentConsole& operator=(const ParentConsole&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// A desktop program has no console of its own: the options write to the
// standard handle a script or a redirection handed over, else to the
// console of the program that started this one. A console takes the text
// as UTF-16, whatever its code page; a file or a pipe gets the UTF-8 bytes.
bool WriteStandard(DWORD which, std::string_view text) {
  HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    static const ParentConsole console;
    handle = console.get();
  }
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) {
    const std::wstring wide = WideFromUtf8(text).value_or(L"?");
    DWORD written = 0;
    return ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) &&
           written == wide.size();
  }
  while (!text.empty()) {
    DWORD written = 0;
    if (!::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0)
      return false;
    text.remove_prefix(written);
  }
  return true;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  try {
    return RunProgram(Arguments(), {[](std::string_view text) { return WriteStandard(STD_OUTPUT_HANDLE, text); },
                                    [](std::string_view text) { return WriteStandard(STD_ERROR_HANDLE, text); }});
  } catch (const std::exception& error) {
    // The start folder, held at the start and entered again at the end, is
    // all that raises past the run: the folder was removed or locked meanwhile.
    ReportUncaught(error.what());
    return 1;
  }
}
