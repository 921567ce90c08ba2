// The list of skins that the prompt, the terminal and `ruxo-skins --list`
// offer: each file of the skin folder by a name that selects it, in the order
// a person expects.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// No bound: every skin the list's rules admit.
inline constexpr std::size_t kAllSkins = static_cast<std::size_t>(-1);

// Whether a word would read as one of the command line's options, which
// the entry knows: a skin's name in the list never does.
using ReadsAsOption = bool (*)(std::string_view word);

struct SkinList {
  // "default" first, then the skins' names in order.
  std::vector<std::string> names;
  // True when skins beyond the limit were left out.
  bool cut = false;
};

// The name that selects the file `file` of the skin folder under the run's
// rules: "night.lgr" as "night"; a name whose short form would hold a dot,
// or would read as an option (`readsAsOption`), in full; a name without any dot as "./name",
// which gets no ".lgr" added. Nothing for what the list leaves out:
// "default.lgr" and "default.xlgr" (which "default" stands for), the record
// and the program's own files (IsProgramFileName), hidden files (a leading
// "."), and names that hold a control character (HoldsControlCharacter),
// which a terminal would act on or which would turn the text of the list
// around.
std::optional<std::string> SkinNameOfFile(std::string_view file, ReadsAsOption readsAsOption);

// The list's order, the same under every locale and on every platform:
// letters compared by their base letter and without case ("Émile" beside
// "emile", "Ångström" among the a's), a run of digits by its value ("skin2"
// before "skin10"); ties then by the letters as written, without case, and
// last by the exact bytes.
bool SkinNameBefore(std::string_view a, std::string_view b);

// The list for the regular files `files` of a skin folder: "default", then
// the names of the first `limit` skins in order.
SkinList SkinListFromFiles(const std::vector<std::string>& files, ReadsAsOption readsAsOption,
                           std::size_t limit = kAllSkins);

// The list for the skin folder `folder`: "default", then the names of the
// first `limit` skins in order. Memory grows with the skins kept: while the
// folder is read, each costs one string holding its sort key and its name
// (about twice the name's bytes), that string's header (32 bytes) and the
// allocator's 8 to 16; while they are sorted, 32 bytes more and the name's
// own string of the list returned, which is all that is kept after. A
// bounded list holds at most twice `limit` at a time, however large the
// folder. Raises SwitchFailure when the folder cannot be read.
SkinList ListSkinNames(const std::string& folder, ReadsAsOption readsAsOption, std::size_t limit = kAllSkins);
