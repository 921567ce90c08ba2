// The dialogs on Windows: a dialog box built from an in-memory template and
// the system's message box. Where no desktop can show them (a service, Wine
// without a display) the prompt fails the switch and the notice goes to
// standard error in its terminal form.

#include <windows.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dialogs.h"
#include "display_text.h"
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

// The prompt's own messages, posted to it: the list is filled once the
// window is on the screen, and the field is put right after the combo box
// has finished with a click, a key or a drop that would have changed it.
constexpr UINT kFillListMessage = WM_APP;
constexpr UINT kPutFieldBackMessage = WM_APP + 1;
constexpr UINT kDroppedMessage = WM_APP + 2;

// The item data of a row that is no skin: the in-use line and the line that
// counts what the list leaves out. A skin's row holds its index in the offer.
constexpr LPARAM kNoEntry = -1;

// What the field holds, its selection, and the highlighted row of the list.
struct FieldState {
  std::wstring text;
  DWORD start = 0;
  DWORD end = 0;
  int row = -1;
};

// What the prompt offers, how its list stands and, once accepted, the text
// of its field.
struct Prompt {
  explicit Prompt(const ReadSkinOffer& readOffer) : read(readOffer) {}
  const ReadSkinOffer& read;
  SkinOffer offer;
  bool offerRead = false;
  bool fillPosted = false;
  // What the player typed last, in UTF-8: the list holds the entries that
  // hold it. Nothing is typed until the field's text is edited.
  std::string typed;
  // The field as the player last left it on a skin's row or by typing; a
  // click on a row that is no skin puts it back.
  FieldState kept;
  // What kPutFieldBackMessage puts in the field.
  FieldState pending;
  // The field as it was when the list began to drop.
  FieldState beforeDrop;
  // How high the open list was when it dropped, the most it grows to.
  int openHeight = 0;
  std::wstring text;
};

// NOLINTNEXTLINE(performance-no-int-to-ptr): the prompt, kept as the window's LONG_PTR
Prompt& PromptOf(HWND dialog) { return *reinterpret_cast<Prompt*>(::GetWindowLongPtrW(dialog, DWLP_USER)); }

// The combo box's dropped list. Rows are added and removed on it directly:
// the combo box's own CB_RESETCONTENT also empties the field.
HWND ListOf(HWND field) {
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  return ::GetComboBoxInfo(field, &info) ? info.hwndList : nullptr;
}

std::wstring WindowText(HWND window) {
  std::wstring text(static_cast<size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::wstring RowText(HWND list, int row) {
  const LRESULT length = ::SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(row), 0);
  if (length == LB_ERR) return std::wstring();
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const LRESULT got = ::SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(text.data()));
  text.resize(got == LB_ERR ? 0 : static_cast<size_t>(got));
  return text;
}

bool IsSkinRow(HWND list, int row) {
  return row >= 0 && ::SendMessageW(list, LB_GETITEMDATA, static_cast<WPARAM>(row), 0) != kNoEntry;
}

// A skin's row as the field takes it: its name, all selected.
FieldState SkinRowState(HWND list, int row) { return {RowText(list, row), 0, static_cast<DWORD>(-1), row}; }

FieldState ReadField(HWND field, HWND list) {
  FieldState state;
  state.text = WindowText(field);
  ::SendMessageW(field, CB_GETEDITSEL, reinterpret_cast<WPARAM>(&state.start), reinterpret_cast<LPARAM>(&state.end));
  state.row = static_cast<int>(::SendMessageW(list, LB_GETCURSEL, 0, 0));
  return state;
}

// Highlights the row by the list itself: CB_SETCURSEL would also write the
// row into the field.
void Highlight(HWND list, int row) {
  ::SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(row), 0);
  if (row < 0) ::SendMessageW(list, LB_SETTOPINDEX, 0, 0);
}

void PutField(HWND field, HWND list, const FieldState& state) {
  Highlight(list, state.row);
  if (WindowText(field) != state.text) ::SetWindowTextW(field, state.text.c_str());
  ::SendMessageW(field, CB_SETEDITSEL, 0, MAKELPARAM(LOWORD(state.start), LOWORD(state.end)));
}

// The row the open list highlights for the field's text, as the combo box
// does for its own rows: a skin of that very name, else the first whose
// name begins with it (case aside); -1 for none.
int RowForText(HWND list, const std::wstring& text) {
  if (text.empty()) return -1;
  const int rows = static_cast<int>(::SendMessageW(list, LB_GETCOUNT, 0, 0));
  int first = -1;
  for (int row = 0; row < rows; ++row) {
    if (!IsSkinRow(list, row)) continue;
    const std::wstring name = RowText(list, row);
    if (name.size() < text.size()) continue;
    if (::CompareStringOrdinal(name.data(), static_cast<int>(text.size()), text.data(), static_cast<int>(text.size()),
                               TRUE) != CSTR_EQUAL)
      continue;
    if (name.size() == text.size()) return row;
    if (first < 0) first = row;
  }
  return first;
}

