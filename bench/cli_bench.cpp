// parampoll-cli as it runs in service: quiet polling at 50 ms with the log, against
// parampoll-sim on a pseudo-terminal, measured from outside through /proc.
//
// Prints the polls achieved per second against the ideal 1000/50 and against the rate the
// simulated line allows, the program's CPU use in % of one core, its resident memory at the
// start and at the end, and the time from the start of the process to the first request
// byte on the line (measured on a pseudo-terminal of the benchmark's own, which records when
// the byte arrives). It also checks that the log holds one line per answered request.
//
// Usage: cli_bench [--seconds N] [--starts N]   (defaults 60 and 30)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "bench_simulator.h"
#include "instrument_port.h"
#include "serial_line.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPeriodMs = 50;
constexpr double kIdealPerSecond = 1000.0 / kPeriodMs;
// The simulated line: 2 ms turnaround, 12 reply bytes of a float at 1.042 ms, then the
// reader's 40 ms of silence that ends a reply.
constexpr double kExchangeFloorMs = 2.0 + 12 * 1.042 + 40.0;
constexpr long kRssTargetKib = 4096;
constexpr double kFirstByteTargetMs = 5.0;

// parampoll-cli as a child process (see StartPoller).
pid_t StartCli(const std::vector<std::string>& args, const std::string& cwd,
               const std::string& device, const std::string& err_file) {
  return StartPoller(PARAMPOLL_CLI_PATH, args, cwd, device, err_file);
}

// The mappings of a process with their resident size, largest first: what its memory is.
void PrintLargestMappings(pid_t pid, int count) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::string line, name;
  std::vector<std::pair<long, std::string>> sizes;
  while (std::getline(in, line)) {
    if (line.find('-') < line.find(' ') && line.find(' ') != std::string::npos &&
        std::isxdigit(static_cast<unsigned char>(line[0]))) {
      const size_t last_space = line.find_last_of(' ');
      name = last_space + 1 < line.size() ? line.substr(last_space + 1) : "[anonymous]";
    } else if (line.rfind("Rss:", 0) == 0) {
      const long kib = std::atol(line.c_str() + 4);
      auto it = std::find_if(sizes.begin(), sizes.end(), [&](auto& s) { return s.second == name; });
      if (it == sizes.end())
        sizes.emplace_back(kib, name);
      else
        it->first += kib;
    }
  }
  std::sort(sizes.begin(), sizes.end(), std::greater<>());
  for (int i = 0; i < count && i < static_cast<int>(sizes.size()); ++i)
    std::printf("    %6ld KiB  %s\n", sizes[i].first, sizes[i].second.c_str());
}

// The time from the start of a parampoll-cli process to its first request byte on the line,
// and how it was spent: on the CPU, and waiting for a CPU (the machine's load), from the
// kernel's scheduler statistics read the moment the byte arrived. A pseudo-terminal of our
// own stands for the port; its master records the byte. Nobody answers; the process is
// stopped with SIGTERM as soon as the byte has come.
struct FirstByte {
  double wall_ms = -1;
  double cpu_ms = -1;
  double runqueue_ms = -1;
};

FirstByte MeasureFirstByte(const std::string& cwd) {
  FirstByte f;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("cli_bench: pseudo-terminal");
    return f;
  }
  const std::string slave = ptsname(master);
  // Keep the slave open here as well, so the master never reads EIO between two opens.
  const int keep = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  const auto start = Clock::now();
  const pid_t pid =
      StartCli({"--no-settings", "--once", "--no-log", "--net", "1"}, cwd, slave, "/dev/null");
  pollfd pfd{master, POLLIN, 0};
  if (poll(&pfd, 1, 5000) > 0) {
    f.wall_ms = Ms(Clock::now() - start);
    std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
    double run_ns = -1, wait_ns = -1;
    if (sched >> run_ns >> wait_ns) {
      f.cpu_ms = run_ns / 1e6;
      f.runqueue_ms = wait_ns / 1e6;
    }
    char buf[64];
    [[maybe_unused]] ssize_t n = read(master, buf, sizeof buf);
  }
  kill(pid, SIGTERM);
  Reap(pid);
  close(keep);
  close(master);
  return f;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

