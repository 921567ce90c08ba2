// The dialogs on Linux and other POSIX systems: the terminal forms, used where
// no desktop can show them.

#include <unistd.h>

#include <cerrno>
#include <string>

#include "dialogs/dialogs.h"
#include "switch/skin_names.h"
#include "switch/switch_failure.h"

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

std::string AskSkinNameOnTerminal() {
  if (!::isatty(STDIN_FILENO)) throw SwitchFailure("no terminal or desktop to ask on");
  std::string prompt(kPromptCaption);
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

}  // namespace

std::string AskSkinName() { return AskSkinNameOnTerminal(); }

void ShowSwitchFailure() { ShowSwitchFailureOnTerminal(ProgramTitle(ExecutablePath())); }
