// The dialogs on Windows: a dialog box built from an in-memory template and
// the system's message box. Where no desktop can show them (a service, Wine
// without a display) the prompt fails the switch and the notice goes to
// standard error in its terminal form.

#include <windows.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dialogs.h"
#include "skin_names.h"
#include "text_windows.h"

namespace {

constexpr WORD kFieldId = 100;
// The program's icon in its resources (ruxo-skins.rc.in).
constexpr WORD kIconResource = 1;
constexpr WORD kButtonClass = 0x0080;
constexpr WORD kStaticClass = 0x0082;
constexpr WORD kComboBoxClass = 0x0085;

// A DLGTEMPLATE and its items are laid out in WORDs, as DialogBoxIndirect
// reads them.
using DialogTemplate = std::vector<WORD>;

void AddDword(DialogTemplate& dialog, DWORD value) {
  dialog.push_back(LOWORD(value));
  dialog.push_back(HIWORD(value));
}

void AddText(DialogTemplate& dialog, std::string_view text) {
  for (wchar_t c : WideFromUtf8(text).value_or(std::wstring())) dialog.push_back(static_cast<WORD>(c));
  dialog.push_back(0);
}

void AddBox(DialogTemplate& dialog, short x, short y, short cx, short cy) {
  for (short value : {x, y, cx, cy}) dialog.push_back(static_cast<WORD>(value));
}

void AddItem(DialogTemplate& dialog, DWORD style, short x, short y, short cx, short cy, WORD id, WORD windowClass,
             std::string_view text) {
  if (dialog.size() % 2 != 0) dialog.push_back(0);  // each item starts on a DWORD boundary
  AddDword(dialog, style | WS_CHILD | WS_VISIBLE);
  AddDword(dialog, 0);
  AddBox(dialog, x, y, cx, cy);
  dialog.push_back(id);
  dialog.push_back(0xFFFF);
  dialog.push_back(windowClass);
  AddText(dialog, text);
  dialog.push_back(0);  // no creation data
}

// The field's width in dialog units (an average character is 4 wide), fixed
// here and never taken from the entries; its dropped list is as wide. It
// holds the label's width and at least kPromptFieldCharacters beside the
// arrow, which takes about 12.
constexpr short kFieldWidth = 206;
static_assert(kFieldWidth >= 4 * kPromptFieldCharacters + 12);

// Sizes in dialog units: a label over the field, the two buttons under it on
// the right.
DialogTemplate PromptTemplate() {
  DialogTemplate dialog;
  AddDword(dialog, DS_CENTER | DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU);
  AddDword(dialog, 0);
  dialog.push_back(4);  // items
  AddBox(dialog, 0, 0, 220, 62);
  dialog.push_back(0);  // no menu
  dialog.push_back(0);  // the standard dialog class
  AddText(dialog, kPromptCaption);
  dialog.push_back(8);
  AddText(dialog, "MS Shell Dlg");
  AddItem(dialog, SS_LEFT, 7, 7, kFieldWidth, 9, 0xFFFF, kStaticClass, kPromptLabel);
  // Without CBS_AUTOHSCROLL the field would stop taking text at its right
  // edge. A combo box's height is that of its field and its dropped list.
  AddItem(dialog, CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP, 7, 19, kFieldWidth, 120, kFieldId,
          kComboBoxClass, "");
  AddItem(dialog, BS_DEFPUSHBUTTON | WS_TABSTOP, 109, 41, 50, 14, IDOK, kButtonClass, kOkButton);
  AddItem(dialog, BS_PUSHBUTTON | WS_TABSTOP, 163, 41, 50, 14, IDCANCEL, kButtonClass, kCancelButton);
  return dialog;
}

// What the prompt offers and, once accepted, the text of its field.
struct Prompt {
  const ReadSkinOffer& read;
  SkinOffer offer;
  std::wstring text;
};

// The title bar and the taskbar show the icon a window is given; a dialog
// has none of its own. The system keeps a shared icon loaded.
void SetProgramIcon(HWND dialog) {
  HINSTANCE program = ::GetModuleHandleW(nullptr);
  for (auto [which, metric] : {std::pair<WPARAM, int>{ICON_SMALL, SM_CXSMICON}, std::pair<WPARAM, int>{ICON_BIG, SM_CXICON}}) {
    const int size = ::GetSystemMetrics(metric);
    HANDLE icon = ::LoadImageW(program, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, size, size, LR_SHARED);
    if (icon != nullptr) ::SendMessageW(dialog, WM_SETICON, which, reinterpret_cast<LPARAM>(icon));
  }
}

// Escape, Alt+F4 and the close box all arrive as IDCANCEL from the system's
// dialog handling; Alt with a button's underlined letter presses it, and no
// Alt combination reaches the field as text.
INT_PTR CALLBACK PromptProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      ::SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      SetProgramIcon(dialog);
      HWND field = ::GetDlgItem(dialog, kFieldId);
      Prompt& prompt = *reinterpret_cast<Prompt*>(lParam);
      prompt.offer = prompt.read();
      const std::vector<std::string>& names = prompt.offer.names;
      for (std::size_t entry : EntriesToShow(names, {}).entries)
        if (std::optional<std::wstring> wide = WideFromUtf8(names[entry]))
          ::SendMessageW(field, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide->c_str()));
      ::SendMessageW(field, CB_LIMITTEXT, kMaxSkinNameCharacters, 0);
      const std::wstring initial = WideFromUtf8(kPromptDefault).value_or(std::wstring());
      ::SetWindowTextW(field, initial.c_str());
      // The arrow keys move on from the listed "default", not from the top.
      if (!names.empty() && names.front() == kPromptDefault) ::SendMessageW(field, CB_SETCURSEL, 0, 0);
      ::SendMessageW(field, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
      ::SetForegroundWindow(dialog);
      ::SetFocus(field);
      return FALSE;  // the focus is set; the system must not move it
    }
    case WM_COMMAND:
      // Enter in the open list accepts the entry it highlights, also one
      // that type-ahead highlighted without putting it in the field (as
      // Wine's list does): the field takes it, as a click would give it.
      if (LOWORD(wParam) == kFieldId && HIWORD(wParam) == CBN_SELENDOK) {
        HWND field = reinterpret_cast<HWND>(lParam);
        const LRESULT entry = ::SendMessageW(field, CB_GETCURSEL, 0, 0);
        const LRESULT length = entry == CB_ERR ? CB_ERR : ::SendMessageW(field, CB_GETLBTEXTLEN, static_cast<WPARAM>(entry), 0);
        if (length != CB_ERR) {
          std::wstring text(static_cast<size_t>(length) + 1, L'\0');
          text.resize(static_cast<size_t>(
              ::SendMessageW(field, CB_GETLBTEXT, static_cast<WPARAM>(entry), reinterpret_cast<LPARAM>(text.data()))));
          ::SetWindowTextW(field, text.c_str());
          ::SendMessageW(field, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
        }
        return TRUE;
      }
      if (LOWORD(wParam) == IDOK) {
        std::wstring* text = &reinterpret_cast<Prompt*>(::GetWindowLongPtrW(dialog, DWLP_USER))->text;
        HWND field = ::GetDlgItem(dialog, kFieldId);
        text->assign(static_cast<size_t>(::GetWindowTextLengthW(field)) + 1, L'\0');
        text->resize(static_cast<size_t>(::GetWindowTextW(field, text->data(), static_cast<int>(text->size()))));
        ::EndDialog(dialog, IDOK);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        ::EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

LRESULT CALLBACK GiveActivatedWindowTheIcon(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE) SetProgramIcon(reinterpret_cast<HWND>(wParam));
  return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

// The file the process runs; the name the player gave it is the notice's title.
std::string ExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return "ruxo-skins.exe";
    if (length < path.size()) {
      path.resize(length);
      return Utf8FromWide(path);
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

std::optional<std::string> AskSkinName(const ReadSkinOffer& readOffer) {
  DialogTemplate dialog = PromptTemplate();
  Prompt prompt{readOffer, {}, std::wstring()};
  INT_PTR result = ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr),
                                             reinterpret_cast<const DLGTEMPLATE*>(dialog.data()), nullptr,
                                             PromptProcedure, reinterpret_cast<LPARAM>(&prompt));
  if (result == IDOK) return Utf8FromWide(prompt.text);
  if (result == IDCANCEL) return std::string(kPromptDefault);
  throw std::runtime_error("DialogBoxIndirectParamW: " + SystemMessage(::GetLastError()));
}

void ShowSwitchFailure() {
  const std::string title = ProgramTitle(ExecutablePath());
  // MessageBoxW gives 0 (Wine: -1) at once where there is no desktop.
  const std::wstring text = WideFromUtf8(kFailureText).value_or(std::wstring());
  const std::wstring caption = WideFromUtf8(title).value_or(std::wstring());
  // The message box takes no icon for its title bar (an MB_USERICON one goes
  // in its body): the program's is set as the box's window is activated,
  // the one window this thread activates while the hook is in.
  HHOOK hook = ::SetWindowsHookExW(WH_CBT, GiveActivatedWindowTheIcon, nullptr, ::GetCurrentThreadId());
  const int pressed = ::MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_SETFOREGROUND);
  if (hook != nullptr) ::UnhookWindowsHookEx(hook);
  if (pressed <= 0) ShowSwitchFailureOnTerminal(title);
}
