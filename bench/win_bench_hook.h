// The start-up benchmark's report (bench/windows_bench.sh), compiled only into its programs,
// the probe of the dialog (win_startup_probe.cpp) and the bare dialog (win_bare_dialog.cpp):
// once the dialog is up, one line on standard output with the time since the process was
// created and its peak working set.
#pragma once

#include <windows.h>
// clang-format off
#include <psapi.h>
// clang-format on

#include <cstdio>

// Prints "shown-ms <ms> peak-kib <KiB>". The start is the process's creation time as the
// system records it, so the loader's and the runtime's start-up count too.
inline void ReportShown(HWND /*hwnd*/) {
  FILETIME created{}, exited{}, kernel{}, user{};
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  double ms = -1;
  if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
    const auto ticks = [](const FILETIME& t) {
      return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    ms = static_cast<double>(ticks(now) - ticks(created)) / 10000.0;  // 100 ns ticks
  }
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  unsigned long long peak_kib = 0;
  if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    peak_kib = counters.PeakWorkingSetSize / 1024;
  }
  // Straight to the standard output handle: a GUI program's C runtime may have no stdout.
  char line[96];
  const int len = std::snprintf(line, sizeof line, "shown-ms %.3f peak-kib %llu\n", ms, peak_kib);
  DWORD written = 0;
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE && len > 0) {
    WriteFile(out, line, static_cast<DWORD>(len), &written, nullptr);
  }
}
