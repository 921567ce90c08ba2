#include "crash_points.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

std::vector<std::string> CrashPointsEnvironment(const std::vector<std::string>& settings) {
  const char* inherited = std::getenv("ASAN_OPTIONS");
  std::string asan = inherited != nullptr && *inherited != '\0' ? std::string(inherited) + ":" : std::string();
  std::vector<std::string> environment{"LD_PRELOAD=" RUXO_CRASH_POINTS_LIBRARY,
                                       "ASAN_OPTIONS=" + asan + "verify_asan_link_order=0"};
  environment.insert(environment.end(), settings.begin(), settings.end());
  return environment;
}

std::string NoRenameNoReplaceSetting() { return "CRASH_RENAMEAT2_ERRNO=" + std::to_string(EINVAL); }

std::string NoLinkSetting() { return "CRASH_LINK_ERRNO=" + std::to_string(EPERM); }

std::string RenameOverNoFileSetting() { return "CRASH_RENAME_OVER_NOTHING=1"; }

std::string NoLockSetting(int error) { return "CRASH_LOCK_ERRNO=" + std::to_string(error); }

std::vector<TracedCall> ReadTrace(const fs::path& trace) {
  std::vector<TracedCall> calls;
  std::istringstream lines(fs::exists(trace) ? ReadFile(trace) : std::string());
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
