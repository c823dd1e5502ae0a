// A long run of parampoll-cli as it runs in service: quiet polling at 50 ms with the log,
// against parampoll-sim's counter (1, 2, 3 ... one per reply), watched from outside through
// /proc and stopped with SIGTERM at the end.
//
// Samples the program's resident memory and CPU time every few seconds and prints a line a
// minute; at the end prints the polls made (requests the simulator answered), the record
// lines in the log, the resident memory at the start, at the end and its maximum, the CPU
// share in % of one core, and whether the log holds every counter value exactly once. Exits
// with 1 when lines were lost or doubled, 2 when the run could not be made.
//
// Usage: soak_bench [--seconds N] [--sample S]   (defaults 3600 and 5)

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "bench_simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPeriodMs = 50;
constexpr int kReportEverySeconds = 60;

// The value field of each record line (the third tab-separated field, the line end dropped),
// after the log's header line.
std::vector<std::string> ValueFields(const std::string& log) {
  std::vector<std::string> values;
  std::istringstream in(log);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find('\t');
    const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
    values.push_back(second == std::string::npos ? "<no value field>" : line.substr(second + 1));
  }
  return values;
}

// The counter in a value field ("17," as the log writes a float); -1 when it holds none.
long CounterOf(std::string value) {
  if (!value.empty() && value.back() == ',') value.pop_back();
  if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::atol(value.c_str());
}

