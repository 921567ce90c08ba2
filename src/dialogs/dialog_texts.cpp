#include "dialogs.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "display_text.h"

std::string ProgramTitle(std::string_view executablePath) {
  size_t slash = executablePath.find_last_of("/\\");
  std::string_view file = slash == std::string_view::npos ? executablePath : executablePath.substr(slash + 1);
  std::string title(file.substr(0, file.find('.')));
  for (size_t i = 1; i < title.size(); ++i)
    if (title[i] >= 'A' && title[i] <= 'Z') title[i] = static_cast<char>(title[i] - 'A' + 'a');
  return title;
}

std::string CutToCharacters(std::string_view text, std::size_t count) {
  auto continuation = [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; };
  size_t end = 0;
  for (size_t characters = 0; end < text.size(); ++characters) {
    if (characters == count) break;
    ++end;
    while (end < text.size() && continuation(text[end])) ++end;
  }
  return std::string(text.substr(0, end));
}

ShownEntries EntriesToShow(const std::vector<std::string>& names, std::string_view typed) {
  auto lower = [](char byte) { return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte; };
  auto holdsTyped = [&](std::string_view name) {
    if (typed.empty()) return true;
    return std::search(name.begin(), name.end(), typed.begin(), typed.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != name.end();
  };
  ShownEntries shown;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!holdsTyped(names[i])) continue;
    if (shown.entries.size() < kMaxOfferedSkins)
      shown.entries.push_back(i);
    else
      ++shown.leftOut;
  }
  return shown;
}

std::string InUseLine(std::string_view shownName) { return "In use: " + std::string(shownName); }

std::string LeftOutLine(std::size_t leftOut) {
  return "\u2026 and " + std::to_string(leftOut) + " more: type to narrow";
}

void ShowSwitchFailureOnTerminal(std::string_view title) {
  // The title is the name the executable was given.
  std::string line = DisplayText(title);
  line += ": ";
  line += kFailureText;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

namespace {

// The character at the start of `text` and its length in bytes. The names
// are shown text, so valid UTF-8; a stray byte counts as one character.
std::pair<char32_t, std::size_t> NextCharacter(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || length > text.size()) return {U'\uFFFD', 1};
  char32_t character = length == 1 ? lead : lead & (0x7Fu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80) return {U'\uFFFD', 1};
    character = character << 6 | (byte & 0x3Fu);
  }
  return {character, length};
}

// Blank at the end of a name: seen as nothing, or as a space.
bool IsBlank(char32_t character) {
  return character == U' ' || character == 0xA0 || character == 0x1680 || (character >= 0x2000 && character <= 0x200D) ||
         character == 0x202F || character == 0x205F || character == 0x2060 || character == 0x3000 ||
         character == 0xFEFF;
}

// The first and the last character of `text`, which is not empty.
std::pair<char32_t, char32_t> Ends(std::string_view text) {
  const char32_t first = NextCharacter(text).first;
  std::size_t last = text.size() - 1;
  while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
  return {first, NextCharacter(text.substr(last)).first};
}

}  // namespace

std::string ListedName(std::string_view shown) {
  if (shown.empty()) return std::string(shown);
  const auto [first, last] = Ends(shown);
  if (shown.find_first_of(",\"") == std::string_view::npos && !IsBlank(first) && !IsBlank(last))
    return std::string(shown);
  std::string quoted = "\"";
  for (char c : shown) {
    // DisplayText shows a backslash as two, so \" is a quote, never the end.
    if (c == '"') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string SkinsLine(const std::vector<std::string>& names, std::size_t width, const CharacterColumns& columns) {
  std::string line = "Skins:";
  for (size_t i = 0; i < names.size(); ++i) {
    line += i == 0 ? " " : ", ";
    line += names[i];
  }
  constexpr std::string_view kEllipsis = "...";
  // Where the line must end to leave room for the ellipsis, and whether it
  // fits whole.
  std::size_t used = 0, cut = std::string::npos;
  for (std::size_t i = 0; i < line.size();) {
    const auto [character, length] = NextCharacter(std::string_view(line).substr(i));
    used += columns(character);
    if (cut == std::string::npos && used + kEllipsis.size() > width) cut = i;
    if (used > width) break;
    i += length;
  }
  if (used <= width) return line;
  if (width <= kEllipsis.size()) return std::string(kEllipsis.substr(0, width));
  return line.substr(0, cut) + std::string(kEllipsis);
}