// The row of the offer's first name, "default"; -1 when it is not shown.
int DefaultRow(HWND list) {
  const int rows = static_cast<int>(::SendMessageW(list, LB_GETCOUNT, 0, 0));
  for (int row = 0; row < rows; ++row)
    if (::SendMessageW(list, LB_GETITEMDATA, static_cast<WPARAM>(row), 0) == 0) return row;
  return -1;
}

// Fills the list with what it shows for the typed text: the in-use line,
// the entries, and the line that counts the rest. The field is untouched.
void FillList(HWND list, const Prompt& prompt) {
  const std::vector<std::string>& names = prompt.offer.names;
  const ShownEntries shown = EntriesToShow(names, prompt.typed);
  ::SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  ::SendMessageW(list, LB_RESETCONTENT, 0, 0);
  ::SendMessageW(list, LB_INITSTORAGE, shown.entries.size() + 2, 0);
  auto add = [list](const std::wstring& text, LPARAM data) {
    const LRESULT row = ::SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    if (row >= 0) ::SendMessageW(list, LB_SETITEMDATA, static_cast<WPARAM>(row), data);
  };
  if (!prompt.offer.inUse.empty())
    if (std::optional<std::wstring> line = WideFromUtf8(InUseLine(DisplayText(prompt.offer.inUse)))) add(*line, kNoEntry);
  for (std::size_t entry : shown.entries)
    if (std::optional<std::wstring> wide = WideFromUtf8(names[entry])) add(*wide, static_cast<LPARAM>(entry));
  if (shown.leftOut > 0)
    if (std::optional<std::wstring> line = WideFromUtf8(LeftOutLine(shown.leftOut))) add(*line, kNoEntry);
  ::SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(list, nullptr, TRUE);
}

