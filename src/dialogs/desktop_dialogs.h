// The desktop dialogs' module (qt_dialogs.cpp), loaded with dlopen only when a
// dialog must be shown, so that a run that shows nothing maps no GUI library.
// The executable and the module each carry their own C++ runtime, so only C
// types cross: no exceptions, no std::string, no allocation freed on the
// other side.
#pragma once

#include <stddef.h>

// The module's file name, in a folder named relative to the executable.
#define RUXO_DESKTOP_MODULE "ruxo-skins-qt.so"

// What a dialog of the module did.
enum RuxoDesktopResult {
  kRuxoDesktopOk = 0,           // shown and accepted (the notice: shown and closed)
  kRuxoDesktopCancelled = 1,    // shown and cancelled: Cancel, Escape or the window closed
  kRuxoDesktopUnavailable = 2,  // not shown: no display that can be used; nothing was shown
};

// The module's entries, looked up with dlsym by these names.
#define RUXO_DESKTOP_INTERFACE_VERSION_ENTRY "RuxoDesktopInterfaceVersion"
#define RUXO_DESKTOP_ASK_SKIN_NAME "RuxoDesktopAskSkinName"
#define RUXO_DESKTOP_SHOW_SWITCH_FAILURE "RuxoDesktopShowSwitchFailure"

// The version of the entries below; whoever changes what one of them takes
// or returns raises it. The program uses no module of another version (the
// modules before this entry existed count as version 1), since a dialog
// package of another release may lie beside it.
#define RUXO_DESKTOP_INTERFACE_VERSION 3

extern "C" {

// RUXO_DESKTOP_INTERFACE_VERSION as the module was built. Never raises.
__attribute__((visibility("default"))) int RuxoDesktopInterfaceVersion(void);

// The executable's reader of what the prompt offers (SkinOffer): sets
// `*names` to `*count` terminated names in the file system's encoding,
// "default" first, and `*inUse` to the record's name, terminated, "" for
// none. All of it stays valid until RuxoDesktopAskSkinName returns.
typedef void (*RuxoReadSkinOffer)(void* context, const char* const** names, size_t* count, const char** inUse);

// Shows the skin-name prompt and, once its window is on the screen, calls
// `read` with `context`, once, for the names to offer; then waits for the
// prompt. On kRuxoDesktopOk, sets `*picked` to the index of the entry of
// those names the player picked and accepted as it stands: that entry is the
// answer, two entries that look alike as well. Otherwise sets `*picked` to
// (size_t)-1 and stores the accepted text, as typed, in the file system's
// encoding in `buffer` (not terminated), at most `capacity` bytes of it, and
// its whole length in `*length`; the text may be empty. Never raises, never
// aborts.
__attribute__((visibility("default"))) int RuxoDesktopAskSkinName(RuxoReadSkinOffer read, void* context, char* buffer,
                                                                   size_t capacity, size_t* length, size_t* picked);

// Shows the failure notice with `title` (UTF-8) as its caption and waits until
// it is closed. kRuxoDesktopOk once it was shown, kRuxoDesktopUnavailable when
// it could not be. Never raises, never aborts.
__attribute__((visibility("default"))) int RuxoDesktopShowSwitchFailure(const char* title);

}  // extern "C"
