// Prints what the program's prompt shows, read from its window as an
// accessibility tool would: the field's text and selection, the list's
// highlighted row and whether it is open, then each row of the list. One
// line each, in UTF-8:
//   field: TEXT
//   selection: START END
//   highlighted: ROW            (-1 for none)
//   open: 0 or 1
//   row N: TEXT                 (for each row, from 0)
// Exits with 1 when no prompt is shown.
#include <windows.h>

#include <string>

#include "text_windows.h"

namespace {

// The prompt's field, as the program's dialog template numbers it.
constexpr int kFieldId = 100;

void Print(const std::string& line) {
  const std::string text = line + "\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// The messages below carry their text across processes: the system copies
// it for WM_GETTEXT and CB_GETLBTEXT.
std::wstring RowText(HWND field, WPARAM row) {
  const LRESULT length = ::SendMessageW(field, CB_GETLBTEXTLEN, row, 0);
  if (length == CB_ERR) return std::wstring();
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const LRESULT got = ::SendMessageW(field, CB_GETLBTEXT, row, reinterpret_cast<LPARAM>(text.data()));
  text.resize(got == CB_ERR ? 0 : static_cast<size_t>(got));
  return text;
}

}  // namespace

int main() {
  HWND dialog = ::FindWindowW(nullptr, L"Ruxo skins change");
  HWND field = dialog != nullptr ? ::GetDlgItem(dialog, kFieldId) : nullptr;
  if (field == nullptr) return 1;
  // GetWindowTextW reads another process's window's caption, not the field.
  std::wstring text(static_cast<size_t>(::SendMessageW(field, WM_GETTEXTLENGTH, 0, 0)) + 1, L'\0');
  text.resize(static_cast<size_t>(
      ::SendMessageW(field, WM_GETTEXT, static_cast<WPARAM>(text.size()), reinterpret_cast<LPARAM>(text.data()))));
  Print("field: " + Utf8FromWide(text));
  const LRESULT selection = ::SendMessageW(field, CB_GETEDITSEL, 0, 0);
  Print("selection: " + std::to_string(LOWORD(selection)) + " " + std::to_string(HIWORD(selection)));
  Print("highlighted: " + std::to_string(static_cast<int>(::SendMessageW(field, CB_GETCURSEL, 0, 0))));
  Print("open: " + std::to_string(::SendMessageW(field, CB_GETDROPPEDSTATE, 0, 0) != 0 ? 1 : 0));
  const LRESULT rows = ::SendMessageW(field, CB_GETCOUNT, 0, 0);
  for (LRESULT row = 0; row < rows; ++row) Print("row " + std::to_string(row) + ": " + Utf8FromWide(RowText(field, static_cast<WPARAM>(row))));
  return 0;
}
