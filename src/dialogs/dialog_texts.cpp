#include "dialogs.h"

#include <cstdio>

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

void ShowSwitchFailureOnTerminal(std::string_view title) {
  // The title is the name the executable was given.
  std::string line = DisplayText(title);
  line += ": ";
  line += kFailureText;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string SkinsLine(const std::vector<std::string>& names, std::size_t width) {
  std::string line = "Skins:";
  for (size_t i = 0; i < names.size(); ++i) {
    line += i == 0 ? " " : ", ";
    line += names[i];
  }
  constexpr std::string_view kEllipsis = "...";
  if (CutToCharacters(line, width).size() == line.size()) return line;
  if (width <= kEllipsis.size()) return std::string(kEllipsis.substr(0, width));
  return CutToCharacters(line, width - kEllipsis.size()) + std::string(kEllipsis);
}
