// The entry on Windows: a desktop (GUI-subsystem) program, so that no console
// window opens when a player double-clicks it. It hands the wide command
// line, as UTF-8, to the run and returns its status.

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "switch/switch_skin.h"
#include "switch/text_windows.h"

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
  std::string line = "ruxo-skins: " + what + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  const std::wstring text = WideFromUtf8(what).value_or(L"The start folder cannot be entered again.");
  ::MessageBoxW(nullptr, text.c_str(), L"ruxo-skins", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  try {
    return SwitchSkin(Arguments());
  } catch (const std::exception& error) {
    // Only the return to the start folder escapes the run's own handler.
    ReportUncaught(error.what());
    return 1;
  }
}
