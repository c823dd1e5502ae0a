// The start-up benchmark's hook, built into the benchmark's programs only: the probe of the
// tool (startup_probe.cpp, around the tool's RunPollApp) and the plain dialog (minimal_dialog).
//
// Once the dialog is up and its event loop runs, the program prints "shown-ms <ms>" and ends
// the dialog with `result`. The time counts from the benchmark's start mark
// PARAMPOLL_BENCH_T0_NS (CLOCK_MONOTONIC in ns), or else from the kernel's start time of the
// process.
#pragma once

#include <unistd.h>
#include <QDialog>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

inline double MsSinceProcessStart() {
  timespec now{};
  const QByteArray t0 = qgetenv("PARAMPOLL_BENCH_T0_NS");
  if (!t0.isEmpty()) {
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double now_ns = static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
    return (now_ns - t0.toDouble()) / 1e6;
  }
  std::ifstream stat("/proc/self/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;  // field 22: start time in clock ticks
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double now_ms =
      static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
  return now_ms - std::stod(field) * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Call before the dialog's exec().
inline void ReportShownAndEnd(QDialog& dialog, int result) {
  QTimer::singleShot(0, &dialog, [&dialog, result] {
    std::printf("shown-ms %.1f\n", MsSinceProcessStart());
    std::fflush(stdout);
    dialog.done(result);
  });
}
