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

// What the prompt offers to choose from.
struct SkinOffer {
  // "default" first, then every skin the list admits, in the list's order
  // (in the file system's encoding).
  std::vector<std::string> names;
  // The name the record holds, as recorded, shown as the skin in use; empty
  // when the record is missing or cannot be read at once.
  std::string inUse;
};

// Reads what the prompt offers. The prompt calls it once its window is on
// the screen, so that the window never waits for a large folder; the
// terminal prompt before it writes its list. Never raises.
using ReadSkinOffer = std::function<SkinOffer()>;

// The most entries the prompt's list shows at a time, on every platform
// alike. A list is read by eye, and nobody scrolls through more than a
// thousand names to find one; past that a name is narrowed by typing, which
// searches every skin offered. Each entry also costs the list time on the
// screen, so a bound keeps the prompt quick in any folder.
inline constexpr std::size_t kMaxOfferedSkins = 1000;

// Asks for a skin's name in a modal prompt whose field holds "default" at
// first and offers the names `readOffer` gives to choose from; typing never
// adds to them. Returns the accepted text unchanged (it may be empty),
// "default" when the user cancels, and nothing when no prompt can be shown
// at all: the run must never pick a skin because nobody could be asked.
// Raises std::runtime_error, naming the call and the system's reason, when a
// prompt that could be shown failed, and, when a display is there but its
// dialogs cannot be used and no terminal either, saying why not.
std::optional<std::string> AskSkinName(const ReadSkinOffer& readOffer);

// The entries of an offer's `names` that the open list shows while the field
// holds `typed`: with nothing typed, the first kMaxOfferedSkins; otherwise
// those whose name holds `typed`, letters of A to Z compared without case, at
// most kMaxOfferedSkins of them, in the offer's order. `leftOut` counts the
// names that would be shown but for that bound.
struct ShownEntries {
  std::vector<std::size_t> entries;
  std::size_t leftOut = 0;
};
ShownEntries EntriesToShow(const std::vector<std::string>& names, std::string_view typed);

// The list's first line, which cannot be picked: "In use: NAME", from the
// record's name as DisplayText shows it.
std::string InUseLine(std::string_view shownName);

// The list's last line when it leaves names out, which cannot be picked
// either: "... and 1234 more: type to narrow".
std::string LeftOutLine(std::size_t leftOut);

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
