// One run of the program: one skin switch, from the command line to the exit
// status.
#pragma once

#include <string>
#include <vector>

// Makes the skin named by the first non-empty argument, or else by the typed
// answer to the prompt, the skin in use: parks the skin under "default.lgr"
// under its own name, moves the chosen skin under "default.lgr" and records
// its own name in "ActLgr.xdt".
//
// A switch completes or changes nothing. Any failure inside it shows the one
// failure notice, and the result is still 0. The errors it does not catch
// are SwitchFailure from the start folder itself: when it cannot be told at
// the start, or entered again at the end. The entry reports them and ends
// with status 1.
//
// `arguments` excludes the program's own name.
int SwitchSkin(const std::vector<std::string>& arguments);
