#include "skin_list.h"

#include <algorithm>
#include <utility>

#include "os.h"
#include "skin_names.h"
#include "switch_failure.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char Folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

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
  if (std::any_of(file.begin(), file.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
      }))
    return std::nullopt;
  if (file.find('.') == std::string_view::npos) return "./" + std::string(file);
  if (file.ends_with(kSkinSuffix)) {
    std::string_view shortForm = file.substr(0, file.size() - kSkinSuffix.size());
    if (shortForm.find('.') == std::string_view::npos && !IsOption(shortForm)) return std::string(shortForm);
  }
  return std::string(file);
}

bool SkinNameBefore(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      // Leading zeros do not count; then the longer number is the larger.
      while (i < a.size() && a[i] == '0') ++i;
      while (j < b.size() && b[j] == '0') ++j;
      std::size_t endA = i, endB = j;
      while (endA < a.size() && IsDigit(a[endA])) ++endA;
      while (endB < b.size() && IsDigit(b[endB])) ++endB;
      if (endA - i != endB - j) return endA - i < endB - j;
      if (int order = a.substr(i, endA - i).compare(b.substr(j, endB - j)); order != 0) return order < 0;
      i = endA;
      j = endB;
      continue;
    }
    const auto x = static_cast<unsigned char>(Folded(a[i])), y = static_cast<unsigned char>(Folded(b[j]));
    if (x != y) return x < y;
    ++i;
    ++j;
  }
  if (i < a.size() || j < b.size()) return j < b.size();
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
