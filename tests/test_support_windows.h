// The Windows tests' own support: a run of the program that the test starts,
// may hold at the start, and may end by force.
#pragma once

#include <windows.h>

#include <memory>

#include "test_support.h"

// One run of the program, started by the constructor. `suspended` holds its
// first thread before the program's own code runs, until Resume(), so that
// several runs can be let go at one moment. A run still going when the
// object ends is terminated.
class StartedRun {
 public:
  StartedRun(const RunOptions& options, const std::vector<std::string>& arguments, bool suspended = false);
  ~StartedRun();
  StartedRun(const StartedRun&) = delete;
  StartedRun& operator=(const StartedRun&) = delete;

  void Resume();
  // Ends the process by force (TerminateProcess) and waits until it is gone.
  void Terminate();
  // Waits at most a minute, terminating a run that takes longer, and reads
  // what it printed (CR LF as LF).
  RunResult Wait();
  HANDLE process() const { return process_; }

 private:
  std::unique_ptr<ScopedTempDir> capture_;
  HANDLE process_ = nullptr;
  HANDLE thread_ = nullptr;
};

// The ANSI code page this test runs under, which Wine takes from the locale.
// Where the test's environment names the one it was started for
// (RUXO_TEST_CODE_PAGE), a run under another is a failure: the locale that
// gives it is missing.
UINT CodePageOfTheRun();
