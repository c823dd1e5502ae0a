// The scan of every network number (0-255) on a simulated bus of three instruments.
//
// Prints the scan's wall time against its floor under the line rules: each silent number
// waits the exchange's whole 200 ms, each instrument that answers costs its turnaround, its
// reply's bytes at 9600 bit/s and the 40 ms of silence that ends the read. The ratio shows
// what the scan adds to the line's own time (opening and closing the port per number, the
// wake-ups); the CPU time shows what waiting costs.
//
// Usage: scan_bench [RUNS]   (default 1; a run takes about 51 s)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_simulator.h"
#include "instrument_scan.h"
#include "serial_line.h"

namespace {

using Clock = std::chrono::steady_clock;

// The simulator's defaults, which the floor is computed from.
constexpr double kTurnaroundMs = 2.0;
constexpr double kByteMs = 1.042;
const std::vector<int> kBus = {1, 7, 12};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  std::vector<std::string> args;
  for (int net : kBus) {
    args.push_back("--net");
    args.push_back(std::to_string(net));
  }
  BenchSimulator sim("scan_bench", args);
  if (!sim.Start()) return 1;

  std::unique_ptr<ISerialLine> line = NewPlatformSerialLine();
  for (int run = 1; run <= runs; ++run) {
    CInstrumentScan scan(*line, 1, sim.device());
    const double cpu_before = CpuMs();
    const auto start = Clock::now();
    const ScanOutcome outcome = scan.Run(SCAN_FIRST_NET, SCAN_LAST_NET, nullptr);
    const double wall_ms = Ms(Clock::now() - start);
    const double cpu_ms = CpuMs() - cpu_before;
    if (outcome.nEnd != SCAN_COMPLETE) {
      std::fprintf(stderr, "scan_bench: the scan did not complete (%d asked)\n", outcome.nAsked);
      return 1;
    }

    // A reply carries the signature as data: 7 header bytes, the text, the checksum.
    double answered_ms = 0;
    std::string found_list;
    for (const FoundInstrument& f : outcome.found) {
      const size_t reply_bytes = 8 + f.strValue.size();
      answered_ms +=
          kTurnaroundMs + static_cast<double>(reply_bytes) * kByteMs + READ_INTERVAL_TIMEOUT_MS;
      found_list += " " + std::to_string(f.nNetNumber);
    }
    const int silent = outcome.nAsked - static_cast<int>(outcome.found.size());
    const double floor_ms = silent * static_cast<double>(READ_TOTAL_TIMEOUT_MS) + answered_ms;

    std::printf("run %d of %d\n", run, runs);
    std::printf("numbers asked:          %d, found at:%s\n", outcome.nAsked, found_list.c_str());
    if (outcome.found.size() != kBus.size()) {
      std::printf(
          "                        (the simulator answered at %zu numbers, not %zu: one "
          "without the bus takes its last --net only)\n",
          outcome.found.size(), kBus.size());
    }
    std::printf("floor:                  %.1f ms (%d silent x %d ms + %zu answered, %.1f ms)\n",
                floor_ms, silent, READ_TOTAL_TIMEOUT_MS, outcome.found.size(), answered_ms);
    std::printf("wall time:              %.1f ms\n", wall_ms);
    std::printf("wall / floor:           %.4f\n", wall_ms / floor_ms);
    std::printf("over the floor:         %.1f ms in all, %.3f ms per number\n", wall_ms - floor_ms,
                (wall_ms - floor_ms) / outcome.nAsked);
    std::printf("CPU time:               %.1f ms (%.3f ms per number)\n", cpu_ms,
                cpu_ms / outcome.nAsked);
  }
  return 0;
}
