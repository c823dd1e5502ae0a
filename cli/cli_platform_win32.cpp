// The headless poller on Windows: the console's control events, a waitable event for the
// wait between ticks, UTF-8 output and the console's code pages put back at the end, the
// performance counter and the local time with its offset from UTC.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "cli_output.h"
#include "cli_platform.h"
#include "clock.h"
#include "serial_line.h"

namespace {

// The console's code pages as the process found them (CConsoleCodePages); 0: none to put
// back (no console, or put back already).
volatile LONG g_savedInputCp = 0;
volatile LONG g_savedOutputCp = 0;

// Puts the saved code pages back, once; from the main thread or a control handler's.
void RestoreCodePages() {
  const UINT output = static_cast<UINT>(InterlockedExchange(&g_savedOutputCp, 0));
  const UINT input = static_cast<UINT>(InterlockedExchange(&g_savedInputCp, 0));
  if (output != 0) SetConsoleOutputCP(output);
  if (input != 0) SetConsoleCP(input);
}

// Registered first, so called last: an event no later handler took ends the process (the
// system's own handler), and the code pages go back before it does.
BOOL WINAPI RestoreCodePagesOnControl(DWORD /*event*/) {
  RestoreCodePages();
  return FALSE;
}

// What the control handler (on a thread of its own) reaches: the stop flag, the loop's
// wake-up event, the line, and the event that tells the run has ended.
volatile LONG g_stop = 0;
HANDLE g_wake = nullptr;
HANDLE g_runEnded = nullptr;
ISerialLine* volatile g_line = nullptr;

// The system ends the process once the handler of these returns (or after some seconds):
// the handler waits for the run to write out its lines and end.
constexpr DWORD kCloseWaitMs = 4500;

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  InterlockedExchange(&g_stop, 1);
  // An exchange under way stops waiting for its reply.
  if (ISerialLine* line = g_line) line->Interrupt();
  if (g_wake != nullptr) SetEvent(g_wake);
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
    if (g_runEnded != nullptr) WaitForSingleObject(g_runEnded, kCloseWaitMs);
    // The system ends the process once this returns, without main's return.
    RestoreCodePages();
  }
  return TRUE;
}

std::wstring WideFromUtf8(std::string_view text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// A write to a pipe failed because its reader has gone: Windows says ERROR_NO_DATA (the pipe
// is being closed) or ERROR_BROKEN_PIPE; wine, when the pipe is one of the host's (a pipe into
// head), ERROR_PIPE_NOT_CONNECTED.
bool ReaderGone(DWORD error) {
  return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED;
}

}  // namespace

struct CStopSignals::Impl {};

CStopSignals::CStopSignals(ISerialLine* line) {
  InterlockedExchange(&g_stop, 0);
  g_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // auto-reset: one wake-up per stop
  g_runEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_line = line;
  SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
}

CStopSignals::~CStopSignals() {
  if (g_runEnded != nullptr) SetEvent(g_runEnded);  // a closing console may end us now
  SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
  g_line = nullptr;
  // The handles stay: a handler still running may touch them until the process ends.
}

bool CStopSignals::Requested() const {
  return InterlockedCompareExchange(&g_stop, 0, 0) != 0;
}

void CStopSignals::WaitUntil(int64_t due_ns) const {
  const int64_t left = due_ns - MonotonicNs();
  if (left <= 0 || Requested()) return;
  // Rounded up: a wake-up before the tick is due would only wait again.
  const int64_t ms = (left + 999999) / 1000000;
  if (g_wake == nullptr) {
    Sleep(static_cast<DWORD>(ms));
    return;
  }
  WaitForSingleObject(g_wake, static_cast<DWORD>(ms));
}

void CStopSignals::Wake() const {
  if (g_wake != nullptr) SetEvent(g_wake);
}

CConsoleCodePages::CConsoleCodePages() {
  // 0 without a console: nothing is changed then, nor put back.
  InterlockedExchange(&g_savedInputCp, static_cast<LONG>(GetConsoleCP()));
  InterlockedExchange(&g_savedOutputCp, static_cast<LONG>(GetConsoleOutputCP()));
  SetConsoleCtrlHandler(&RestoreCodePagesOnControl, TRUE);
  static const bool at_exit = std::atexit(&RestoreCodePages) == 0;  // exit() skips main's end
  (void)at_exit;
}

CConsoleCodePages::~CConsoleCodePages() {
  RestoreCodePages();
  SetConsoleCtrlHandler(&RestoreCodePagesOnControl, FALSE);
}

std::string PrepareTerminalCodeset() {
  // Texts go out as UTF-8: to a console it shows them (WriteAll writes the console in
  // UTF-16), to a file or a pipe they stay UTF-8, as CSV and JSON lines are anyway.
  SetConsoleOutputCP(CP_UTF8);
  return "UTF-8";
}

// Output is UTF-8 whatever the console's code page: nothing to convert.
CTerminalText::CTerminalText(const char* /*codeset*/) {}

CTerminalText::~CTerminalText() = default;

std::string CTerminalText::FromUtf8(std::string_view utf8) const {
  return std::string(utf8);
}

WriteResult WriteAll(int fd, std::string_view bytes) {
  HANDLE h = GetStdHandle(fd == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return WriteResult::kFailed;
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) {
    // A console shows UTF-16 whatever its code page.
    const std::wstring wide = WideFromUtf8(bytes);
    size_t done = 0;
    while (done < wide.size()) {
      DWORD n = 0;
      if (!WriteConsoleW(h, wide.data() + done, static_cast<DWORD>(wide.size() - done), &n,
                         nullptr) ||
          n == 0)
        return WriteResult::kFailed;
      done += n;
    }
    return WriteResult::kOk;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    if (!WriteFile(h, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, nullptr))
      return ReaderGone(GetLastError()) ? WriteResult::kClosed : WriteResult::kFailed;
    done += n;
  }
  return WriteResult::kOk;
}

bool StderrIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}
