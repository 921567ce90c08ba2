// One skin switch, from the skin's name to what became of it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "switch_failure.h"

// How the run asks for a skin's name, in the skin folder (the working
// directory then), offering its skins: the answer (it may
// be empty; "default" when the user cancelled), or nothing when nobody can be
// asked. May raise a std::exception when a prompt could not be shown; the
// switch then fails with its text as the reason.
using AskForSkinName = std::function<std::optional<std::string>()>;

// What became of a switch.
struct SwitchOutcome {
  bool switched = false;
  // Why it did not, when it did not: one line in a player's words, naming the
  // file and the system's reason, as "Lgr/ActLgr.xdt: cannot read the
  // record: No such file or directory".
  std::string cause;
  // The start folder could not be entered again at the end: the run ends
  // with status 1 and this report, after the notice of a failed switch.
  std::optional<SystemFailure> lostStartFolder;
  // The name's argument read as an option and named no skin: nothing was
  // tried, and nothing was shown.
  bool unknownOption = false;
};

// Where a run works, and how it takes its argument, as the command line says.
struct SwitchStart {
  // The game's folder in place of the working directory (-C): each entered
  // from the one before, ahead of the skin folder. The run still returns to
  // the folder it was started in.
  std::vector<std::string> gameFolders;
  // The name's argument begins with "-" and is no option: it may be a
  // mistyped one, so it names a skin only when that skin's file exists.
  bool nameMayBeOption = false;
};

// Makes the skin named by the first non-empty argument, or else by the
// answer `ask` gives, the skin in use: parks the skin under "default.lgr"
// under its own name, moves the chosen skin under "default.lgr" and records
// its own name in "ActLgr.xdt".
//
// A switch completes or changes nothing. A game folder of `start` that
// cannot be entered fails it like a missing skin folder. The one error it
// raises is SystemFailure when the start folder cannot be told at the start;
// then nothing was tried.
//
// `arguments` excludes the program's own name and what `start` was read from.
SwitchOutcome SwitchSkin(const std::vector<std::string>& arguments, const AskForSkinName& ask,
                         const SwitchStart& start = {});
