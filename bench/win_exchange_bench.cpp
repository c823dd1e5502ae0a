// Exchanges over the Win32 serial line (under wine: COM1 mapped to parampoll-sim's
// pseudo-terminal; bench/windows_bench.sh sets that up).
//
// Prints the mean and median wall time of one exchange against its floor under the line
// rules (turnaround + reply bytes at 9600 bit/s + the 40 ms of silence that ends the read),
// the same floor as exchange_bench, and the CPU time of one exchange.
//
// Usage: win_exchange_bench [EXCHANGES]   (default 100)

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "instrument_port.h"
#include "serial_line.h"
#include "serial_ports.h"

namespace {

using Clock = std::chrono::steady_clock;

// The simulator's defaults, which the floor is computed from.
constexpr double kTurnaroundMs = 2.0;
constexpr double kByteMs = 1.042;
// Z=1, R=0 answers with an IEEE single: 00 01 08 00 10 01 00 DB 0F 49 40 8D.
constexpr int kReplyBytes = 12;

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[i];
}

// User + kernel time of this process in ms.
double CpuMs() {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 10000.0;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;

  CInstrumentPort port(DefaultSerialLine());
  const PortAddress where{1, CPortDevices().Device(1)};
  for (int i = 0; i < 3; ++i) port.Exchange(where, 1, CMD_READ_PARAM, 1, 0, 0);  // warm-up

  std::vector<double> wall;
  wall.reserve(static_cast<size_t>(count));
  int failed = 0;
  int last_failure = EXCH_OK;
  const double cpu_before = CpuMs();
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    const int result = port.Exchange(where, 1, CMD_READ_PARAM, 1, 0, 0);
    wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (result != EXCH_OK || port.m_nRxLen != kReplyBytes) {
      ++failed;
      last_failure = result;
    }
  }
  const double cpu_per_exchange = (CpuMs() - cpu_before) / count;

  const double floor_ms = kTurnaroundMs + kReplyBytes * kByteMs + READ_INTERVAL_TIMEOUT_MS;
  const double mean = std::accumulate(wall.begin(), wall.end(), 0.0) / count;
  const double median = Percentile(wall, 0.5);

  std::printf("exchanges:                         %d, %d failed", count, failed);
  if (failed > 0) std::printf(" (last result %d)", last_failure);
  std::printf("\n");
  std::printf(
      "floor per exchange:                %.3f ms (turnaround %.0f ms + %d bytes x %.3f ms"
      " + %d ms end-of-reply silence)\n",
      floor_ms, kTurnaroundMs, kReplyBytes, kByteMs, READ_INTERVAL_TIMEOUT_MS);
  std::printf(
      "wall time per exchange:            mean %.3f ms, median %.3f, min %.3f, p90 %.3f,"
      " max %.3f\n",
      mean, median, Percentile(wall, 0.0), Percentile(wall, 0.9), Percentile(wall, 1.0));
  std::printf("ratio mean / floor:                %.4f\n", mean / floor_ms);
  std::printf("ratio median / floor:              %.4f\n", median / floor_ms);
  std::printf("cpu time per exchange (user+sys):  %.4f ms\n", cpu_per_exchange);
  return failed == 0 ? 0 : 1;
}
