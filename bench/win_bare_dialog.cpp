// The yardstick of the Windows start-up benchmark: the tool's main dialog template
// (IDD_POLL_DIALOG from win/parampoll.rc) shown by DialogBoxParamW with an empty dialog
// procedure, and the same report as the tool's probe build once it is up.
// resource.h first: <windows.h> makes IDOK and IDCANCEL macros of the same values.
#include "resource.h"
// clang-format off
#include <windows.h>
// clang-format on

#include "win_bench_hook.h"

namespace {

INT_PTR CALLBACK BareProc(HWND hwnd, UINT msg, WPARAM /*wParam*/, LPARAM /*lParam*/) {
  switch (msg) {
    case WM_INITDIALOG:
      PostMessageW(hwnd, WM_APP, 0, 0);
      return TRUE;
    case WM_APP:
      ReportShown(hwnd);
      EndDialog(hwnd, IDCANCEL);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*prev*/, PWSTR /*cmd_line*/, int /*show*/) {
  DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_POLL_DIALOG), nullptr, &BareProc, 0);
  return 0;
}
