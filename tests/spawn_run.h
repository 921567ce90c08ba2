// Starting the program with posix_spawn, which copies nothing of the test
// process: the reliability tests start it tens of thousands of times, and a
// test built with AddressSanitizer is slow to fork. Standard input is
// /dev/null; standard output and error go to files.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

struct Spawn {
  fs::path workingDirectory;
  std::vector<std::string> arguments;
  // In place of inherited entries of the same name. DISPLAY and
  // WAYLAND_DISPLAY are removed, so that nobody can be asked.
  std::vector<std::string> environment;
  fs::path output;  // standard output goes here
  fs::path errors;  // standard error goes here
};

// The process, or -1 when it could not be started.
pid_t StartProgram(const Spawn& spawn);

// Waits until the process ends and gives its exit status, or 128 + the
// signal that ended it.
int WaitForProgram(pid_t process);

// As WaitForProgram, and `peakKiB` gets the process's peak resident memory
// (ru_maxrss from wait4).
int WaitForProgramMemory(pid_t process, long& peakKiB);

// Waits until the process stops (SIGSTOP) or ends; true when it stopped.
bool WaitUntilStopped(pid_t process);

// Waits until the process ends, and then gives its status as WaitForProgram
// does, or until `condition` holds while it still runs, and then gives
// nothing. The condition is asked again every millisecond.
std::optional<int> WaitForProgramOr(pid_t process, const std::function<bool()>& condition);

// Starts the program, waits for it, and reads what it printed.
RunResult RunProgram(const Spawn& spawn);

// Runs the program in the game folder `game` and waits for it. What it
// prints is kept beside the game folder, in its parent, which must be the
// test's own.
RunResult RunInGame(const fs::path& game, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment = {});