// An open list keeps fitting its rows as they change, up to the height it
// dropped with or the combo box's own, and keeps its side of the field.
void FitOpenList(HWND field, HWND list, const Prompt& prompt) {
  if (!::SendMessageW(field, CB_GETDROPPEDSTATE, 0, 0)) return;
  RECT combo, outer, inner, dropped;
  if (!::GetWindowRect(field, &combo) || !::GetWindowRect(list, &outer) || !::GetClientRect(list, &inner)) return;
  ::SendMessageW(field, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
  const int most = std::max(prompt.openHeight, static_cast<int>(dropped.bottom - dropped.top));
  const int frame = static_cast<int>((outer.bottom - outer.top) - (inner.bottom - inner.top));
  const int rows = std::max(1, static_cast<int>(::SendMessageW(list, LB_GETCOUNT, 0, 0)));
  const int rowHeight = static_cast<int>(::SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
  if (rowHeight <= 0) return;
  const int height = std::min(most, rows * rowHeight + frame);
  const int top = outer.top < combo.top ? static_cast<int>(combo.top) - height : static_cast<int>(outer.top);
  ::SetWindowPos(list, nullptr, outer.left, top, outer.right - outer.left, height, SWP_NOACTIVATE | SWP_NOZORDER);
}

bool ArrowOrPageKeyDown() {
  for (int key : {VK_UP, VK_DOWN, VK_PRIOR, VK_NEXT, VK_HOME, VK_END})
    if (::GetKeyState(key) < 0) return true;
  return false;
}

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

// The list is read once the prompt is painted on the screen, so that no
// folder keeps the window from appearing; keys pressed meanwhile wait in the
// queue and are handled as ever, after it.
void FillOnceShown(HWND dialog, Prompt& prompt) {
  ::RedrawWindow(dialog, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  // Wine hands what was painted to the X server when the thread next waits
  // for messages; a wait that ends at once does.
  ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT);
  prompt.offer = prompt.read();
  prompt.offerRead = true;
  HWND field = ::GetDlgItem(dialog, kFieldId);
  HWND list = ListOf(field);
  FieldState now = ReadField(field, list);
  FillList(list, prompt);
  // Until something is typed the field holds "default", and the arrow keys
  // move on from its row.
  if (prompt.typed.empty() && now.text == WideFromUtf8(kPromptDefault).value_or(std::wstring()))
    now.row = DefaultRow(list);
  else
    now.row = ::SendMessageW(field, CB_GETDROPPEDSTATE, 0, 0) ? RowForText(list, now.text) : -1;
  Highlight(list, now.row);
  FitOpenList(field, list, prompt);
  prompt.kept = now;
}

// The player typed: the list narrows to the entries that hold the text, and
// the open list highlights the row the text begins, as the combo box does.
void NarrowToTyped(HWND field, Prompt& prompt) {
  HWND list = ListOf(field);
  FieldState now = ReadField(field, list);
  prompt.typed = Utf8FromWide(now.text);
  if (prompt.offerRead) FillList(list, prompt);
  const bool open = ::SendMessageW(field, CB_GETDROPPEDSTATE, 0, 0) != 0;
  now.row = open ? RowForText(list, now.text) : -1;
  Highlight(list, now.row);
  FitOpenList(field, list, prompt);
  prompt.kept = now;
}

// A row that is no skin was highlighted: an arrow or page key moves on to
// the nearest skin's row beyond it, a click or the wheel leaves the field as
// it was. The combo box writes the row into the field after this
// notification, so the field is put right after it.
void LeaveRowThatIsNoSkin(HWND dialog, HWND field, int row) {
  Prompt& prompt = PromptOf(dialog);
  HWND list = ListOf(field);
  FieldState target = prompt.kept;
  if (ArrowOrPageKeyDown()) {
    const int rows = static_cast<int>(::SendMessageW(list, LB_GETCOUNT, 0, 0));
    const int step = row == 0 ? 1 : -1;
    for (int next = row + step; next >= 0 && next < rows; next += step)
      if (IsSkinRow(list, next)) {
        target = SkinRowState(list, next);
        break;
      }
  }
  if (!IsSkinRow(list, target.row)) target.row = -1;
  prompt.pending = target;
  Highlight(list, target.row);
  ::PostMessageW(dialog, kPutFieldBackMessage, 0, 0);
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
      ::SendMessageW(field, CB_LIMITTEXT, kMaxSkinNameCharacters, 0);
      const std::wstring initial = WideFromUtf8(kPromptDefault).value_or(std::wstring());
      ::SetWindowTextW(field, initial.c_str());
      ::SendMessageW(field, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
      ::SetForegroundWindow(dialog);
      ::SetFocus(field);
      return FALSE;  // the focus is set; the system must not move it
    }
    case WM_SHOWWINDOW: {
      Prompt& prompt = PromptOf(dialog);
      if (wParam && !prompt.fillPosted) {
        prompt.fillPosted = true;
        ::PostMessageW(dialog, kFillListMessage, 0, 0);
      }
      break;
    }
    case kFillListMessage:
      FillOnceShown(dialog, PromptOf(dialog));
      return TRUE;
    case kPutFieldBackMessage: {
      Prompt& prompt = PromptOf(dialog);
      HWND field = ::GetDlgItem(dialog, kFieldId);
      PutField(field, ListOf(field), prompt.pending);
      prompt.kept = prompt.pending;
      return TRUE;
    }
    case kDroppedMessage: {
      // Dropping the list writes the first row that the text begins into
      // the field; the text stays what the player left there.
      Prompt& prompt = PromptOf(dialog);
      HWND field = ::GetDlgItem(dialog, kFieldId);
      HWND list = ListOf(field);
      RECT outer;
      if (::GetWindowRect(list, &outer)) prompt.openHeight = static_cast<int>(outer.bottom - outer.top);
      FieldState state = prompt.beforeDrop;
      state.row = !prompt.typed.empty() || state.row < 0 ? RowForText(list, state.text) : state.row;
      if (!::SendMessageW(field, CB_GETDROPPEDSTATE, 0, 0)) return TRUE;
      PutField(field, list, state);
      prompt.kept = state;
      return TRUE;
    }
    case WM_COMMAND: {
      if (LOWORD(wParam) == kFieldId) {
        HWND field = reinterpret_cast<HWND>(lParam);  // NOLINT(performance-no-int-to-ptr): the message's window
        HWND list = ListOf(field);
        Prompt& prompt = PromptOf(dialog);
        switch (HIWORD(wParam)) {
          case CBN_EDITCHANGE:
            NarrowToTyped(field, prompt);
            return TRUE;
          case CBN_DROPDOWN:
            prompt.beforeDrop = ReadField(field, list);
            ::PostMessageW(dialog, kDroppedMessage, 0, 0);
            return TRUE;
          case CBN_SELCHANGE: {
            const int row = static_cast<int>(::SendMessageW(list, LB_GETCURSEL, 0, 0));
            if (IsSkinRow(list, row))
              prompt.kept = SkinRowState(list, row);
            else if (row >= 0)
              LeaveRowThatIsNoSkin(dialog, field, row);
            return TRUE;
          }
          case CBN_SELENDOK: {
            // Enter in the open list accepts the skin's row it highlights,
            // also one that type-ahead highlighted without putting it in
            // the field (as Wine's list does): the field takes it, as a
            // click would give it.
            const int row = static_cast<int>(::SendMessageW(list, LB_GETCURSEL, 0, 0));
            if (IsSkinRow(list, row)) {
              const FieldState picked = SkinRowState(list, row);
              PutField(field, list, picked);
              prompt.kept = picked;
            }
            return TRUE;
          }
          default:
            break;
        }
      }
      if (LOWORD(wParam) == IDOK) {
        PromptOf(dialog).text = WindowText(::GetDlgItem(dialog, kFieldId));
        ::EndDialog(dialog, IDOK);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        ::EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      break;
    }
  }
  return FALSE;
}

LRESULT CALLBACK GiveActivatedWindowTheIcon(int code, WPARAM wParam, LPARAM lParam) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the hook's window, as Windows hands it over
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
  Prompt prompt(readOffer);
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
