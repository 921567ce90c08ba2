#include "skin_list.h"

#include <algorithm>
#include <utility>

#include "display_text.h"
#include "os.h"
#include "skin_names.h"
#include "switch_failure.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char Folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The base letter, in lower case, of each code point from U+00C0 to U+017F
// (Latin-1 Supplement from the letters on, and Latin Extended-A): the Latin
// letters with diacritics of the languages players write their names in. A
// ligature or a letter of its own takes the letter it is written from (æ as
// a, ø as o, ß as s, þ as t); "-" marks the two signs among them, × and ÷.
// Fixed here, so that the list's order is the same under every locale and on
// every platform.
constexpr std::string_view kBaseLetters =
    "aaaaaaaceeeeiiiidnooooo-ouuuuyts"   // U+00C0
    "aaaaaaaceeeeiiiidnooooo-ouuuuyty"   // U+00E0
    "aaaaaaccccccccddddeeeeeeeeeegggg"   // U+0100
    "gggghhhhiiiiiiiiiiiijjkkklllllll"   // U+0120
    "lllnnnnnnnnnoooooooorrrrrrssssss"   // U+0140
    "ssttttttuuuuuuuuuuuuwwyyyzzzzzzs";  // U+0160
constexpr char32_t kFirstBaseLetter = 0xC0;

enum class Letters {
  kBase,       // a letter with a diacritic counts as its base letter
  kAsWritten,  // every byte counts as itself
};

// The key of the character at the start of `text` in the list's order, and
// how many bytes it takes: ASCII letters without case, a letter of the table
// above as its base letter under kBase, any other byte as itself.
std::pair<unsigned char, std::size_t> SortKey(std::string_view text, Letters letters) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (letters == Letters::kBase && lead >= 0xC3 && lead <= 0xC5 && text.size() > 1) {
    const auto next = static_cast<unsigned char>(text[1]);
    if ((next & 0xC0) == 0x80) {
      const char32_t character = (char32_t{lead} & 0x1Fu) << 6 | (char32_t{next} & 0x3Fu);
      if (character >= kFirstBaseLetter && character - kFirstBaseLetter < kBaseLetters.size()) {
        const char base = kBaseLetters[character - kFirstBaseLetter];
        if (base != '-') return {static_cast<unsigned char>(base), 2};
      }
    }
  }
  return {static_cast<unsigned char>(Folded(text[0])), 1};
}

// Compares two names character by character, letters by SortKey and a run
// of digits by its value ("skin2" before "skin10"); a name that is the
// start of the other comes first. Negative, zero or positive.
int CompareNames(std::string_view a, std::string_view b, Letters letters) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      // Leading zeros do not count; then the longer number is the larger.
      while (i < a.size() && a[i] == '0') ++i;
      while (j < b.size() && b[j] == '0') ++j;
      std::size_t endA = i, endB = j;
      while (endA < a.size() && IsDigit(a[endA])) ++endA;
      while (endB < b.size() && IsDigit(b[endB])) ++endB;
      if (endA - i != endB - j) return endA - i < endB - j ? -1 : 1;
      if (int order = a.substr(i, endA - i).compare(b.substr(j, endB - j)); order != 0) return order;
      i = endA;
      j = endB;
      continue;
    }
    const auto [x, lengthA] = SortKey(a.substr(i), letters);
    const auto [y, lengthB] = SortKey(b.substr(j), letters);
    if (x != y) return x < y ? -1 : 1;
    i += lengthA;
    j += lengthB;
  }
  if (i < a.size()) return 1;
  return j < b.size() ? -1 : 0;
}

bool IsOption(std::string_view name) {
  return name == kListOption || name == kHelpOption || name == kVersionOption || name == kEndOfOptions;
}

// Keeps the first `limit` names in order and drops the rest.
void Trim(SkinList& list, std::size_t limit) {
  if (list.names.size() <= limit) return;
  auto keep = list.names.begin() + static_cast<std::ptrdiff_t>(limit);
  std::nth_element(list.names.begin(), keep, list.names.end(), SkinNameBefore);
  list.names.erase(keep, list.names.end());
  list.cut = true;
}

// Trimmed only once twice the limit is held: memory stays bounded, and each
// name costs constant work however large the folder.
void Add(SkinList& list, std::string_view file, std::size_t limit) {
  std::optional<std::string> name = SkinNameOfFile(file);
  if (!name) return;
  list.names.push_back(std::move(*name));
  if (list.names.size() > 2 * limit) Trim(list, limit);
}

SkinList Finish(SkinList list, std::size_t limit) {
  Trim(list, limit);
  std::sort(list.names.begin(), list.names.end(), SkinNameBefore);
  list.names.insert(list.names.begin(), std::string(kPromptDefault));
  return list;
}

}  // namespace

std::optional<std::string> SkinNameOfFile(std::string_view file) {
  if (file.empty() || file.front() == '.') return std::nullopt;
  if (file == kDefaultSkin || file == kStockSkin || IsProgramFileName(std::string(file))) return std::nullopt;
  if (HoldsControlCharacter(file)) return std::nullopt;
  if (file.find('.') == std::string_view::npos) return "./" + std::string(file);
  if (file.ends_with(kSkinSuffix)) {
    std::string_view shortForm = file.substr(0, file.size() - kSkinSuffix.size());
    if (shortForm.find('.') == std::string_view::npos && !IsOption(shortForm)) return std::string(shortForm);
  }
  return std::string(file);
}

bool SkinNameBefore(std::string_view a, std::string_view b) {
  if (int order = CompareNames(a, b, Letters::kBase); order != 0) return order < 0;
  if (int order = CompareNames(a, b, Letters::kAsWritten); order != 0) return order < 0;
  return a < b;
}

SkinList SkinListFromFiles(const std::vector<std::string>& files, std::size_t limit) {
  SkinList list;
  for (const std::string& file : files) Add(list, file, limit);
  return Finish(std::move(list), limit);
}

SkinList ListSkinNames(const std::string& folder) {
  SkinList list;
  ListRegularFiles(folder, [&](std::string_view file) { Add(list, file, kMaxListedSkins); });
  return Finish(std::move(list), kMaxListedSkins);
}

std::vector<std::string> SkinNamesToOffer() {
  try {
    return ListSkinNames(".").names;
  } catch (const SwitchFailure&) {
    return {std::string(kPromptDefault)};
  }
}