// Up to `limit` numbers of a list, for a message.
std::string FirstOf(const std::vector<long>& numbers, size_t limit = 20) {
  std::string text;
  for (size_t i = 0; i < numbers.size() && i < limit; ++i)
    text += (i == 0 ? "" : ", ") + std::to_string(numbers[i]);
  if (numbers.size() > limit) text += ", ...";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 3600;
  int sample_seconds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--sample") == 0) sample_seconds = std::max(1, std::atoi(argv[i + 1]));
  }
  // The output often goes to a file that is read while the run goes on.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  BenchSimulator sim("soak_bench", {"--net", "1", "--param", "1,1,counter"}, /*count_file=*/true);
  if (!sim.Start()) return 2;

  const std::string err_file = sim.dir() + "/cli.err";
  // Every poll made is one CSV record on standard output, whatever became of it.
  const std::string out_file = sim.dir() + "/cli.csv";
  const pid_t pid =
      StartPoller(PARAMPOLL_CLI_PATH,
                  {"--no-settings", "--net", "1", "--z", "1", "--r", "1", "--type", "float",
                   "--quiet", "--log", "--period", std::to_string(kPeriodMs), "--format", "csv"},
                  sim.dir(), sim.device(), err_file, out_file);
  std::printf(
      "parampoll-cli --quiet --log --period %d against parampoll-sim's counter, %d s, "
      "sampled every %d s\n",
      kPeriodMs, seconds, sample_seconds);

  // The start figures once the first polls have run.
  const auto ready_deadline = Clock::now() + std::chrono::seconds(10);
  while (sim.Answered() < 3 && Clock::now() < ready_deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (sim.Answered() < 3) {
    std::fprintf(stderr, "soak_bench: polling did not start:\n%s", ReadWhole(err_file).c_str());
    kill(pid, SIGKILL);
    Reap(pid);
    return 2;
  }
  const long rss_start = RssKib(pid);
  const double cpu_start = CpuMsOf(pid);
  const auto t_start = Clock::now();
  long rss_max = rss_start;
  long rss_last = rss_start;
  double cpu_last = cpu_start;

  // Samples until the end; a line a minute tells how the run goes.
  auto minute_start = t_start;
  double minute_cpu = cpu_start;
  bool died = false;
  for (int s = sample_seconds; !died; s += sample_seconds) {
    std::this_thread::sleep_until(t_start + std::chrono::seconds(std::min(s, seconds)));
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      died = true;
      std::printf("  the program ended by itself (wait status %d):\n%s", status,
                  ReadWhole(err_file).c_str());
      break;
    }
    rss_last = RssKib(pid);
    cpu_last = CpuMsOf(pid);
    rss_max = std::max(rss_max, rss_last);
    const auto now = Clock::now();
    if (s / kReportEverySeconds > (s - sample_seconds) / kReportEverySeconds || s >= seconds) {
      std::printf(
          "  %6.0f s: %d polls, resident %ld KiB (max %ld), CPU %.2f%% since the last line\n",
          Ms(now - t_start) / 1000.0, sim.Answered(), rss_last, rss_max,
          (cpu_last - minute_cpu) / Ms(now - minute_start) * 100.0);
      minute_start = now;
      minute_cpu = cpu_last;
    }
    if (s >= seconds) break;
  }
  const double wall_ms = Ms(Clock::now() - t_start);
  if (died) return 2;

  kill(pid, SIGTERM);
  const int status = Reap(pid);
  const int answered = sim.Answered();
  const std::string err = ReadWhole(err_file);

  const std::string log_file = FindLog(sim.dir());
  if (log_file.empty()) {
    std::printf("  no log was written\n");
    return 2;
  }
  const std::vector<std::string> values = ValueFields(ReadWhole(log_file));

  // Each answer is one counter value: 1 ... answered, each once, the starting poll's too.
  std::map<long, int> seen;
  std::vector<long> unreadable;  // record numbers (from 1) whose value is no counter
  for (size_t i = 0; i < values.size(); ++i) {
    const long v = CounterOf(values[i]);
    if (v < 1)
      unreadable.push_back(static_cast<long>(i + 1));
    else
      ++seen[v];
  }
  std::vector<long> missing, doubled, unexpected;
  for (long v = 1; v <= answered; ++v) {
    if (seen.count(v) == 0) missing.push_back(v);
  }
  for (const auto& [v, n] : seen) {
    if (n > 1) doubled.push_back(v);
    if (v > answered) unexpected.push_back(v);
  }
  // A poll the signal cut short may have been answered after the poller gave up on it: no
  // measurement, and no line.
  const bool cut_short = err.find("опрос прерван") != std::string::npos;
  const bool last_cut = cut_short && missing.size() == 1 && missing[0] == answered;
  if (last_cut) missing.clear();

  // The polls made and how their exchanges went, from the records on standard output.
  const std::string csv = ReadWhole(out_file);
  long polls = -1;                       // less the header row
  std::map<std::string, long> failures;  // result code -> polls
  for (size_t at = 0, end; (end = csv.find('\n', at)) != std::string::npos; at = end + 1) {
    ++polls;
    const std::string row = csv.substr(at, end - at);
    const size_t c1 = row.find(',');
    const size_t c2 = row.find(',', c1 + 1);
    const size_t c3 = row.find(',', c2 + 1);
    if (polls > 0 && c3 != std::string::npos && row.substr(c2 + 1, c3 - c2 - 1) != "0")
      ++failures[row.substr(c2 + 1, c3 - c2 - 1)];
  }
  long failed = 0;
  std::string failure_text;
  for (const auto& [code, n] : failures) {
    failed += n;
    failure_text += (failure_text.empty() ? "" : ", ") + std::to_string(n) + " x result " + code;
  }
  const long lines_lost = polls - static_cast<long>(values.size());

  std::printf("  polls made:       %ld (%.2f/s); answered by the simulator: %d\n", polls,
              static_cast<double>(polls) * 1000.0 / wall_ms, answered);
  std::printf("  record lines:     %zu\n", values.size());
  std::printf("  failed exchanges: %ld%s%s%s\n", failed, failed ? " (" : "", failure_text.c_str(),
              failed ? ")" : "");
  std::printf("  resident memory:  %ld KiB at the start, %ld KiB at the end, max %ld KiB\n",
              rss_start, rss_last, rss_max);
  std::printf("  CPU:              %.2f%% of one core\n", (cpu_last - cpu_start) / wall_ms * 100.0);
  std::printf("  end on SIGTERM:   exit status %d%s\n",
              WIFEXITED(status) ? WEXITSTATUS(status) : -1,
              last_cut ? "; the last request, answered after the signal cut its poll short, is "
                         "no measurement"
                       : "");
  // A record line per poll made, and every answer either in the log as its counter value or
  // as one of the failed exchanges' error lines (a reply that came broken); nothing twice.
  const bool lost = lines_lost != 0 || !doubled.empty() || !unexpected.empty() ||
                    static_cast<long>(unreadable.size()) != failed ||
                    static_cast<long>(missing.size()) > failed;
  if (!lost) {
    std::printf("  lines lost: 0 (a record line for each of the %ld polls)\n", polls);
  } else {
    std::printf(
        "  lines lost: %ld; %zu counter values missing, %zu doubled, %zu beyond the answers, "
        "%zu error lines for %ld failed exchanges\n",
        lines_lost, missing.size(), doubled.size(), unexpected.size(), unreadable.size(), failed);
    if (!missing.empty()) std::printf("    missing values:   %s\n", FirstOf(missing).c_str());
    if (!doubled.empty()) std::printf("    doubled values:   %s\n", FirstOf(doubled).c_str());
    if (!unexpected.empty()) std::printf("    values beyond:    %s\n", FirstOf(unexpected).c_str());
    if (!unreadable.empty())
      std::printf("    unreadable records: %s\n", FirstOf(unreadable).c_str());
  }
  if (!err.empty()) std::printf("  its stderr:\n%s", err.c_str());
  return lost ? 1 : 0;
}
