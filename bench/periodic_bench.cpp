// Quiet periodic polling against parampoll-sim on a pseudo-terminal, driven by a real-time
// timer loop as the window system would drive it.
//
// Prints the polls achieved per second as a ratio to the rate the line allows (one poll per
// max(period, exchange time), the exchange time measured in the same run), the CPU use of
// this process in % of one core, and its resident memory at the start and the end. It also
// checks that the log holds one record line per reply the simulator sent.
//
// Usage: periodic_bench [--seconds N]   (default 60)

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "bench_simulator.h"
#include "clock.h"
#include "measurement_log.h"
#include "poll_dlg.h"
#include "realtime_dialog.h"
#include "resource.h"
#include "serial_line.h"
#include "timed_line.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPeriodMs = 50;

// VmRSS of this process in KiB; -1 when unknown.
long RssKib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

int CountLines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: periodic_bench [--seconds N]\n");
      return 2;
    }
  }

  // Its directory is also the run's working directory: the log file goes there.
  BenchSimulator sim("periodic_bench", {"--param", "1,0,float:3.1415927"}, /*count_file=*/true);
  if (!sim.Start()) return 1;
  if (chdir(sim.dir().c_str()) != 0) {
    std::fprintf(stderr, "periodic_bench: chdir: %s\n", std::strerror(errno));
    return 1;
  }

  TimedLine line(NewPlatformSerialLine());
  RealTimeDialog ui;
  CPortDevices devices;
  devices.SetGiven(1, sim.device());
  CPollDlg dlg(ui, line, SystemClock(), devices);
  dlg.OnInitDialog();

  // The user: COM1, network 1, Z=1, R=0, float, periodic every 50 ms, logged, not shown.
  ui.Select(IDC_PORT, 0);
  ui.Type(IDC_NET_NUMBER, "1");
  ui.Type(IDC_Z, "1");
  ui.Type(IDC_R, "0");
  ui.Select(IDC_DATA_TYPE, 0);
  ui.Click(dlg, IDC_PERIODIC);
  ui.Type(IDC_PERIOD, std::to_string(kPeriodMs));
  ui.Click(dlg, IDC_LOG_TO_FILE);
  ui.Click(dlg, IDC_NO_DISPLAY);
  ui.Click(dlg, IDC_SEND);
  if (dlg.Engine().PollMode() != POLL_QUIET) {
    std::fprintf(stderr, "periodic_bench: quiet polling did not start\n");
    return 1;
  }

  line.Reset();
  const long rss_start = RssKib();
  const double cpu_start = CpuMs();
  const auto start = Clock::now();
  ui.Run(dlg, std::chrono::seconds(seconds));
  const double wall_ms = Ms(Clock::now() - start);
  const double cpu_ms = CpuMs() - cpu_start;
  const long rss_end = RssKib();
  const int polls = line.exchanges();
  const double exchange_ms = line.MeanMs();

  ui.Click(dlg, IDC_STOP);

  const int answered = sim.Answered();
  const int records = CountLines(ReadWhole(dlg.Engine().LogFile())) - 1;  // less the header
  const double achieved = polls / (wall_ms / 1000.0);
  const double allowed = 1000.0 / std::max<double>(kPeriodMs, exchange_ms);
  const double ratio = achieved / allowed;
  const double cpu_percent = cpu_ms / wall_ms * 100.0;

  std::printf("run:                   %.1f s of quiet polling, period %d ms\n", wall_ms / 1000.0,
              kPeriodMs);
  std::printf("polls:                 %d (%.2f per s), %d flushes\n", polls, achieved,
              ui.ticks[TIMER_FLUSH]);
  std::printf("exchange time:         mean %.2f ms, so the line allows %.2f polls per s\n",
              exchange_ms, allowed);
  std::printf("ratio achieved/allowed: %.4f (target >= 0.95): %s\n", ratio,
              ratio >= 0.95 ? "met" : "MISSED");
  std::printf(
      "cpu:                   %.2f %% of one core (%.0f ms in %.0f ms; target < 2 %%): %s\n",
      cpu_percent, cpu_ms, wall_ms, cpu_percent < 2.0 ? "met" : "MISSED");
  std::printf("resident memory:       %ld KiB at the start, %ld KiB at the end (%+ld KiB)\n",
              rss_start, rss_end, rss_end - rss_start);
  std::printf("log:                   %d record lines for %d replies of the simulator: %s\n",
              records, answered, records == answered ? "none lost" : "MISMATCH");
  std::printf("file errors:           %zu\n", ui.file_errors.size());
  return records == answered && ui.file_errors.empty() ? 0 : 1;
}
