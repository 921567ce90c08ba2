#include "crash_points.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <system_error>


std::vector<std::string> CrashPointsEnvironment(const std::vector<std::string>& settings) {
  // A run as nobody cannot read the build tree of a clone under /root, and
  // the loader skips a library it cannot open without a word.
  static ReachableFolder reachable;
  static const fs::path library = reachable.Add(RUXO_CRASH_POINTS_LIBRARY, fs::path(RUXO_CRASH_POINTS_LIBRARY).filename());
  const char* inherited = std::getenv("ASAN_OPTIONS");
  std::string asan = inherited != nullptr && *inherited != '\0' ? std::string(inherited) + ":" : std::string();
  std::vector<std::string> environment{"LD_PRELOAD=" + library.string(),
                                       "ASAN_OPTIONS=" + asan + "verify_asan_link_order=0"};
  environment.insert(environment.end(), settings.begin(), settings.end());
  return environment;
}

std::string NoRenameNoReplaceSetting() { return "CRASH_RENAMEAT2_ERRNO=" + std::to_string(EINVAL); }

std::string NoLinkSetting() { return "CRASH_LINK_ERRNO=" + std::to_string(EPERM); }

std::string RenameOverNoFileSetting() { return "CRASH_RENAME_OVER_NOTHING=1"; }

std::string NoLockSetting(int error) { return "CRASH_LOCK_ERRNO=" + std::to_string(error); }

std::vector<std::string> SettingsFor(Renames renames) {
  switch (renames) {
    case Renames::kNoReplace:
      return {};
    case Renames::kLinkAndUnlink:
      return {NoRenameNoReplaceSetting()};
    case Renames::kOverReservedName:
      return {NoRenameNoReplaceSetting(), NoLinkSetting()};
    case Renames::kOverReservedNameRenamingOverNoFile:
      return {NoRenameNoReplaceSetting(), NoLinkSetting(), RenameOverNoFileSetting()};
  }
  return {};
}

std::string NameOf(Renames renames) {
  switch (renames) {
    case Renames::kNoReplace:
      return "RenameNoReplace";
    case Renames::kLinkAndUnlink:
      return "LinkAndUnlink";
    case Renames::kOverReservedName:
      return "OverReservedName";
    case Renames::kOverReservedNameRenamingOverNoFile:
      return "OverReservedNameRenamingOverNoFile";
  }
  return "";
}

std::vector<TracedCall> ReadTrace(const fs::path& trace) {
  std::vector<TracedCall> calls;
  std::string text = fs::exists(trace) ? ReadFile(trace) : std::string();
  // A run that is still going may be half-way through appending its last
  // line (a read is not kept out of a write in progress): only whole lines
  // count.
  text.erase(text.rfind('\n') + 1);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
      size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    if (fields.size() != 7) throw std::runtime_error("a trace line of the wrong shape: " + line);
    TracedCall call;
    call.number = std::stol(fields[0]);
    call.call = fields[1];
    call.first = fields[2];
    call.second = fields[3];
    std::istringstream result(fields[4]);
    result >> call.result >> call.error;
    call.firstPath = fields[5];
    call.secondPath = fields[6];
    calls.push_back(call);
  }
  return calls;
}
