// Exchanges and periodic polling through Debian's ser2net against the same simulator directly
// on its pseudo-terminal, all in one run.
//
// Prints (a) the median wall time of one exchange directly on the pty, through ser2net raw
// (tcp://) and through ser2net telnet(rfc2217) (rfc2217://), and the ratios of the network
// ones to the direct one; the connection is kept between exchanges, so its making is
// measured apart; (b) the CPU time (user + system) of one exchange in this process and in
// ser2net; (c) quiet periodic polling every 50 ms through the server, as a ratio of the polls
// achieved to the rate the line allows (one poll per max(period, exchange time), the exchange
// time measured in the same run). Blocks of the ways take turns, so drift of the machine
// falls on all of them alike. Asserts nothing on time.
//
// ser2net is configured with "chardelay: false": by default it holds what the device sends
// for up to some character times (at most 20 ms) to send it in fewer segments, which delays
// every reply by that much. A fourth way ("packing", raw) keeps that default, to show what
// it costs.
//
// Usage: net_bench [--exchanges N] [--seconds S]   (default 300 exchanges each, 20 s of
// polling each way)

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "bench_simulator.h"
#include "clock.h"
#include "instrument_port.h"
#include "loopback.h"
#include "poll_dlg.h"
#include "realtime_dialog.h"
#include "resource.h"
#include "serial_line.h"
#include "timed_line.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPeriodMs = 50;
constexpr int kBlock = 50;  // exchanges of one way before the next takes its turn

// ser2net in front of `device`, raw on one port and telnet(rfc2217) on another, with its own
// configuration in `dir`; the system's service and its ports are not touched.
class Ser2net {
 public:
  Ser2net(const std::string& dir, const std::string& device)
      : raw_port_(FreeLoopbackPort()),
        rfc2217_port_(FreeLoopbackPort()),
        packing_port_(FreeLoopbackPort()) {
    const std::string config = dir + "/ser2net.yaml";
    std::ofstream out(config);
    out << "%YAML 1.1\n---\n"
        << "connection: &raw\n  accepter: tcp,127.0.0.1," << raw_port_ << "\n"
        << "  connector: serialdev," << device << ",9600n81,local\n"
        << "  options:\n    chardelay: false\n"
        << "connection: &rfc2217\n  accepter: telnet(rfc2217),tcp,127.0.0.1," << rfc2217_port_
        << "\n  connector: serialdev," << device << ",9600n81,local\n"
        << "  options:\n    chardelay: false\n"
        << "connection: &packing\n  accepter: tcp,127.0.0.1," << packing_port_ << "\n"
        << "  connector: serialdev," << device << ",9600n81,local\n";
    out.close();
    const std::string pid_file = dir + "/ser2net.pid";
    std::vector<std::string> args = {"/usr/sbin/ser2net", "-n", "-d", "-c", config, "-P", pid_file};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (dir + "/ser2net.log").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 200 && pid_ > 0 && !ok(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~Ser2net() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    Reap(pid_);
  }
  bool ok() const {
    return pid_ > 0 && LoopbackListens(raw_port_) && LoopbackListens(rfc2217_port_) &&
           LoopbackListens(packing_port_);
  }
  pid_t pid() const { return pid_; }
  std::string Raw() const { return "tcp://127.0.0.1:" + std::to_string(raw_port_); }
  std::string Rfc2217() const { return "rfc2217://127.0.0.1:" + std::to_string(rfc2217_port_); }
  std::string Packing() const { return "tcp://127.0.0.1:" + std::to_string(packing_port_); }

 private:
  int raw_port_;
  int rfc2217_port_;
  int packing_port_;  // raw, ser2net's packing (chardelay) as it comes
  pid_t pid_ = -1;
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

// One way to the simulator and what its exchanges took.
struct Way {
  const char* name;
  std::string device;
  std::vector<double> wall;   // ms, exchanges on a connection already made
  std::vector<double> first;  // ms, the first exchange of a block (a new connection)
  double cpu_ms = 0;          // this process
  double server_cpu_ms = 0;   // ser2net
  int failed = 0;
};

// Quiet periodic polling every 50 ms on `device` for `seconds`, through the dialog's logic
// with a real-time timer loop; prints the ratio of achieved to allowed polls.
void PeriodicRun(const char* name, const std::string& device, int seconds) {
  TimedLine line(NewPlatformSerialLine());
  RealTimeDialog ui;
  CPortDevices devices;
  devices.SetGiven(1, device);
  CPollDlg dlg(ui, line, SystemClock(), devices);
  dlg.OnInitDialog();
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
    std::printf("%-8s periodic polling did not start\n", name);
    return;
  }
  line.Reset();
  const double cpu_start = CpuMs();
  const auto start = Clock::now();
  ui.Run(dlg, std::chrono::seconds(seconds));
  const double wall_ms = Ms(Clock::now() - start);
  const double cpu_ms = CpuMs() - cpu_start;
  const int polls = line.exchanges();
  const double exchange_ms = line.MeanMs();
  ui.Click(dlg, IDC_STOP);
  const double achieved = polls / (wall_ms / 1000.0);
  const double allowed = 1000.0 / std::max<double>(kPeriodMs, exchange_ms);
  const double ratio = achieved / allowed;
  std::printf(
      "%-8s %d polls in %.1f s (%.2f per s); exchange %.2f ms, the line allows %.2f per s; "
      "ratio %.4f (target >= 0.99): %s; cpu %.2f %% of a core\n",
      name, polls, wall_ms / 1000.0, achieved, exchange_ms, allowed, ratio,
      ratio >= 0.99 ? "met" : "MISSED", cpu_ms / wall_ms * 100.0);
}

}  // namespace