// Time from the start of /bin/true to its end, in ms: what starting any process costs on
// this machine right now, for reading the figure above.
double TrueMs() {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/true", "true", static_cast<char*>(nullptr));
    _exit(127);
  }
  Reap(pid);
  return Ms(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60;
  int starts = 30;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--starts") == 0) starts = std::max(1, std::atoi(argv[i + 1]));
  }

  BenchSimulator sim("cli_bench", {"--param", "1,1,counter"}, /*count_file=*/true);
  if (!sim.Start()) return 1;

  // The exchange as this machine runs it now, measured in-process over the same line: the
  // rate the line allows is one poll per max(period, exchange time).
  CInstrumentPort port(DefaultSerialLine());
  const PortAddress where{9, sim.device()};
  double exchange_total_ms = 0;
  constexpr int kExchanges = 30;
  for (int i = 0; i < kExchanges; ++i) {
    const auto t0 = Clock::now();
    port.Exchange(where, 1, CMD_READ_PARAM, 1, 1, 0);
    exchange_total_ms += Ms(Clock::now() - t0);
  }
  const double exchange_ms = exchange_total_ms / kExchanges;
  const int answered_before = sim.Answered();

  // Start-up: process start to the first request byte.
  const std::string start_dir = sim.dir() + "/starts";
  std::filesystem::create_directory(start_dir);
  std::vector<double> first_byte, first_byte_cpu, first_byte_runqueue;
  for (int i = 0; i < starts; ++i) {
    const FirstByte f = MeasureFirstByte(start_dir);
    if (f.wall_ms < 0) {
      std::fprintf(stderr, "cli_bench: no request byte came\n");
      return 1;
    }
    first_byte.push_back(f.wall_ms);
    first_byte_cpu.push_back(f.cpu_ms);
    first_byte_runqueue.push_back(f.runqueue_ms);
  }
  std::sort(first_byte.begin(), first_byte.end());
  std::vector<double> true_ms;
  for (int i = 0; i < starts; ++i) true_ms.push_back(TrueMs());
  std::sort(true_ms.begin(), true_ms.end());

  // The run: quiet polling at 50 ms with the log, in the simulator's directory.
  const std::string err_file = sim.dir() + "/cli.err";
  const pid_t pid = StartCli({"--no-settings", "--net", "1", "--z", "1", "--r", "1", "--quiet",
                              "--log", "--period", std::to_string(kPeriodMs)},
                             sim.dir(), sim.device(), err_file);
  // The start figures once the first polls have run.
  while (sim.Answered() < answered_before + 3)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const long rss_start = RssKib(pid);
  const double cpu_start = CpuMsOf(pid);
  const int answered_start = sim.Answered();
  const auto t_start = Clock::now();

  std::this_thread::sleep_for(std::chrono::seconds(seconds));

  const double wall_ms = Ms(Clock::now() - t_start);
  const int answered_end = sim.Answered();
  const double cpu_end = CpuMsOf(pid);
  const long rss_end = RssKib(pid);
  std::printf("largest mappings at the end (resident):\n");
  PrintLargestMappings(pid, 8);
  kill(pid, SIGTERM);
  const int status = Reap(pid);
  const int answered = sim.Answered() - answered_before;

  // One log line per answered request, after the header.
  int log_lines = -1;
  if (const std::string log = FindLog(sim.dir()); !log.empty()) {
    const std::string text = ReadWhole(log);
    log_lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) - 1;
  }

  const double rate = (answered_end - answered_start) * 1000.0 / wall_ms;
  const double floor_rate = 1000.0 / std::max<double>(kPeriodMs, kExchangeFloorMs);
  const double line_rate = 1000.0 / std::max<double>(kPeriodMs, exchange_ms);
  const double cpu_pct = (cpu_end - cpu_start) / wall_ms * 100.0;
  const double median = first_byte[first_byte.size() / 2];
  std::printf("parampoll-cli --quiet --log --period %d, %d s against parampoll-sim:\n", kPeriodMs,
              seconds);
  std::printf(
      "  polls:            %.2f/s = %.1f%% of the ideal %.0f/s, %.1f%% of the %.2f/s of the "
      "line's nominal floor (%.1f ms)\n",
      rate, rate / kIdealPerSecond * 100.0, kIdealPerSecond, rate / floor_rate * 100.0, floor_rate,
      kExchangeFloorMs);
  std::printf(
      "                    ratio to the rate the line allows here (exchange measured in this "
      "run: %.2f ms, %.2f/s): %.4f (target >= 0.99: %s)\n",
      exchange_ms, line_rate, rate / line_rate, rate / line_rate >= 0.99 ? "met" : "MISSED");
  std::printf("  CPU:              %.2f%% of one core\n", cpu_pct);
  std::printf(
      "  resident memory:  %ld KiB at the start, %ld KiB at the end (target <= %ld KiB: "
      "%s)\n",
      rss_start, rss_end, kRssTargetKib,
      std::max(rss_start, rss_end) <= kRssTargetKib ? "met" : "MISSED");
  std::printf(
      "  first request byte after process start (%d starts): median %.2f ms, min %.2f, "
      "max %.2f (target <= %.0f ms: %s)\n",
      starts, median, first_byte.front(), first_byte.back(), kFirstByteTargetMs,
      median <= kFirstByteTargetMs ? "met" : "MISSED");
  std::printf(
      "                    of which on the CPU: median %.2f ms; waiting for a CPU: "
      "median %.2f ms\n",
      Median(first_byte_cpu), Median(first_byte_runqueue));
  std::printf("  for comparison, /bin/true from start to end: median %.2f ms, min %.2f\n",
              true_ms[true_ms.size() / 2], true_ms.front());
  // A poll the signal cut short may have been answered after the poller gave up on it.
  const std::string err = ReadWhole(err_file);
  const bool cut_short = err.find("опрос прерван") != std::string::npos;
  const bool complete = log_lines == answered || (cut_short && log_lines == answered - 1);
  std::printf("  end on SIGTERM:   exit status %d; log lines %d for %d answered requests (%s)\n",
              WIFEXITED(status) ? WEXITSTATUS(status) : -1, log_lines, answered,
              complete ? "complete" : "LINES MISSING");
  if (!err.empty()) std::printf("  its stderr:\n%s", err.c_str());
  return 0;
}
