// The program's two moments of talking to the user: the skin-name prompt and
// the failure notice. The platform file (dialogs_posix.cpp,
// dialogs_windows.cpp) picks the desktop form where a desktop can be used and
// the terminal form elsewhere.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The prompt's caption, label and the notice's fixed text.
inline constexpr std::string_view kPromptCaption = "Ruxo skins change";
inline constexpr std::string_view kPromptLabel = "Type the name of the skin to use";
inline constexpr std::string_view kFailureText = "There was a problem changing the LRGs!";
// The buttons' labels; "&" marks the letter that presses a button with Alt,
// which the dialog shows underlined.
inline constexpr std::string_view kOkButton = "&OK";
inline constexpr std::string_view kCancelButton = "&Cancel";
// The prompt's field holds at most this many characters.
inline constexpr std::size_t kMaxSkinNameCharacters = 255;
// The prompt's drop-down is about this many average characters wide on every
// platform, whatever it lists: ordinary names fit, a longer one scrolls in
// the field, and no entry is measured to size it.
inline constexpr int kPromptFieldCharacters = 40;

// Asks for a skin's name in a modal prompt whose field holds "default" at
// first and offers `names` (in the file system's encoding) to choose from;
// typing never adds to them. Returns the accepted text unchanged (it may be
// empty), "default" when the user cancels, and nothing when no prompt can be
// shown at all: the run must never pick a skin because nobody could be
// asked. Raises std::runtime_error, naming the call and the system's reason,
// when a prompt that could be shown failed, and, when a display is there but
// its dialogs cannot be used and no terminal either, saying why not.
std::optional<std::string> AskSkinName(const std::vector<std::string>& names);

// Shows the fixed failure notice and returns when the user has closed it.
// Never raises.
void ShowSwitchFailure();

// The program's title from the path of its executable: the file name without
// its folder, cut before its first ".", every letter after the first in lower
// case. "/opt/Ruxo-Skins.exe" gives "Ruxo-skins".
std::string ProgramTitle(std::string_view executablePath);

// `text` cut after its first `count` characters. A character is a UTF-8
// sequence: one byte and the continuation bytes (10xxxxxx) that follow it.
std::string CutToCharacters(std::string_view text, std::size_t count);

// How many columns a terminal gives one character: 2 for a wide one (CJK),
// 0 for a combining mark, 1 for most.
using CharacterColumns = std::function<std::size_t(char32_t character)>;

// A name as the terminal's list of skins shows it, from the name as
// DisplayText shows it: in double quotes, with a double quote in it as \",
// when it holds a comma or a double quote, or begins or ends with a blank
// (a space, a no-break or other Unicode space, or a zero-width one), so that
// "rain, snow" reads as one name and its blanks can be seen.
std::string ListedName(std::string_view shown);

// The terminal prompt's line of skins, "Skins: default, night, rain", cut to
// `width` screen columns, counted by `columns`, with "..." when it does not
// fit; never in the middle of a character. `names` are UTF-8.
std::string SkinsLine(const std::vector<std::string>& names, std::size_t width, const CharacterColumns& columns);

// The notice's terminal form: "<title>: There was a problem changing the
// LRGs!" as one line on standard error.
void ShowSwitchFailureOnTerminal(std::string_view title);
