// parampoll-cli --plan polling eight serial lines at once, each line its own parampoll-sim with
// four points at 50 ms, against the same eight lines polled by eight single-point
// parampoll-cli processes, one after the other in one run, measured from outside through /proc.
//
// First the exchange of each line is timed in this process (CInstrumentPort over the same
// pseudo-terminal, all eight lines at once as the plan runs them): a line carries one exchange
// at a time, so it allows 1 / (median exchange) polls per second whatever the periods ask.
// Then for the plan's process it prints, per line, the polls it made (records on its standard
// output) against that rate; its CPU time per poll; its resident memory, peak and sampled
// every second. Then for the eight single-point processes: their polls, total CPU per poll and
// summed resident memory, as ratios to the plan's, and the CPU per poll of one of them.
// Targets are printed beside the figures; nothing is asserted.
//
// Usage: plan_bench [--seconds N]   (default 60: N seconds of each run)

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "bench_simulator.h"
#include "instrument_port.h"
#include "serial_line.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLines = 8;
constexpr int kPeriodMs = 50;
constexpr int kTimedExchanges = 40;  // per line before the runs and again after, round the points
constexpr double kLineRatioTarget = 0.99;
constexpr long kRssTargetKib = 6 * 1024;
constexpr int kWarmUpPolls = 3;  // per line, before the measured window opens
constexpr int kSlices = 4;       // turns each group takes

// The simulator's demo table: every reply is 12 bytes, so every exchange takes as long.
struct DemoPoint {
  const char* szName;
  int nZ;
  int nR;
  const char* szType;
};
constexpr DemoPoint kPoints[] = {
    {"float", 1, 0, "float"},
    {"kdfp", 2, 0, "kdfp"},
    {"ascii", 3, 0, "ascii"},
    {"counter", 1, 1, "float"},
};
// Turnaround, 12 reply bytes at 9600 bit/s, the reader's 40 ms of silence that ends a reply.
constexpr double kNominalExchangeMs = 2.0 + 12 * 1.042 + 40.0;

std::string LineName(int line) {
  return "l" + std::to_string(line);
}

// A plan's Z or R: a TOML hex integer, "0x1F".
std::string HexLiteral(int v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(v) & 0xFF);
  return text;
}

// The plan: line lN on simulator N, its points lN.float, lN.kdfp, lN.ascii, lN.counter.
std::string PlanText(const std::vector<std::unique_ptr<BenchSimulator>>& sims) {
  std::string text;
  for (int l = 0; l < kLines; ++l) {
    text += "[[line]]\nname = \"" + LineName(l) + "\"\ndevice = \"" + sims[l]->device() +
            "\"\nnet = 1\n";
    for (const DemoPoint& p : kPoints) {
      text += "  [[line.point]]\n  name = \"" + LineName(l) + "." + p.szName +
              "\"\n  z = " + HexLiteral(p.nZ) + "\n  r = " + HexLiteral(p.nR) + "\n  type = \"" +
              p.szType + "\"\n  period_ms = " + std::to_string(kPeriodMs) + "\n";
    }
  }
  return text;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

double Mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? -1 : sum / static_cast<double>(v.size());
}

