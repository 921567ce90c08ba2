// The output's charset on POSIX: the codeset of the environment's locale.
// The process's own locale is left as it is.

#include <langinfo.h>
#include <locale.h>

#include <cstring>

#include "display_text.h"

DisplayCharset OutputCharset() {
  static const DisplayCharset charset = [] {
    // Without a locale the environment names (unset, or one not installed)
    // the terminal's codeset is unknown: every byte from 0x80 up is escaped.
    locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) return DisplayCharset::kEightBit;
    const bool utf8 = std::strcmp(::nl_langinfo_l(CODESET, locale), "UTF-8") == 0;
    ::freelocale(locale);
    return utf8 ? DisplayCharset::kUtf8 : DisplayCharset::kEightBit;
  }();
  return charset;
}
