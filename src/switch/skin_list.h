// The list of skins that the prompt, the terminal and `ruxo-skins --list`
// offer: each file of the skin folder by a name that selects it, in the order
// a person expects.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A skin folder may hold any number of entries; the list keeps the first of
// them in order, so that memory and the prompt stay small.
inline constexpr std::size_t kMaxListedSkins = 10000;

// The command line's options, each an exact word; "--" ends them. A skin's
// name in the list never reads as one of them.
inline constexpr std::string_view kListOption = "--list";
inline constexpr std::string_view kHelpOption = "--help";
inline constexpr std::string_view kVersionOption = "--version";
inline constexpr std::string_view kEndOfOptions = "--";

struct SkinList {
  // "default" first, then the skins' names in order.
  std::vector<std::string> names;
  // True when skins beyond the limit were left out.
  bool cut = false;
};

// The name that selects the file `file` of the skin folder under the run's
// rules: "night.lgr" as "night"; a name whose short form would hold a dot,
// or would read as an option, in full; a name without any dot as "./name",
// which gets no ".lgr" added. Nothing for what the list leaves out:
// "default.lgr" and "default.xlgr" (which "default" stands for), the record
// and the program's own files (IsProgramFileName), hidden files (a leading "."), and names
// that hold a control character, which no line of the list can show.
std::optional<std::string> SkinNameOfFile(std::string_view file);

// The list's order: letters compared without case, a run of digits by its
// value ("skin2" before "skin10"), ties by the exact bytes.
bool SkinNameBefore(std::string_view a, std::string_view b);

// The list for the regular files `files` of a skin folder: "default", then
// the names of the first `limit` skins in order.
SkinList SkinListFromFiles(const std::vector<std::string>& files, std::size_t limit = kMaxListedSkins);

// The list for the skin folder `folder`. Raises SwitchFailure when the folder
// cannot be read.
SkinList ListSkinNames(const std::string& folder);

// The names the prompt offers for the working directory, the skin folder.
// Never raises: a folder that cannot be read offers "default" alone.
std::vector<std::string> SkinNamesToOffer();