int main(int argc, char** argv) {
  int exchanges = 300;
  int seconds = 20;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--exchanges") == 0 && i + 1 < argc) {
      exchanges = std::max(kBlock, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: net_bench [--exchanges N] [--seconds S]\n");
      return 2;
    }
  }
  BenchSimulator sim("net_bench", {"--param", "1,0,float:3.1415927"});
  if (!sim.Start()) return 1;
  Ser2net server(sim.dir(), sim.device());
  if (!server.ok()) {
    std::fprintf(stderr, "net_bench: ser2net does not listen:\n%s\n",
                 ReadWhole(sim.dir() + "/ser2net.log").c_str());
    return 1;
  }
  if (chdir(sim.dir().c_str()) != 0) return 1;

  Way ways[] = {{"direct", sim.device(), {}, {}, 0, 0, 0},
                {"raw", server.Raw(), {}, {}, 0, 0, 0},
                {"rfc2217", server.Rfc2217(), {}, {}, 0, 0, 0},
                {"packing", server.Packing(), {}, {}, 0, 0, 0}};
  auto line = NewPlatformSerialLine();
  CInstrumentPort port(*line);
  for (int done = 0; done < exchanges; done += kBlock) {
    for (Way& way : ways) {
      const PortAddress where{1, way.device};
      // ser2net lets go of the pty a moment after the connection before ends.
      for (int tries = 0;
           tries < 50 && port.Exchange(where, 1, CMD_READ_PARAM, 1, 0, 0) == EXCH_PORT_ERROR;
           ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      const double cpu_before = CpuMs();
      const double server_before = CpuMsOf(server.pid());
      for (int i = 0; i < kBlock; ++i) {
        const auto start = Clock::now();
        const int result = port.Exchange(where, 1, CMD_READ_PARAM, 1, 0, 0);
        way.wall.push_back(Ms(Clock::now() - start));
        if (result != EXCH_OK) ++way.failed;
      }
      way.cpu_ms += CpuMs() - cpu_before;
      way.server_cpu_ms += CpuMsOf(server.pid()) - server_before;
      line->Release();
      // A new connection's first exchange, timed apart.
      if (&way != &ways[0]) {
        const auto start = Clock::now();
        port.Exchange(where, 1, CMD_READ_PARAM, 1, 0, 0);
        way.first.push_back(Ms(Clock::now() - start));
        line->Release();
      }
    }
  }

  const double direct = Percentile(ways[0].wall, 0.5);
  std::printf(
      "exchanges per way:   %d, in blocks of %d taking turns (packing: ser2net's "
      "default chardelay)\n",
      exchanges, kBlock);
  for (const Way& way : ways) {
    const double median = Percentile(way.wall, 0.5);
    const int n = static_cast<int>(way.wall.size());
    std::printf(
        "%-8s median %.3f ms (min %.3f, p90 %.3f, max %.3f), %d failed; cpu %.4f ms per "
        "exchange here",
        way.name, median, Percentile(way.wall, 0.0), Percentile(way.wall, 0.9),
        Percentile(way.wall, 1.0), way.failed, way.cpu_ms / n);
    if (&way == &ways[3]) {
      std::printf(", %.4f ms in ser2net; ratio to direct %.4f (ser2net's packing as it comes)",
                  way.server_cpu_ms / n, median / direct);
    } else if (&way != &ways[0]) {
      std::printf(", %.4f ms in ser2net; ratio to direct %.4f (target <= 1.02): %s",
                  way.server_cpu_ms / n, median / direct,
                  median / direct <= 1.02 ? "met" : "MISSED");
    }
    std::printf("\n");
    if (!way.first.empty()) {
      std::printf("%-8s first exchange on a new connection: median %.3f ms\n", way.name,
                  Percentile(way.first, 0.5));
    }
  }
  std::printf("periodic quiet polling every %d ms, %d s each:\n", kPeriodMs, seconds);
  for (const Way& way : ways) {
    if (&way != &ways[3]) PeriodicRun(way.name, way.device, seconds);
  }
  return 0;
}
