// Keeps the tests' own desktop ("ruxo-tests", see StartedRun) and the
// explorer process that serves it up from the Wine prefix's setup until its
// cleanup stops the server. Without it, the first run of some test that asks
// for the desktop's window (every failure notice does) makes Wine start that
// explorer, which inherits the test's output and lives for as long as any
// test has a program on the desktop: CTest then waits for the test until
// the last Wine test of the stage has ended.
//
// Run without arguments it starts itself on the desktop and returns once
// that copy has the desktop's window; the copy waits for messages until it
// is ended.

#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc > 1 && std::wstring(argv[1]) == L"--on-desktop") {
    ::GetDesktopWindow();  // starts the desktop's explorer
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
    return 0;
  }
  std::wstring self(32768, L'\0');
  self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  std::wstring commandLine = L"\"" + self + L"\" --on-desktop";
  wchar_t desktop[] = L"ruxo-tests";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.lpDesktop = desktop;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return 1;
  // Idle once it waits for messages, the desktop's window made.
  const DWORD idle = ::WaitForInputIdle(process.hProcess, 60000);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return idle == 0 ? 0 : 2;
}
