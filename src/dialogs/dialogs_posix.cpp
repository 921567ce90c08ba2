// The dialogs on Linux and other POSIX systems: the desktop forms from the Qt
// module where a display can show them, the terminal forms elsewhere.

#include <dlfcn.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_dialogs.h"
#include "dialogs.h"
#include "display_text.h"
#include "skin_names.h"

namespace {

// The real file the process runs, not a link to it.
std::string ExecutablePath() {
  std::string path(256, '\0');
  for (;;) {
    ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) return "ruxo-skins";
    if (static_cast<size_t>(length) < path.size()) {
      path.resize(static_cast<size_t>(length));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

void WriteToTerminal(std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<size_t>(written));
  }
}

// One line from standard input, read a byte at a time so that nothing beyond
// it is taken. False when the input ends before a line feed.
bool ReadLine(std::string& line) {
  for (;;) {
    char byte;
    ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    if (byte == '\n') return true;
    line += byte;
  }
}

// The width of the terminal the prompt is written to; 80 where it cannot tell.
std::size_t TerminalWidth() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

std::optional<std::string> AskSkinNameOnTerminal(const std::vector<std::string>& names) {
  if (!::isatty(STDIN_FILENO)) return std::nullopt;
  std::string prompt(kPromptCaption);
  prompt += '\n';
  std::vector<std::string> shown;
  shown.reserve(names.size());
  for (const std::string& name : names) shown.push_back(DisplayText(name));
  prompt += SkinsLine(shown, TerminalWidth());
  prompt += '\n';
  prompt += kPromptLabel;
  prompt += " [default]: ";
  WriteToTerminal(prompt);
  std::string line;
  if (!ReadLine(line)) {
    // Ctrl-D cancels, as Escape does in the dialog; end the prompt's line.
    WriteToTerminal("\n");
    return std::string(kPromptDefault);
  }
  if (line.empty()) return std::string(kPromptDefault);
  return CutToCharacters(line, kMaxSkinNameCharacters);
}

bool Set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// The module lies in a folder named relative to the real executable, the
// same in the build tree and once installed under any prefix.
void* LoadDesktopModule() {
  std::string path = ExecutablePath();
  // Without the executable's own folder, a relative path would be taken from
  // the skin folder: no module then.
  if (path.empty() || path.front() != '/') return nullptr;
  path.erase(path.rfind('/') + 1);
  path += RUXO_MODULE_FROM_EXECUTABLE "/" RUXO_DESKTOP_MODULE;
  return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

// The desktop module, loaded at the first dialog that a display may show, so
// that a run that shows nothing maps no GUI library. Null without a display,
// or when the module or the libraries it needs cannot be loaded.
void* DesktopModule() {
  static void* const module = []() -> void* {
    if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) return nullptr;
    return LoadDesktopModule();
  }();
  return module;
}

template <typename Function>
Function* DesktopEntry(const char* name) {
  void* module = DesktopModule();
  return module != nullptr ? reinterpret_cast<Function*>(::dlsym(module, name)) : nullptr;
}

}  // namespace

std::optional<std::string> AskSkinName(const std::vector<std::string>& names) {
  if (auto ask = DesktopEntry<decltype(RuxoDesktopAskSkinName)>(RUXO_DESKTOP_ASK_SKIN_NAME)) {
    std::vector<const char*> offered;
    offered.reserve(names.size());
    for (const std::string& name : names) offered.push_back(name.c_str());
    // Room for the field's UTF-16 units, at most three bytes each in UTF-8.
    char buffer[3 * kMaxSkinNameCharacters];
    size_t length = 0;
    size_t picked = names.size();
    switch (ask(offered.data(), offered.size(), buffer, sizeof buffer, &length, &picked)) {
      case kRuxoDesktopOk:
        if (picked < names.size()) return names[picked];
        if (length > sizeof buffer) throw std::runtime_error("the typed name does not fit");
        return std::string(buffer, length);
      case kRuxoDesktopCancelled:
        return std::string(kPromptDefault);
      default:
        break;  // the display cannot be used: ask on the terminal instead
    }
  }
  return AskSkinNameOnTerminal(names);
}

void ShowSwitchFailure() {
  const std::string title = ProgramTitle(ExecutablePath());
  if (auto show = DesktopEntry<decltype(RuxoDesktopShowSwitchFailure)>(RUXO_DESKTOP_SHOW_SWITCH_FAILURE))
    if (show(title.c_str()) == kRuxoDesktopOk) return;
  ShowSwitchFailureOnTerminal(title);
}
