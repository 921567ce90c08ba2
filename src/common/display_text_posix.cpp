// The output's charset on POSIX: the codeset of the environment's locale.
// The process's own locale is left as it was.

#include <langinfo.h>
#include <locale.h>

#include <cstring>
#include <string>

#include "display_text.h"

DisplayCharset OutputCharset() {
  static const DisplayCharset charset = [] {
    // newlocale would leave the process's locale alone, but leaks its search
    // path when LOCPATH is set. Without a locale the environment names
    // (unset, or one not installed) the terminal's codeset is unknown, and
    // every byte from 0x80 up is escaped.
    const std::string before = ::setlocale(LC_CTYPE, nullptr);
    const bool utf8 = ::setlocale(LC_CTYPE, "") != nullptr && std::strcmp(::nl_langinfo(CODESET), "UTF-8") == 0;
    // Back to the locale of a moment ago, which cannot be refused.
    static_cast<void>(::setlocale(LC_CTYPE, before.c_str()));
    return utf8 ? DisplayCharset::kUtf8 : DisplayCharset::kEightBit;
  }();
  return charset;
}
