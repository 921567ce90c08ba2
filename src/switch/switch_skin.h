// One skin switch, from the skin's name to what became of it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "switch_failure.h"

// How the run asks for a skin's name, in the skin folder (the working
// directory then), offering its skins (SkinNamesToOffer): the answer (it may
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
};

// Makes the skin named by the first non-empty argument, or else by the
// answer `ask` gives, the skin in use: parks the skin under "default.lgr"
// under its own name, moves the chosen skin under "default.lgr" and records
// its own name in "ActLgr.xdt".
//
// A switch completes or changes nothing. The one error it raises is
// SystemFailure when the start folder cannot be told at the start; then
// nothing was tried.
//
// `arguments` excludes the program's own name.
SwitchOutcome SwitchSkin(const std::vector<std::string>& arguments, const AskForSkinName& ask);
