// The output's charset on Windows: the console takes the text as UTF-16,
// a file or a pipe gets its UTF-8 bytes, a message box UTF-16.

#include "display_text.h"

DisplayCharset OutputCharset() { return DisplayCharset::kUtf8; }