// The exchanges of each line in ms, timed on all lines at once, each on a thread of its own; a
// failed exchange counts as 1e9.
std::vector<std::vector<double>> TimeExchanges(
    const std::vector<std::unique_ptr<BenchSimulator>>& sims) {
  std::vector<std::vector<double>> times(sims.size());
  std::vector<std::thread> threads;
  for (size_t l = 0; l < sims.size(); ++l) {
    threads.emplace_back([&, l] {
      const std::unique_ptr<ISerialLine> line = NewPlatformSerialLine();
      CInstrumentPort port(*line);
      const PortAddress where{1, sims[l]->device()};
      std::vector<double>& ms = times[l];
      for (int i = 0; i < kTimedExchanges; ++i) {
        const DemoPoint& p = kPoints[i % std::size(kPoints)];
        const auto t0 = Clock::now();
        const int result = port.Exchange(where, 1, CMD_READ_PARAM, p.nZ, p.nR, 0);
        ms.push_back(result == EXCH_OK ? Ms(Clock::now() - t0) : 1e9);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  return times;
}

// False, with a message, when a line failed an exchange while the floor was timed.
bool FloorOk(const std::vector<std::vector<double>>& exchanges) {
  for (size_t l = 0; l < exchanges.size(); ++l) {
    if (*std::max_element(exchanges[l].begin(), exchanges[l].end()) > 1e8) {
      std::fprintf(stderr, "plan_bench: line %zu failed an exchange while it was timed\n", l);
      return false;
    }
  }
  return true;
}

// What /proc tells of a process's CPU: its run time in ns summed over its threads (the
// scheduler's own count, exact), and user and system time from its stat (in clock ticks).
struct CpuUse {
  double dRunMs = 0;
  double dUserMs = 0;
  double dSysMs = 0;
};

CpuUse CpuOf(pid_t pid) {
  CpuUse c;
  const std::string base = "/proc/" + std::to_string(pid);
  if (DIR* d = opendir((base + "/task").c_str())) {
    while (const dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream in(base + "/task/" + e->d_name + "/schedstat");
      double run_ns = 0;
      if (in >> run_ns) c.dRunMs += run_ns / 1e6;
    }
    closedir(d);
  }
  const std::string stat = ReadWhole(base + "/stat");
  const size_t paren = stat.rfind(')');
  if (paren != std::string::npos) {
    // Fields from 3 (state) on; utime and stime are fields 14 and 15.
    std::vector<std::string> fields;
    size_t pos = paren + 2;
    while (pos < stat.size()) {
      const size_t end = stat.find(' ', pos);
      fields.push_back(stat.substr(pos, end - pos));
      if (end == std::string::npos) break;
      pos = end + 1;
    }
    if (fields.size() >= 13) {
      const double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
      c.dUserMs = std::atof(fields[11].c_str()) * tick_ms;
      c.dSysMs = std::atof(fields[12].c_str()) * tick_ms;
    }
  }
  return c;
}

CpuUse operator-(const CpuUse& a, const CpuUse& b) {
  return {a.dRunMs - b.dRunMs, a.dUserMs - b.dUserMs, a.dSysMs - b.dSysMs};
}

// A "Key:   N kB" line of a /proc file, in KiB; -1 when absent.
long ProcKib(pid_t pid, const char* file, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':')
      return std::atol(line.c_str() + n + 1);
  }
  return -1;
}

// The records of a CSV output so far: complete rows after the header, by the line their point
// belongs to (point "lN.xxx" is line N; a single-point output counts as line 0), and of those
// the failed ones (result not 0).
struct RecordCount {
  std::vector<long> polls = std::vector<long>(kLines, 0);
  std::vector<long> failed = std::vector<long>(kLines, 0);
  std::vector<std::vector<long>> elapsed = std::vector<std::vector<long>>(kLines);  // elapsed_ms
  long Total() const {
    long n = 0;
    for (long p : polls) n += p;
    return n;
  }
};

RecordCount CountRecords(const std::string& file, bool plan) {
  RecordCount c;
  const std::string text = ReadWhole(file);
  size_t pos = text.find('\n');  // past the header
  while (pos != std::string::npos) {
    const size_t start = pos + 1;
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // a row not yet written whole
    // time,elapsed_ms,point,unit,result,...
    std::vector<std::string> f;
    size_t p = start;
    for (int i = 0; i < 5 && p <= end; ++i) {
      const size_t comma = std::min(text.find(',', p), end);
      f.push_back(text.substr(p, comma - p));
      p = comma + 1;
    }
    int line = 0;
    if (plan && f.size() >= 3 && f[2].size() > 1 && f[2][0] == 'l') line = std::atoi(&f[2][1]);
    if (line >= 0 && line < kLines) {
      ++c.polls[line];
      if (f.size() >= 2) c.elapsed[line].push_back(std::atol(f[1].c_str()));
      if (f.size() < 5 || f[4] != "0") ++c.failed[line];
    }
    pos = end;
  }
  return c;
}

// A group of parampoll-cli processes under watch, over the slices it runs in: polls, failures
// and the times between polls of each line, CPU of each process, the summed resident memory
// sampled every second. The plan is one process, the single points one process a line.
struct Watched {
  bool bPlan = false;
  std::vector<pid_t> pids;  // of the slice under way
  std::vector<std::string> outFiles;
  std::vector<std::string> errFiles;

  std::vector<long> polls = std::vector<long>(kLines, 0);
  std::vector<long> failed = std::vector<long>(kLines, 0);
  std::vector<std::vector<double>> intervals = std::vector<std::vector<double>>(kLines);
  std::vector<CpuUse> cpu;       // per process
  std::vector<long> rssSamples;  // the group's summed VmRSS, one a second
  long nHwmKib = 0;              // the most of the summed VmHWM at a slice's end
  long nPssKib = 0;              // the most of the summed Pss at a slice's end
  double dWindowMs = 0;
  std::vector<int> statuses;  // of the last slice
  std::string strErr;         // standard error of every slice

  long SumRss() const {
    long sum = 0;
    for (pid_t pid : pids) sum += RssKib(pid);
    return sum;
  }
  CpuUse Cpu() const {
    CpuUse sum;
    for (const CpuUse& c : cpu) {
      sum.dRunMs += c.dRunMs;
      sum.dUserMs += c.dUserMs;
      sum.dSysMs += c.dSysMs;
    }
    return sum;
  }
  long TotalPolls() const {
    long n = 0;
    for (long p : polls) n += p;
    return n;
  }

  // Adds a slice: the records and CPU at its two ends.
  void Add(const std::vector<RecordCount>& start, const std::vector<RecordCount>& end,
           const std::vector<CpuUse>& cpu_start, const std::vector<CpuUse>& cpu_end) {
    cpu.resize(pids.size());
    for (size_t i = 0; i < pids.size(); ++i) {
      const CpuUse d = cpu_end[i] - cpu_start[i];
      cpu[i].dRunMs += d.dRunMs;
      cpu[i].dUserMs += d.dUserMs;
      cpu[i].dSysMs += d.dSysMs;
    }
    for (int l = 0; l < kLines; ++l) {
      // The plan's line l is its output's line l; a single point's is line 0 of process l.
      const size_t file = bPlan ? 0 : static_cast<size_t>(l);
      const int key = bPlan ? l : 0;
      polls[l] += end[file].polls[key] - start[file].polls[key];
      failed[l] += end[file].failed[key] - start[file].failed[key];
      // The times between one poll's record and the next of the same line, in ms: one
      // exchange and whatever the poller spends between two.
      const std::vector<long>& t = end[file].elapsed[key];
      for (size_t i = static_cast<size_t>(start[file].polls[key]) + 1; i < t.size(); ++i)
        intervals[l].push_back(static_cast<double>(t[i] - t[i - 1]));
    }
  }
};

// Waits until every simulator has answered `polls` more requests than `before` says; false
// after 10 s.
bool WaitForPolls(const std::vector<std::unique_ptr<BenchSimulator>>& sims,
                  const std::vector<int>& before, int polls) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  for (size_t l = 0; l < sims.size(); ++l) {
    while (sims[l]->Answered() < before[l] + polls) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return true;
}

std::vector<int> AnsweredNow(const std::vector<std::unique_ptr<BenchSimulator>>& sims) {
  std::vector<int> n;
  for (const auto& s : sims) n.push_back(s->Answered());
  return n;
}

// One slice of a group: start it, let it poll every line a few times, watch it for `seconds`,
// stop it with SIGTERM.
bool WatchSlice(Watched& w, const std::vector<std::unique_ptr<BenchSimulator>>& sims,
                const std::vector<std::vector<std::string>>& args, int seconds) {
  w.pids.clear();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& cwd = sims[w.bPlan ? 0 : i]->dir();
    w.pids.push_back(StartPoller(PARAMPOLL_CLI_PATH, args[i], cwd, sims[0]->device(), w.errFiles[i],
                                 w.outFiles[i]));
  }
  const auto snapshot = [&](std::vector<CpuUse>& cpu, std::vector<RecordCount>& rec) {
    for (size_t i = 0; i < w.pids.size(); ++i) {
      cpu.push_back(CpuOf(w.pids[i]));
      rec.push_back(CountRecords(w.outFiles[i], w.bPlan));
    }
  };
  if (!WaitForPolls(sims, AnsweredNow(sims), kWarmUpPolls)) {
    std::fprintf(stderr, "plan_bench: the pollers did not start polling every line\n");
    for (pid_t pid : w.pids) kill(pid, SIGTERM);
    for (pid_t pid : w.pids) Reap(pid);
    return false;
  }
  std::vector<CpuUse> cpu_start, cpu_end;
  std::vector<RecordCount> rec_start, rec_end;
  snapshot(cpu_start, rec_start);
  const auto t_start = Clock::now();
  w.rssSamples.push_back(w.SumRss());
  for (int s = 1; s <= seconds; ++s) {
    std::this_thread::sleep_until(t_start + std::chrono::seconds(s));
    w.rssSamples.push_back(w.SumRss());
  }
  snapshot(cpu_end, rec_end);
  w.dWindowMs += Ms(Clock::now() - t_start);
  long hwm = 0, pss = 0;
  for (pid_t pid : w.pids) {
    hwm += ProcKib(pid, "status", "VmHWM");
    pss += ProcKib(pid, "smaps_rollup", "Pss");
  }
  w.nHwmKib = std::max(w.nHwmKib, hwm);
  w.nPssKib = std::max(w.nPssKib, pss);
  for (pid_t pid : w.pids) kill(pid, SIGTERM);
  w.statuses.clear();
  for (pid_t pid : w.pids) w.statuses.push_back(Reap(pid));
  for (const std::string& f : w.errFiles) w.strErr += ReadWhole(f);
  w.Add(rec_start, rec_end, cpu_start, cpu_end);
  return true;
}

const char* Verdict(bool met) {
  return met ? "met" : "MISSED";
}

void PrintRss(const Watched& w, const char* what) {
  const auto [lo, hi] = std::minmax_element(w.rssSamples.begin(), w.rssSamples.end());
  std::printf(
      "  %s VmRSS sampled each second: %ld KiB at the start, %ld at the end, min %ld, "
      "max %ld\n",
      what, w.rssSamples.front(), w.rssSamples.back(), *lo, *hi);
  std::printf("    every 10th sample:");
  for (size_t i = 0; i < w.rssSamples.size(); i += 10) std::printf(" %ld", w.rssSamples[i]);
  std::printf("\n");
}

std::string LoadAverage() {
  std::string s = ReadWhole("/proc/loadavg");
  return s.substr(0, s.find(' ', s.find(' ', s.find(' ') + 1) + 1));
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1, std::atoi(argv[i + 1]));
  }

  std::vector<std::unique_ptr<BenchSimulator>> sims;
  for (int l = 0; l < kLines; ++l) {
    sims.push_back(std::make_unique<BenchSimulator>("plan_bench", std::vector<std::string>{},
                                                    /*count_file=*/true));
    if (!sims.back()->Start()) return 1;
  }
  const std::string dir = sims[0]->dir();
  const std::string load_before = LoadAverage();

  // The line's floor: one exchange at a time, so as many polls a second as exchanges fit in
  // one. Timed before the runs and again after them, as the machine's load may change.
  std::vector<std::vector<double>> exchanges = TimeExchanges(sims);
  if (!FloorOk(exchanges)) return 1;

  // The plan's process and the eight single-point processes take turns in slices, so that a
  // change of the machine's load in the run weighs on both alike.
  const std::string plan_file = dir + "/plan.toml";
  std::ofstream(plan_file) << PlanText(sims);
  Watched plan;
  plan.bPlan = true;
  plan.outFiles = {dir + "/plan.csv"};
  plan.errFiles = {dir + "/plan.err"};
  const std::vector<std::vector<std::string>> plan_args = {
      {"--plan", plan_file, "--format", "csv"}};
  Watched eight;
  std::vector<std::vector<std::string>> eight_args;
  for (int l = 0; l < kLines; ++l) {
    eight.outFiles.push_back(sims[l]->dir() + "/single.csv");
    eight.errFiles.push_back(sims[l]->dir() + "/single.err");
    eight_args.push_back({"--no-settings", "--device", sims[l]->device(), "--net", "1", "--z", "1",
                          "--r", "0", "--type", "float", "--period", std::to_string(kPeriodMs),
                          "--format", "csv"});
  }
  const int slices = seconds >= 2 * kSlices ? kSlices : 1;
  for (int i = 0; i < slices; ++i) {
    const int slice_s = seconds / slices + (i < seconds % slices ? 1 : 0);
    if (!WatchSlice(plan, sims, plan_args, slice_s)) return 1;
    if (!WatchSlice(eight, sims, eight_args, slice_s)) return 1;
  }

  const std::vector<std::vector<double>> after = TimeExchanges(sims);
  if (!FloorOk(after)) return 1;
  std::vector<double> exchange_ms, exchange_mean_ms;
  for (int l = 0; l < kLines; ++l) {
    exchanges[l].insert(exchanges[l].end(), after[l].begin(), after[l].end());
    exchange_ms.push_back(Median(exchanges[l]));
    exchange_mean_ms.push_back(Mean(exchanges[l]));
  }

  // ---- the figures ----
  std::printf(
      "parampoll-cli --plan: %d lines x %zu points at %d ms, each line its own "
      "parampoll-sim;\n%d s measured of each group in %d turns, each turn after %d polls a line\n",
      kLines, std::size(kPoints), kPeriodMs, seconds, slices, kWarmUpPolls);
  std::printf("load average before: %s, after: %s (2 cores shared)\n\n", load_before.c_str(),
              LoadAverage().c_str());

  std::printf("1. the plan in one process: polls of each line against what the line allows\n");
  std::printf(
      "   (allowed: 1 / mean exchange, of %d single exchanges a line timed in this process on "
      "all lines at once,\n    half before the runs, half after; a rate is polls over time, "
      "so its floor is the mean exchange.\n    Strict: the same against 1 / median exchange. "
      "Nominal exchange %.1f ms.)\n",
      2 * kTimedExchanges, kNominalExchangeMs);
  std::printf(
      "   line   exchange ms     allowed/s   polls  failed  polls/s  between polls  "
      "ratio (target >= %.2f)    strict\n",
      kLineRatioTarget);
  std::printf("          median  mean                                      mean ms\n");
  const double window_s = plan.dWindowMs / 1000.0;
  double min_ratio = 1e9, min_strict = 1e9;
  for (int l = 0; l < kLines; ++l) {
    const double allowed = 1000.0 / std::max<double>(kPeriodMs, exchange_mean_ms[l]);
    const double rate = static_cast<double>(plan.polls[l]) / window_s;
    const double ratio = rate / allowed;
    const double strict = rate / (1000.0 / std::max<double>(kPeriodMs, exchange_ms[l]));
    min_ratio = std::min(min_ratio, ratio);
    min_strict = std::min(min_strict, strict);
    std::printf("   %-5s  %6.2f %6.2f   %9.2f   %5ld  %6ld  %7.2f  %13.2f  %.4f %-16s %.4f\n",
                LineName(l).c_str(), exchange_ms[l], exchange_mean_ms[l], allowed, plan.polls[l],
                plan.failed[l], rate, Mean(plan.intervals[l]), ratio,
                Verdict(ratio >= kLineRatioTarget), strict);
  }
  std::printf("   least ratio: %.4f (target >= %.2f: %s); strict, against the median: %.4f\n",
              min_ratio, kLineRatioTarget, Verdict(min_ratio >= kLineRatioTarget), min_strict);

  const long plan_polls = plan.TotalPolls();
  const CpuUse plan_cpu = plan.Cpu();
  const double plan_us = plan_cpu.dRunMs * 1000.0 / static_cast<double>(plan_polls);
  std::printf(
      "  CPU: %.1f ms in %.1f s = %.2f%% of one core (user %.0f ms, system %.0f ms); "
      "%ld polls: %.1f us a poll\n",
      plan_cpu.dRunMs, window_s, plan_cpu.dRunMs / plan.dWindowMs * 100.0, plan_cpu.dUserMs,
      plan_cpu.dSysMs, plan_polls, plan_us);
  const long plan_rss_max = *std::max_element(plan.rssSamples.begin(), plan.rssSamples.end());
  PrintRss(plan, "the plan's");
  std::printf(
      "  peak resident (VmHWM): %ld KiB; Pss at a turn's end, the most %ld KiB (target <= %ld KiB "
      "in "
      "all: %s)\n",
      plan.nHwmKib, plan.nPssKib, kRssTargetKib,
      Verdict(std::max(plan.nHwmKib, plan_rss_max) <= kRssTargetKib));

  std::printf("\n2. the same lines, eight single-point parampoll-cli (Z=1 R=0 float at %d ms)\n",
              kPeriodMs);
  std::printf(
      "   line   polls  failed  polls/s  between polls  ratio to allowed  strict    "
      "CPU ms  us a poll\n");
  std::printf("                                 mean ms\n");
  std::vector<double> single_us;
  for (int l = 0; l < kLines; ++l) {
    const double allowed = 1000.0 / std::max<double>(kPeriodMs, exchange_mean_ms[l]);
    const double strict = 1000.0 / std::max<double>(kPeriodMs, exchange_ms[l]);
    const double rate = static_cast<double>(eight.polls[l]) / (eight.dWindowMs / 1000.0);
    const double cpu = eight.cpu[l].dRunMs;
    single_us.push_back(cpu * 1000.0 / static_cast<double>(eight.polls[l]));
    std::printf("   %-5s  %5ld  %6ld  %7.2f  %13.2f  %16.4f  %.4f  %6.1f  %9.1f\n",
                LineName(l).c_str(), eight.polls[l], eight.failed[l], rate,
                Mean(eight.intervals[l]), rate / allowed, rate / strict, cpu, single_us.back());
  }
  const long eight_polls = eight.TotalPolls();
  const CpuUse eight_cpu = eight.Cpu();
  const double eight_us = eight_cpu.dRunMs * 1000.0 / static_cast<double>(eight_polls);
  std::printf(
      "  CPU: %.1f ms in %.1f s = %.2f%% of one core (user %.0f ms, system %.0f ms); "
      "%ld polls: %.1f us a poll\n",
      eight_cpu.dRunMs, eight.dWindowMs / 1000.0, eight_cpu.dRunMs / eight.dWindowMs * 100.0,
      eight_cpu.dUserMs, eight_cpu.dSysMs, eight_polls, eight_us);
  PrintRss(eight, "the eight's summed");
  std::printf(
      "  summed peak resident (VmHWM): %ld KiB; summed Pss at a turn's end, the most %ld KiB\n",
      eight.nHwmKib, eight.nPssKib);

  const long eight_rss_max = *std::max_element(eight.rssSamples.begin(), eight.rssSamples.end());
  const double single_median_us = Median(single_us);
  std::printf(
      "\n   figure                                       plan      eight     eight/plan  "
      "target\n");
  std::printf(
      "   CPU per poll, us                         %9.1f  %9.1f  %9.2f     eight/plan "
      "> 1: %s\n",
      plan_us, eight_us, eight_us / plan_us, Verdict(eight_us > plan_us));
  std::printf(
      "   resident, peak VmHWM KiB                 %9ld  %9ld  %9.2f     eight/plan "
      "> 1: %s\n",
      plan.nHwmKib, eight.nHwmKib,
      static_cast<double>(eight.nHwmKib) / static_cast<double>(plan.nHwmKib),
      Verdict(eight.nHwmKib > plan.nHwmKib));
  std::printf("   resident, most sampled VmRSS KiB         %9ld  %9ld  %9.2f\n", plan_rss_max,
              eight_rss_max,
              static_cast<double>(eight_rss_max) / static_cast<double>(plan_rss_max));
  std::printf("   proportional (Pss) KiB, most at a turn's end%9ld  %9ld  %9.2f\n", plan.nPssKib,
              eight.nPssKib,
              static_cast<double>(eight.nPssKib) / static_cast<double>(plan.nPssKib));
  std::printf(
      "   CPU per poll of the plan against one single-point poller (median of the eight "
      "%.1f us, from %.1f to %.1f): %.2f (target <= 1: %s)\n",
      single_median_us, *std::min_element(single_us.begin(), single_us.end()),
      *std::max_element(single_us.begin(), single_us.end()), plan_us / single_median_us,
      Verdict(plan_us <= single_median_us));

  std::printf("\n  end on SIGTERM: the plan's exit status %d; the single-point ones",
              WIFEXITED(plan.statuses[0]) ? WEXITSTATUS(plan.statuses[0]) : -1);
  for (int s : eight.statuses) std::printf(" %d", WIFEXITED(s) ? WEXITSTATUS(s) : -1);
  std::printf("\n");
  // The plan's summary at its end names every point, each slice (its ticks merge: a line
  // cannot poll four points in 4 x 50 ms); the rest is shown whole.
  std::string summary_sample, rest;
  int summary_lines = 0;
  for (size_t pos = 0; pos < plan.strErr.size();) {
    const size_t end = std::min(plan.strErr.find('\n', pos), plan.strErr.size() - 1);
    const std::string line = plan.strErr.substr(pos, end + 1 - pos);
    if (line.find("опросов ") != std::string::npos) {
      if (++summary_lines == 1) summary_sample = line;
    } else {
      rest += line;
    }
    pos = end + 1;
  }
  if (summary_lines > 0)
    std::printf("  the plan's stderr: %d summary lines, such as\n%s", summary_lines,
                summary_sample.c_str());
  if (!rest.empty()) std::printf("  the rest of the plan's stderr:\n%s", rest.c_str());
  if (const std::string err = eight.strErr; !err.empty())
    std::printf("  the single-point processes' stderr:\n%s", err.c_str());
  return 0;
}
