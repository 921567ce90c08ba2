// The command line's options, each an exact word but "--directory=DIR";
// "--" ends them.
#pragma once

#include <string_view>

inline constexpr std::string_view kListOption = "--list";
inline constexpr std::string_view kHelpOption = "--help";
inline constexpr std::string_view kVersionOption = "--version";
inline constexpr std::string_view kEndOfOptions = "--";
// The game's folder to work in: "-C DIR", or "--directory=DIR" in one word.
inline constexpr std::string_view kDirectoryOption = "-C";
inline constexpr std::string_view kDirectoryPrefix = "--directory=";

// True when `word` is one of the options, which the list never spells a
// skin as.
inline bool IsOptionWord(std::string_view word) {
  return word == kListOption || word == kHelpOption || word == kVersionOption || word == kEndOfOptions ||
         word == kDirectoryOption || word.starts_with(kDirectoryPrefix);
}
