// parampoll-cli --plan --mqtt publishing to a local mosquitto: four simulated lines of two
// points at 50 ms. A subscriber in this process (libmosquitto, a lasting session, QoS 1)
// counts what arrives, by point and seq. Printed: in the steady state, CPU time of the poller
// per delivered record, its resident memory each sample (flat or not), and write calls per
// record (/proc/<pid>/io syscw: the spool's and the numbering's writes and syncs); then the
// broker stopped for an outage, the records queued meanwhile, the time from its restart until
// the subscriber has every record, and the records lost (seq gaps). Nothing is asserted.
//
// Usage: mqtt_bench [--seconds N] [--outage N]   (defaults 30 and 60)

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "bench_simulator.h"
#include "loopback.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLines = 4;

// Write calls a process has made (/proc/<pid>/io, syscw).
long WriteCalls(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long v = 0;
  while (in >> key >> v) {
    if (key == "syscw:") return v;
  }
  return -1;
}

// What arrived: per point the seqs seen.
struct Received {
  std::mutex mutex;
  std::map<std::string, std::set<long>> seqs;
  long nMessages = 0;

  long Distinct() {
    std::lock_guard lock(mutex);
    long n = 0;
    for (const auto& [p, s] : seqs) n += static_cast<long>(s.size());
    return n;
  }
  // Records missing below each point's highest seq.
  long Gaps() {
    std::lock_guard lock(mutex);
    long n = 0;
    for (const auto& [p, s] : seqs) n += *s.rbegin() - static_cast<long>(s.size());
    return n;
  }
};

void OnMessage(mosquitto*, void* obj, const mosquitto_message* m) {
  auto* r = static_cast<Received*>(obj);
  const std::string topic = m->topic;
  if (topic.size() < 10 || topic.compare(topic.size() - 7, 7, "/status") == 0) return;
  const std::string payload(static_cast<const char*>(m->payload),
                            static_cast<size_t>(m->payloadlen));
  const size_t pos = payload.find("\"seq\":");
  if (pos == std::string::npos) return;
  const long seq = std::atol(payload.c_str() + pos + 6);
  std::lock_guard lock(r->mutex);
  r->seqs[topic].insert(seq);
  ++r->nMessages;
}

pid_t StartBroker(const std::string& conf, const std::string& log) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    execlp("mosquitto", "mosquitto", "-c", conf.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 30;
  int outage = 60;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--outage") == 0) outage = std::atoi(argv[i + 1]);
  }
  std::vector<std::unique_ptr<BenchSimulator>> sims;
  std::string plan;
  for (int i = 0; i < kLines; ++i) {
    sims.push_back(std::make_unique<BenchSimulator>("mqtt_bench", std::vector<std::string>{}));
    if (!sims.back()->Start()) return 1;
    plan += "[[line]]\ndevice = \"" + sims.back()->device() + "\"\nnet = 1\nperiod_ms = 50\n";
    plan += "  [[line.point]]\n  name = \"counter" + std::to_string(i) + "\"\n  z = 1\n  r = 1\n";
    plan += "  [[line.point]]\n  name = \"pi" + std::to_string(i) + "\"\n  z = 1\n  r = 0\n";
  }
  const std::string dir = sims[0]->dir();
  std::ofstream(dir + "/plan.toml") << plan;
  const int port = FreeLoopbackPort();
  mkdir((dir + "/broker").c_str(), 0700);
  std::ofstream(dir + "/mosquitto.conf")
      << "listener " << port << " 127.0.0.1\nallow_anonymous true\npersistence true\n"
      << "persistence_location " << dir << "/broker/\nmax_queued_messages 0\n"
      << (geteuid() == 0 ? "user root\n" : "");
  pid_t broker = StartBroker(dir + "/mosquitto.conf", dir + "/broker.log");

  // The subscriber: a lasting session, reconnecting by itself.
  mosquitto_lib_init();
  Received got;
  mosquitto* sub = mosquitto_new("mqtt-bench-reader", false, &got);
  mosquitto_message_callback_set(sub, OnMessage);
  mosquitto_connect_callback_set(sub, [](mosquitto* m, void*, int rc) {
    if (rc == 0) mosquitto_subscribe(m, nullptr, "parampoll/#", 1);
  });
  mosquitto_reconnect_delay_set(sub, 1, 1, false);
  mosquitto_connect(sub, "127.0.0.1", port, 30);
  mosquitto_loop_start(sub);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  const std::string url = "mqtt://127.0.0.1:" + std::to_string(port);
  const pid_t cli = StartPoller(PARAMPOLL_CLI_PATH,
                                {"--plan", dir + "/plan.toml", "--format", "jsonl", "--mqtt", url,
                                 "--spool-dir", dir + "/spool"},
                                dir, "", dir + "/cli.err", dir + "/cli.out");
  std::this_thread::sleep_for(std::chrono::seconds(3));  // warm up

  // The steady state.
  const long got0 = got.Distinct();
  const double cpu0 = CpuMsOf(cli);
  const long w0 = WriteCalls(cli);
  std::printf("steady state, %d s, %d lines x 2 points at 50 ms:\n  rss KiB:", seconds, kLines);
  for (int s = 0; s < seconds; ++s) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (s % std::max(1, seconds / 10) == 0) std::printf(" %ld", RssKib(cli));
  }
  const long delivered = got.Distinct() - got0;
  const double cpu = CpuMsOf(cli) - cpu0;
  const long writes = WriteCalls(cli) - w0;
  std::printf(
      "\n  delivered %ld records (%.1f/s), CPU %.3f ms per record, %.3f write calls per "
      "record\n",
      delivered, static_cast<double>(delivered) / seconds,
      cpu / static_cast<double>(std::max(1L, delivered)),
      static_cast<double>(writes) / static_cast<double>(std::max(1L, delivered)));

  // The outage.
  kill(broker, SIGTERM);
  Reap(broker);
  const long before = got.Distinct();
  std::this_thread::sleep_for(std::chrono::seconds(outage));
  const long rssAfterOutage = RssKib(cli);
  std::ifstream out(dir + "/cli.out");
  long polled = 0;
  for (std::string line; std::getline(out, line);) ++polled;
  std::printf(
      "outage %d s: poller's RSS %ld KiB at its end; %ld records polled so far, %ld "
      "reached the reader\n",
      outage, rssAfterOutage, polled, before);
  const auto restart = Clock::now();
  broker = StartBroker(dir + "/mosquitto.conf", dir + "/broker.log");
  // Drained: the reader has caught up with everything polled before the restart.
  while (got.Distinct() < polled &&
         Clock::now() - restart < std::chrono::seconds(outage * 2 + 30)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::printf(
      "after the restart: %ld queued records drained in %.2f s (%.0f records/s beside "
      "the live ones)\n",
      polled - before, std::chrono::duration<double>(Clock::now() - restart).count(),
      static_cast<double>(polled - before) /
          std::max(0.001, std::chrono::duration<double>(Clock::now() - restart).count()));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  kill(cli, SIGTERM);
  Reap(cli);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  long total = 0;
  std::ifstream all(dir + "/cli.out");
  for (std::string line; std::getline(all, line);) ++total;
  std::printf(
      "end: %ld records polled, %ld distinct records arrived (%ld messages), seq gaps "
      "(lost) %ld\n",
      total, got.Distinct(), got.nMessages, got.Gaps());
  mosquitto_loop_stop(sub, true);
  mosquitto_destroy(sub);
  kill(broker, SIGTERM);
  Reap(broker);
  return 0;
}
