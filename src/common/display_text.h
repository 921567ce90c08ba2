// How a name is shown to the player: every name the program prints goes
// through DisplayText, so that no name can move a terminal's cursor, change
// its colours or title, or turn the text around it. Only for display: no
// name that is recorded or used changes.
#pragma once

#include <string>
#include <string_view>

// How the place the program prints to reads bytes beyond ASCII.
enum class DisplayCharset {
  kUtf8,      // UTF-8: a valid character is one character
  kEightBit,  // any other codeset: each byte is a character, 0x80 to 0x9F controls
};

// `text` with what a terminal would act on, or could mistake, written as
// escapes: a backslash as "\\", C0 controls, DEL and (under kEightBit) every
// byte from 0x80 up as "\x1b"; under kUtf8 a byte that is not part of valid
// UTF-8 as "\xe9", and C1 controls (U+0080 to U+009F) and the bidirectional
// controls as "\u0085", "\u202e". Any other valid UTF-8 character is kept as
// it is. Two different texts never look alike.
std::string EscapeForDisplay(std::string_view text, DisplayCharset charset);

// True when `name` holds a control character by one rule whatever the
// locale: C0, DEL, a byte 0x80 to 0x9F outside a valid UTF-8 sequence,
// U+0080 to U+009F, or a bidirectional control (U+202A to U+202E, U+2066 to
// U+2069). The lists of skins leave such names out.
bool HoldsControlCharacter(std::string_view name);

// The charset of the program's output: on POSIX the codeset of the locale
// the environment sets (LC_ALL, LC_CTYPE, LANG), read at the first call;
// UTF-8 on Windows, whose console takes UTF-16 and whose files and pipes
// get UTF-8.
DisplayCharset OutputCharset();

// `text` as EscapeForDisplay writes it for OutputCharset().
inline std::string DisplayText(std::string_view text) { return EscapeForDisplay(text, OutputCharset()); }
