// The start-up benchmark's probe of parampoll.exe (bench/windows_bench.sh): the application
// itself, run through RunPollApp as parampoll.exe's wWinMain runs it, with the benchmark's
// hook around it. A message posted to this thread before the start is the first one the
// dialog's loop takes (nothing takes messages before that loop): the dialog is up. The hook
// takes it out of the loop, reports (win_bench_hook.h) and ends the dialog without the tool's
// exit (no settings file).
#include "poll_app_win.h"
#include "win_bench_hook.h"

#include <cwchar>

namespace {

constexpr UINT kUpMessage = WM_APP;
HHOOK g_loopHook = nullptr;

// This thread's top-level dialog.
BOOL CALLBACK FindDialog(HWND hwnd, LPARAM found) {
  wchar_t name[8] = {};
  if (GetParent(hwnd) == nullptr && GetClassNameW(hwnd, name, 8) > 0 &&
      std::wcscmp(name, L"#32770") == 0) {
    *reinterpret_cast<HWND*>(found) = hwnd;
    return FALSE;
  }
  return TRUE;
}

// Each message a loop of this thread takes out of the queue.
LRESULT CALLBACK LoopMessage(int code, WPARAM wParam, LPARAM lParam) {
  auto* msg = reinterpret_cast<MSG*>(lParam);
  if (code == HC_ACTION && wParam == PM_REMOVE && msg->hwnd == nullptr &&
      msg->message == kUpMessage) {
    msg->message = WM_NULL;  // handled: the loop passes on nothing
    HWND dialog = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), &FindDialog, reinterpret_cast<LPARAM>(&dialog));
    if (dialog != nullptr) {  // else no report: the benchmark says the dialog never came
      ReportShown(dialog);
      EndDialog(dialog, IDCANCEL);
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*prev*/, PWSTR /*cmd_line*/, int /*show*/) {
  MSG msg;
  PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // this thread's queue
  PostMessageW(nullptr, kUpMessage, 0, 0);
  g_loopHook = SetWindowsHookExW(WH_GETMESSAGE, &LoopMessage, nullptr, GetCurrentThreadId());
  const int status = RunPollApp(instance);
  if (g_loopHook != nullptr) UnhookWindowsHookEx(g_loopHook);
  return status;
}
