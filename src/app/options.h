// The command line's options, each an exact word; "--" ends them.
#pragma once

#include <string_view>

inline constexpr std::string_view kListOption = "--list";
inline constexpr std::string_view kHelpOption = "--help";
inline constexpr std::string_view kVersionOption = "--version";
inline constexpr std::string_view kEndOfOptions = "--";

// True when `word` is one of the options, which the list never spells a
// skin as.
inline bool IsOptionWord(std::string_view word) {
  return word == kListOption || word == kHelpOption || word == kVersionOption || word == kEndOfOptions;
}
