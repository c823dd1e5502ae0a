// parampoll-cli polling an adapter that is unplugged and plugged in again: quiet polling at
// 50 ms with the log, on a port named by a stable link, as udev keeps one under
// /dev/serial/by-id. The link points at a simulator; "unplugging" stops the simulator (its
// pty goes away and the link dangles), "plugging in" starts a new one and points the link
// at it.
//
// Prints, for each phase (answering, gone, back), the polls per second, how many gave a
// value and how many the port error, and the poller's CPU use in % of one core: while the
// device is gone the poller must use no more CPU than while it answers.
//
// Usage: unplug_bench [--seconds N]   (seconds per phase, default 20)

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "bench_simulator.h"

namespace {

struct Counts {
  long values = 0;
  long port_errors = 0;
  long other = 0;
};

// The CSV records so far, by result: 0 a value, 258 the port error.
Counts CountRecords(const std::string& csv) {
  Counts c;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    // time,elapsed_ms,result,...
    const size_t a = line.find(',');
    const size_t b = a == std::string::npos ? a : line.find(',', a + 1);
    if (b == std::string::npos) continue;
    const int result = std::atoi(line.c_str() + b + 1);
    if (result == 0) {
      ++c.values;
    } else if (result == 258) {
      ++c.port_errors;
    } else {
      ++c.other;
    }
  }
  return c;
}

std::unique_ptr<BenchSimulator> PlugIn(const std::string& link) {
  auto sim = std::make_unique<BenchSimulator>("unplug_bench",
                                              std::vector<std::string>{"--param", "1,1,counter"});
  if (!sim->Start()) return nullptr;
  const std::string tmp = link + ".new";
  unlink(tmp.c_str());
  if (symlink(sim->device().c_str(), tmp.c_str()) != 0 || rename(tmp.c_str(), link.c_str()) != 0) {
    std::perror("unplug_bench: link");
    return nullptr;
  }
  return sim;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 20;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: unplug_bench [--seconds N]\n");
      return 2;
    }
  }

  char tmpl[] = "/tmp/unplug_bench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    std::perror("unplug_bench: mkdtemp");
    return 1;
  }
  const std::string dir = tmpl;
  const std::string link = dir + "/usb-Sim_Adapter_0001-if00-port0";
  const std::string out = dir + "/records.csv";

  auto sim = PlugIn(link);
  if (!sim) return 1;
  const pid_t pid = StartPoller(PARAMPOLL_CLI_PATH,
                                {"--no-settings", "--net", "1", "--z", "1", "--r", "1", "--quiet",
                                 "--log", "--period", "50", "--format", "csv"},
                                dir, link, dir + "/poller.err", out);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // past the start

  struct Phase {
    const char* name;
    double cpu_percent;
    double polls_per_second;
    Counts counts;
  };
  std::vector<Phase> phases;
  Counts before = CountRecords(ReadWhole(out));
  auto measure = [&](const char* name) {
    const double cpu0 = CpuMsOf(pid);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu1 = CpuMsOf(pid);
    const double wall = Ms(std::chrono::steady_clock::now() - t0);
    const Counts now = CountRecords(ReadWhole(out));
    const Counts delta{now.values - before.values, now.port_errors - before.port_errors,
                       now.other - before.other};
    before = now;
    const long polls = delta.values + delta.port_errors + delta.other;
    phases.push_back(
        {name, 100.0 * (cpu1 - cpu0) / wall, 1000.0 * static_cast<double>(polls) / wall, delta});
  };

  measure("answering");
  sim.reset();  // unplugged: the pty is gone, the link dangles
  measure("gone");
  sim = PlugIn(link);
  if (!sim) {
    kill(pid, SIGTERM);
    Reap(pid);
    return 1;
  }
  measure("back");
  kill(pid, SIGTERM);
  const int status = Reap(pid);

  std::printf("unplug_bench: quiet polling at 50 ms, %d s per phase\n", seconds);
  std::printf("%-10s %10s %8s %12s %6s %10s\n", "phase", "polls/s", "values", "port errors",
              "other", "CPU %");
  for (const Phase& p : phases) {
    std::printf("%-10s %10.2f %8ld %12ld %6ld %10.3f\n", p.name, p.polls_per_second,
                p.counts.values, p.counts.port_errors, p.counts.other, p.cpu_percent);
  }
  const bool values_back = phases.size() == 3 && phases[2].counts.values > 0;
  const bool cheap_when_gone = phases.size() == 3 && phases[1].cpu_percent <= phases[0].cpu_percent;
  std::printf("values again after the return: %s\n", values_back ? "yes" : "NO");
  std::printf("CPU while gone <= CPU while answering: %s (%.3f %% against %.3f %%)\n",
              cheap_when_gone ? "yes" : "NO", phases[1].cpu_percent, phases[0].cpu_percent);
  std::printf("poller's wait status: %d\n", status);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return values_back && cheap_when_gone ? 0 : 1;
}
