#include "display_text.h"

#include <cstddef>
#include <optional>

namespace {

struct Decoded {
  char32_t character;
  std::size_t length;
};

// The UTF-8 character at the start of `text`, or nothing where the bytes are
// not one: a stray continuation byte, a sequence cut short, an overlong
// form, a surrogate or a value beyond U+10FFFF.
std::optional<Decoded> DecodeUtf8(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length;
  char32_t character, least;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, character = lead & 0x1Fu, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, character = lead & 0x0Fu, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, character = lead & 0x07u, least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    character = (character << 6) | (byte(i) & 0x3Fu);
  }
  if (character < least || character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF)) return std::nullopt;
  return Decoded{character, length};
}

bool IsControl(char32_t character) {
  return character < 0x20 || (character >= 0x7F && character <= 0x9F) || (character >= 0x202A && character <= 0x202E) ||
         (character >= 0x2066 && character <= 0x2069);
}

void AppendEscape(std::string& shown, const char* prefix, char32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  shown += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) shown += kHex[(value >> shift) & 0xF];
}

}  // namespace

std::string EscapeForDisplay(std::string_view text, DisplayCharset charset) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\\') {
      shown += "\\\\";
      ++i;
      continue;
    }
    const std::optional<Decoded> decoded =
        charset == DisplayCharset::kUtf8 || byte < 0x80 ? DecodeUtf8(text.substr(i)) : std::nullopt;
    if (!decoded || (decoded->length == 1 && IsControl(decoded->character))) {
      AppendEscape(shown, "\\x", byte, 2);
      ++i;
    } else if (IsControl(decoded->character)) {
      AppendEscape(shown, "\\u", decoded->character, 4);
      i += decoded->length;
    } else {
      shown += text.substr(i, decoded->length);
      i += decoded->length;
    }
  }
  return shown;
}

bool HoldsControlCharacter(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    if (const std::optional<Decoded> decoded = DecodeUtf8(name.substr(i))) {
      if (IsControl(decoded->character)) return true;
      i += decoded->length;
    } else {
      // A byte that is no part of a character: a control on a terminal
      // that reads it alone as ISO 8859 does.
      const auto byte = static_cast<unsigned char>(name[i]);
      if (byte >= 0x80 && byte <= 0x9F) return true;
      ++i;
    }
  }
  return false;
}
