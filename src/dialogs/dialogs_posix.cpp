// The dialogs on Linux and other POSIX systems: the desktop forms from the Qt
// module where a display can show them, the terminal forms elsewhere.

#include <dlfcn.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_dialogs.h"
#include "dialogs.h"
#include "display_text.h"
#include "retry.h"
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

// Where the terminal prompt is written: the controlling terminal, as
// password prompts are, so that it shows while standard error goes to a
// launcher's log; standard error where there is none (a process of another
// session, started with setsid).
class PromptTerminal {
 public:
  PromptTerminal() : fd_(::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC)) {}
  ~PromptTerminal() {
    if (fd_ >= 0) ::close(fd_);
  }
  PromptTerminal(const PromptTerminal&) = delete;
  PromptTerminal& operator=(const PromptTerminal&) = delete;
  int fd() const { return fd_ >= 0 ? fd_ : STDERR_FILENO; }

 private:
  int fd_;
};

void WriteToTerminal(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = RetryOnInterrupt([&] { return ::write(fd, text.data(), text.size()); });
    if (written <= 0) return;
    text.remove_prefix(static_cast<size_t>(written));
  }
}

// One line from standard input, read a byte at a time so that nothing beyond
// it is taken. False when the input ends before a line feed.
bool ReadLine(std::string& line) {
  for (;;) {
    char byte;
    const ssize_t got = RetryOnInterrupt([&] { return ::read(STDIN_FILENO, &byte, 1); });
    if (got <= 0) return false;
    if (byte == '\n') return true;
    line += byte;
  }
}

// The width of the terminal `fd`; 80 where it cannot tell.
std::size_t TerminalWidth(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

// The line of skins with each character counted as the environment's locale
// (the terminal's) gives its width. The process's own locale is set only
// meanwhile. A character whose width the locale does not know counts as two
// columns, as wide as a terminal draws any: the line may end early, but
// never wraps.
std::string SkinsLineForTerminal(const std::vector<std::string>& shown, std::size_t width) {
  const std::string before = ::setlocale(LC_CTYPE, nullptr);
  // Under another codeset DisplayText leaves nothing beyond ASCII.
  const bool known = ::setlocale(LC_CTYPE, "") != nullptr;
  std::string line = SkinsLine(shown, width, [known](char32_t character) -> std::size_t {
    if (character < 0x80) return 1;
    // glibc's wchar_t is the code point under every locale.
    const int columns = known ? ::wcwidth(static_cast<wchar_t>(character)) : -1;
    return columns >= 0 ? static_cast<std::size_t>(columns) : 2;
  });
  ::setlocale(LC_CTYPE, before.c_str());
  return line;
}

std::optional<std::string> AskSkinNameOnTerminal(const ReadSkinOffer& readOffer) {
  if (!::isatty(STDIN_FILENO)) return std::nullopt;
  const PromptTerminal terminal;
  const SkinOffer offer = readOffer();
  std::string prompt(kPromptCaption);
  prompt += '\n';
  if (!offer.inUse.empty()) {
    prompt += InUseLine(ListedName(DisplayText(offer.inUse)));
    prompt += '\n';
  }
  // One line of a terminal never shows more than the list's first names.
  std::vector<std::string> shown;
  const std::size_t count = std::min(offer.names.size(), kMaxOfferedSkins);
  shown.reserve(count);
  for (std::size_t i = 0; i < count; ++i) shown.push_back(ListedName(DisplayText(offer.names[i])));
  prompt += SkinsLineForTerminal(shown, TerminalWidth(terminal.fd()));
  prompt += '\n';
  prompt += kPromptLabel;
  prompt += " [default]: ";
  WriteToTerminal(terminal.fd(), prompt);
  std::string line;
  if (!ReadLine(line)) {
    // Ctrl-D cancels, as Escape does in the dialog; end the prompt's line.
    WriteToTerminal(terminal.fd(), "\n");
    return std::string(kPromptDefault);
  }
  if (line.empty()) return std::string(kPromptDefault);
  return CutToCharacters(line, kMaxSkinNameCharacters);
}

bool Set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// The desktop module, or, when a display is there but no module can be
// used, why not, in words for the cause line.
struct DesktopModuleLoad {
  void* handle = nullptr;
  std::string problem;
};

// The module lies in a folder named relative to the real executable, the
// same in the build tree and once installed under any prefix.
DesktopModuleLoad LoadDesktopModule() {
  std::string path = ExecutablePath();
  // Without the executable's own folder, a relative path would be taken from
  // the skin folder: no module then.
  if (path.empty() || path.front() != '/')
    return {nullptr, "the program cannot tell its own folder, where its dialogs lie"};
  path.erase(path.rfind('/'));
  // The executable's real path holds no links, so each ".." can be taken
  // away by its letters: the cause line then names the module as ls shows it.
  std::string_view relative = RUXO_MODULE_FROM_EXECUTABLE "/" RUXO_DESKTOP_MODULE;
  while (relative.starts_with("../") && !path.empty()) {
    path.erase(path.rfind('/'));
    relative.remove_prefix(3);
  }
  path += '/';
  path += relative;
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    std::string reason = error != nullptr ? error : "unknown error";
    // The program runs without its dialogs' package: not a fault.
    struct stat status;
    if (::stat(path.c_str(), &status) != 0 && errno == ENOENT)
      return {nullptr, "the dialogs are not installed (no " + path + ")"};
    // The loader names the module itself first; a library it needs, it names alone.
    if (reason.starts_with(path + ": ")) reason.erase(0, path.size() + 2);
    return {nullptr, path + ": cannot load the dialogs (" + reason + ")"};
  }
  // A module of another release speaks another interface.
  auto* version = reinterpret_cast<decltype(RuxoDesktopInterfaceVersion)*>(
      ::dlsym(handle, RUXO_DESKTOP_INTERFACE_VERSION_ENTRY));
  const int found = version != nullptr ? version() : 1;
  if (found != RUXO_DESKTOP_INTERFACE_VERSION) {
    ::dlclose(handle);
    return {nullptr, path + ": cannot load the dialogs (interface version " + std::to_string(found) + ", not " +
                         std::to_string(RUXO_DESKTOP_INTERFACE_VERSION) + ")"};
  }
  return {handle, {}};
}

