// Exchanges against parampoll-sim on a pseudo-terminal.
//
// Prints (a) the median wall time of one exchange against its floor under the line rules
// (turnaround + reply bytes at 9600 bit/s + the 40 ms of silence that ends the read) and
// (b) the CPU time (user + system) of one exchange. To tell the simulator's pacing from the
// exchange's own overhead it also times the reply's arrival on a bare descriptor.
//
// Usage: exchange_bench [EXCHANGES]   (default 200)

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "bench_simulator.h"
#include "instrument_port.h"
#include "serial_line.h"

namespace {

using Clock = std::chrono::steady_clock;

// The simulator's defaults, which the floor is computed from.
constexpr double kTurnaroundMs = 2.0;
constexpr double kByteMs = 1.042;
// Z=1, R=0 answers with an IEEE single: 00 01 08 00 10 01 00 DB 0F 49 40 8D.
constexpr int kReplyBytes = 12;
const uint8_t kRequest[] = {0x00, 0x01, 0x04, 0x00, 0x10, 0x01, 0x00, 0x16};

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[i];
}

// Writes the request on a bare raw descriptor and returns when the last reply byte arrived,
// in ms after the write; negative when the reply did not come whole.
double ReplyArrivalMs(int fd) {
  uint8_t buf[64];
  while (read(fd, buf, sizeof buf) > 0) {
  }
  const auto start = Clock::now();
  if (write(fd, kRequest, sizeof kRequest) != static_cast<ssize_t>(sizeof kRequest)) return -1;
  int got = 0;
  while (got < kReplyBytes) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, 500) <= 0) return -1;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) got += static_cast<int>(n);
  }
  return Ms(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  BenchSimulator sim("exchange_bench", {"--param", "1,0,float:3.1415927"});
  if (!sim.Start()) return 1;

  CInstrumentPort port(DefaultSerialLine());
  const PortAddress where{1, sim.device()};
  for (int i = 0; i < 3; ++i) port.Exchange(where, 1, CMD_READ_PARAM, 1, 0, 0);  // warm-up

  std::vector<double> wall;
  wall.reserve(static_cast<size_t>(count));
  int failed = 0;
  const double cpu_before = CpuMs();
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    const int result = port.Exchange(where, 1, CMD_READ_PARAM, 1, 0, 0);
    wall.push_back(Ms(Clock::now() - start));
    if (result != EXCH_OK || port.m_nRxLen != kReplyBytes) ++failed;
  }
  const double cpu_per_exchange = (CpuMs() - cpu_before) / count;

  // The reply alone, on a bare descriptor: how well the simulator keeps the line's pace,
  // and what the one wake-up per arriving byte costs without any exchange around it.
  std::vector<double> arrival;
  double bare_cpu = -1;
  const int fd = open(sim.device().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) {
    termios tio{};
    tio.c_cflag = CS8 | CREAD | CLOCAL;
    tcsetattr(fd, TCSANOW, &tio);
    const int n = std::min(count, 50);
    const double before = CpuMs();
    for (int i = 0; i < n; ++i) {
      const double ms = ReplyArrivalMs(fd);
      if (ms >= 0) arrival.push_back(ms);
    }
    bare_cpu = (CpuMs() - before) / n;
    close(fd);
  }
  // The machine's own price of waking from a sleep.
  const double sleep_before = CpuMs();
  for (int i = 0; i < 100; ++i) {
    const timespec one_ms{0, 1'000'000};
    nanosleep(&one_ms, nullptr);
  }
  const double wake_cpu = (CpuMs() - sleep_before) / 100;

  const double reply_line_ms = kTurnaroundMs + kReplyBytes * kByteMs;
  const double floor_ms = reply_line_ms + READ_INTERVAL_TIMEOUT_MS;
  const double median = Percentile(wall, 0.5);
  const double ratio = median / floor_ms;

  std::printf("exchanges:                         %d, %d failed\n", count, failed);
  std::printf(
      "floor per exchange:                %.3f ms (turnaround %.0f ms + %d bytes x %.3f ms"
      " + %d ms end-of-reply silence)\n",
      floor_ms, kTurnaroundMs, kReplyBytes, kByteMs, READ_INTERVAL_TIMEOUT_MS);
  std::printf("wall time per exchange:            median %.3f ms, min %.3f, p90 %.3f, max %.3f\n",
              median, Percentile(wall, 0.0), Percentile(wall, 0.9), Percentile(wall, 1.0));
  std::printf("ratio median / floor:              %.4f (target <= 1.03): %s\n", ratio,
              ratio <= 1.03 ? "met" : "MISSED");
  std::printf("cpu time per exchange (user+sys):  %.4f ms (target < 0.5 ms): %s\n",
              cpu_per_exchange, cpu_per_exchange < 0.5 ? "met" : "MISSED");
  if (!arrival.empty()) {
    const double arrived = Percentile(arrival, 0.5);
    std::printf(
        "reply's last byte after request:   median %.3f ms on a bare descriptor "
        "(line: %.3f ms)\n",
        arrived, reply_line_ms);
    std::printf("exchange beyond arrival + 40 ms:   %.3f ms (open, set-up, close, read's end)\n",
                median - arrived - READ_INTERVAL_TIMEOUT_MS);
    std::printf("cpu time of the bare reply:        %.4f ms (write, then one wake-up per byte)\n",
                bare_cpu);
  }
  std::printf("cpu time of one 1 ms sleep:        %.4f ms (this machine's wake-up cost)\n",
              wake_cpu);
  return failed == 0 ? 0 : 1;
}
