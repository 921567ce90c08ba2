// Running the program with the test-only crash-points library
// (crash_points_preload.c) in front of its file calls: to trace them, to
// kill or stop the process at one of them, or to make renameat2 report a
// file system without RENAME_NOREPLACE, links, replacing renames or locks.
#pragma once

#include <string>
#include <vector>

#include "test_support.h"

// The environment entries that load the library with `settings`
// ("CRASH_POINT=after:3", ...). A program built with AddressSanitizer wants
// its runtime first among the loaded libraries and is told to let this one
// go first.
std::vector<std::string> CrashPointsEnvironment(const std::vector<std::string>& settings);

// The setting that makes renameat2 fail with EINVAL, so that every rename
// takes the link-and-unlink way.
std::string NoRenameNoReplaceSetting();

// The setting that makes linkat and link fail with EPERM, as on FAT and
// exFAT; with the one above, every rename takes the way over a reserved name.
std::string NoLinkSetting();

// The setting that makes every rename that may replace (rename, renameat,
// renameat2 without flags) answer EEXIST when its target exists, as fusefat
// from Debian 13 on does.
std::string RenameOverNoFileSetting();

// The setting that makes the locks fcntl sets fail with `error`, as on a
// file system without locks.
std::string NoLockSetting(int error);

// The ways a rename can go, as file systems offer them: with
// RENAME_NOREPLACE, by links, over a reserved name (FAT and exFAT), and that
// where renames go over no file (fusefat from Debian 13 on), which also puts
// the record back over the new one in two steps.
enum class Renames { kNoReplace, kLinkAndUnlink, kOverReservedName, kOverReservedNameRenamingOverNoFile };

// The library's settings that make the program's renames go `renames`.
std::vector<std::string> SettingsFor(Renames renames);

// A name for `renames` in a parameterised test's name.
std::string NameOf(Renames renames);

struct TracedCall {
  long number = 0;  // 1 for the process's first traced call
  std::string call;
  std::string first;
  std::string second;
  long result = 0;
  int error = 0;
  // The arguments as absolute paths, their folders resolved; for a call on a
  // descriptor, firstPath is what the descriptor names.
  std::string firstPath;
  std::string secondPath;
};

std::vector<TracedCall> ReadTrace(const fs::path& trace);