// The desktop module, loaded at the first dialog that a display may show, so
// that a run that shows nothing maps no GUI library. No handle and no
// problem without a display.
const DesktopModuleLoad& DesktopModule() {
  static const DesktopModuleLoad module = []() -> DesktopModuleLoad {
    if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) return {};
    return LoadDesktopModule();
  }();
  return module;
}

template <typename Function>
Function* DesktopEntry(const char* name) {
  void* module = DesktopModule().handle;
  return module != nullptr ? reinterpret_cast<Function*>(::dlsym(module, name)) : nullptr;
}

}  // namespace

namespace {

// What the module's prompt offers, read once its window is up, and kept
// until the prompt has answered.
struct OfferForModule {
  const ReadSkinOffer& read;
  SkinOffer offer;
  std::vector<const char*> names;
  bool wasRead = false;
};

void ReadOfferForModule(void* context, const char* const** names, size_t* count, const char** inUse) {
  auto& held = *static_cast<OfferForModule*>(context);
  if (!held.wasRead) {
    held.offer = held.read();
    held.names.reserve(held.offer.names.size());
    for (const std::string& name : held.offer.names) held.names.push_back(name.c_str());
    held.wasRead = true;
  }
  *names = held.names.data();
  *count = held.names.size();
  *inUse = held.offer.inUse.c_str();
}

}  // namespace

std::optional<std::string> AskSkinName(const ReadSkinOffer& readOffer) {
  if (auto ask = DesktopEntry<decltype(RuxoDesktopAskSkinName)>(RUXO_DESKTOP_ASK_SKIN_NAME)) {
    // The module calls back from its own runtime: nothing may unwind there.
    OfferForModule held{readOffer, {}, {}, false};
    // Room for the field's UTF-16 units, at most three bytes each in UTF-8.
    char buffer[3 * kMaxSkinNameCharacters];
    size_t length = 0;
    size_t picked = static_cast<size_t>(-1);
    switch (ask(ReadOfferForModule, &held, buffer, sizeof buffer, &length, &picked)) {
      case kRuxoDesktopOk:
        if (picked < held.offer.names.size()) return held.offer.names[picked];
        if (length > sizeof buffer) throw std::runtime_error("the typed name does not fit");
        return std::string(buffer, length);
      case kRuxoDesktopCancelled:
        return std::string(kPromptDefault);
      default:
        break;  // the display cannot be used: ask on the terminal instead
    }
  }
  std::optional<std::string> answer = AskSkinNameOnTerminal(readOffer);
  // Nobody to ask although a display is there: say why its dialogs were not shown.
  if (!answer && !DesktopModule().problem.empty())
    throw std::runtime_error(DesktopModule().problem + ", and there is no terminal to ask on");
  return answer;
}

void ShowSwitchFailure() {
  const std::string title = ProgramTitle(ExecutablePath());
  if (auto show = DesktopEntry<decltype(RuxoDesktopShowSwitchFailure)>(RUXO_DESKTOP_SHOW_SWITCH_FAILURE))
    if (show(title.c_str()) == kRuxoDesktopOk) return;
  ShowSwitchFailureOnTerminal(title);
}
