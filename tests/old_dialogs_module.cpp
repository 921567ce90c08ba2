// A dialog module as the first release built it: its two entries, and no
// interface version. Its prompt answers "night" at once, so a program that
// used it anyway would switch.
#include <stddef.h>
#include <string.h>

extern "C" {

__attribute__((visibility("default"))) int RuxoDesktopAskSkinName(const char* const*, size_t, char* buffer,
                                                                   size_t capacity, size_t* length) {
  static const char kAnswer[] = "night";
  *length = sizeof kAnswer - 1;
  memcpy(buffer, kAnswer, capacity < *length ? capacity : *length);
  return 0;
}

__attribute__((visibility("default"))) int RuxoDesktopShowSwitchFailure(const char*) { return 0; }

}  // extern "C"
