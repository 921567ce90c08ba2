// What the command line asks for: a switch, or one of the options for
// scripts and launchers. Shared by the entries of every platform.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum class Command { kSwitch, kList, kHelp, kVersion, kUsageError };

struct CommandLine {
  Command command = Command::kSwitch;
  // The game's folders given with "-C DIR" or "--directory=DIR", in order;
  // each is entered from the one before.
  std::vector<std::string> gameFolders;
  // For a switch: the arguments that name the skin, after any "--".
  std::vector<std::string> skinArguments;
  // For a switch: the skin's name begins with "-" and no "--" came before
  // it, so it may be a mistyped option.
  bool nameMayBeOption = false;
  // For a usage error: what is wrong, in words for the error line.
  std::string problem;
};

// "-C DIR" and "--directory=DIR" come first, as often as given (DIR is the
// next argument whatever it holds, even empty); then options are exact
// words, and only the first non-empty argument after them can be one. "--"
// ends the options, so "-- --list" names the skin "--list.lgr". Every other
// argument is left to the switch as it is; one that begins with "-" is
// marked, since it names a skin only when that skin exists ("-x" with
// "-x.lgr").
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// Where the options write: standard output and standard error, UTF-8. Each
// returns false when the text could not be written whole.
struct ProgramOutput {
  std::function<bool(std::string_view)> output;
  std::function<bool(std::string_view)> errors;
};

// The line that reports `text` on standard error: "ruxo-skins: ", `text`
// as DisplayText shows it, so that the names in it reach a terminal only
// as printable characters, and a line end. Every error line is made here.
std::string ErrorLine(std::string_view text);

// Runs what `arguments` (without the program's own name) ask for and returns
// the exit status: 0 for a switch, whether or not it failed, and for an
// option; 1 when "--list" has no game or skin folder it can read or an
// option's output cannot be written; 2 for a usage error, and for a word
// that reads as an option and names no skin ("ruxo-skins: unknown option"
// and the usage on `write.errors`, nothing changed). A failed switch shows
// the failure notice, then writes its cause as one line to `write.errors`. The start folder that
// cannot be told at the start or entered again at the end raises
// SystemFailure, for the entry to report and end with status 1.
int RunProgram(const std::vector<std::string>& arguments, const ProgramOutput& write);
