#include "skin_list.h"

#include <algorithm>
#include <cstdint>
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
  kBase,       // a letter of the table above counts as its base letter
  kAsWritten,  // every byte counts as itself
};

// The base letter of the UTF-8 character at the start of `text`, when it is
// one of the table above; 0 otherwise.
char BaseLetter(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0xC3 || lead > 0xC5 || text.size() < 2) return 0;
  const auto next = static_cast<unsigned char>(text[1]);
  if ((next & 0xC0) != 0x80) return 0;
  const char32_t character = (char32_t{lead} & 0x1Fu) << 6 | (char32_t{next} & 0x3Fu);
  if (character < kFirstBaseLetter || character - kFirstBaseLetter >= kBaseLetters.size()) return 0;
  const char base = kBaseLetters[character - kFirstBaseLetter];
  return base != '-' ? base : 0;
}

// Appends to `key` the bytes of `name` that compare as one level of the
// list's order does: letters folded to lower case, under kBase a letter of
// the table as its base letter; a run of digits as '0', the run's length
// without its leading zeros (two bytes, neither of them NUL) and those
// digits, so a digit still sorts against any other byte as '0' does (no
// other byte lies among the digits) and runs compare by length first.
void AppendSortKey(std::string_view name, Letters letters, std::string& key) {
  for (std::size_t i = 0; i < name.size();) {
    if (!IsDigit(name[i])) {
      if (const char base = letters == Letters::kBase ? BaseLetter(name.substr(i)) : 0) {
        key += base;
        i += 2;
      } else {
        key += Folded(name[i++]);
      }
      continue;
    }
    while (i < name.size() && name[i] == '0') ++i;
    std::size_t end = i;
    while (end < name.size() && IsDigit(name[end])) ++end;
    // No file name comes near the 32,512 digits two such bytes can count.
    const std::size_t length = std::min<std::size_t>(end - i, 254 * 128 - 1);
    key += '0';
    key += static_cast<char>((length >> 7) + 1);
    key += static_cast<char>((length & 0x7f) + 1);
    key.append(name.substr(i, end - i));
    i = end;
  }
}

// Bytes that compare as the list's order does, so that sorting compares plain
// strings and each name is looked at once, not at every comparison: the name
// by its base letters, then as written, each level ended by a NUL, which no
// level holds (a name that begins another comes first), and last the name
// itself: ties go by its exact bytes, and the name is recovered from the key
// after its last NUL.
void MakeSortKey(std::string_view name, std::string& key) {
  key.clear();
  AppendSortKey(name, Letters::kBase, key);
  key += '\0';
  AppendSortKey(name, Letters::kAsWritten, key);
  key += '\0';
  key.append(name);
}

std::string SortKey(std::string_view name) {
  std::string key;
  MakeSortKey(name, key);
  return key;
}

// The skins kept while a folder is read, as their sort keys.
struct Kept {
  ReadsAsOption readsAsOption = nullptr;
  std::vector<std::string> keys;
  std::size_t limit = kAllSkins;
  bool cut = false;
  // Once the list was cut, the last key kept: one past it cannot get in.
  std::string last;
  std::string key;  // the key being made, kept for its room
};

// Keeps the first `limit` keys in order and drops the rest.
void Trim(Kept& kept) {
  if (kept.keys.size() <= kept.limit) return;
  auto keep = kept.keys.begin() + static_cast<std::ptrdiff_t>(kept.limit);
  std::nth_element(kept.keys.begin(), keep, kept.keys.end());
  kept.keys.erase(keep, kept.keys.end());
  kept.cut = true;
  kept.last = kept.keys.empty() ? std::string() : *std::max_element(kept.keys.begin(), kept.keys.end());
}

// Trimmed only once twice the limit is held: memory stays bounded, and each
// name costs constant work however large the folder. Past the first cut most
// names of a large folder are turned away by one comparison.
void Add(Kept& kept, std::string_view file) {
  std::optional<std::string> name = SkinNameOfFile(file, kept.readsAsOption);
  if (!name) return;
  MakeSortKey(*name, kept.key);
  if (kept.cut && kept.key > kept.last) return;
  kept.keys.push_back(kept.key);
  if (kept.keys.size() / 2 > kept.limit) Trim(kept);
}

// Eight bytes of a key from `from` on, as a number that compares as they do.
std::uint64_t Head(std::string_view key, std::size_t from) {
  std::uint64_t head = 0;
  for (std::size_t i = from; i < from + 8; ++i)
    head = head << 8 | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
  return head;
}

SkinList Finish(Kept kept) {
  Trim(kept);
  // Sorted beside their first sixteen bytes, which tell nearly all names of a
  // folder apart: most comparisons then touch no string, which a large list
  // holds scattered in memory.
  struct Entry {
    std::uint64_t head, next;
    std::string_view key;
  };
  std::vector<Entry> order;
  order.reserve(kept.keys.size());
  for (const std::string& key : kept.keys) order.push_back({Head(key, 0), Head(key, 8), key});
  std::sort(order.begin(), order.end(), [](const Entry& a, const Entry& b) {
    if (a.head != b.head) return a.head < b.head;
    if (a.next != b.next) return a.next < b.next;
    return a.key < b.key;
  });
  SkinList list;
  list.cut = kept.cut;
  list.names.reserve(order.size() + 1);
  list.names.emplace_back(kPromptDefault);
  for (const Entry& entry : order) list.names.emplace_back(entry.key.substr(entry.key.rfind('\0') + 1));
  return list;
}

}  // namespace

std::optional<std::string> SkinNameOfFile(std::string_view file, ReadsAsOption readsAsOption) {
  if (file.empty() || file.front() == '.') return std::nullopt;
  if (file == kDefaultSkin || file == kStockSkin || IsProgramFileName(std::string(file))) return std::nullopt;
  if (HoldsControlCharacter(file)) return std::nullopt;
  if (file.find('.') == std::string_view::npos) return "./" + std::string(file);
  if (file.ends_with(kSkinSuffix)) {
    std::string_view shortForm = file.substr(0, file.size() - kSkinSuffix.size());
    if (shortForm.find('.') == std::string_view::npos && !readsAsOption(shortForm)) return std::string(shortForm);
  }
  return std::string(file);
}

bool SkinNameBefore(std::string_view a, std::string_view b) { return SortKey(a) < SortKey(b); }

SkinList SkinListFromFiles(const std::vector<std::string>& files, ReadsAsOption readsAsOption, std::size_t limit) {
  Kept kept;
  kept.readsAsOption = readsAsOption;
  kept.limit = limit;
  for (const std::string& file : files) Add(kept, file);
  return Finish(std::move(kept));
}

SkinList ListSkinNames(const std::string& folder, ReadsAsOption readsAsOption, std::size_t limit) {
  Kept kept;
  kept.readsAsOption = readsAsOption;
  kept.limit = limit;
  ListRegularFiles(folder, [&](std::string_view file) { Add(kept, file); });
  return Finish(std::move(kept));
}
