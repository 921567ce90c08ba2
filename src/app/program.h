// What the command line asks for: a switch, or one of the options for
// scripts and launchers. Shared by the entries of every platform.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum class Command { kSwitch, kList, kHelp, kVersion };

struct CommandLine {
  Command command = Command::kSwitch;
  // For a switch: the arguments that name the skin, after any "--".
  std::vector<std::string> skinArguments;
};

// Options are exact words, and only the first non-empty argument can be one;
// "--" ends the options, so "-- --list" names the skin "--list.lgr". Every
// other argument is left to the switch as it is: "-x" still names "-x.lgr".
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// Where the options write: standard output and standard error, UTF-8. Each
// returns false when the text could not be written whole.
struct ProgramOutput {
  std::function<bool(std::string_view)> output;
  std::function<bool(std::string_view)> errors;
};

// Runs what `arguments` (without the program's own name) ask for and returns
// the exit status: the switch's, or for an option 0, and 1 when "--list" has
// no skin folder it can read or an option's output cannot be written. The switch's uncaught errors pass
// through, as SwitchSkin raises them.
int RunProgram(const std::vector<std::string>& arguments, const ProgramOutput& write);
