// parampoll-cli --metrics end to end: the real program polling the simulator over a plan,
// its /metrics fetched over a socket and checked by promtool, against the records it printed;
// hostile clients beside it; a taken port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli_metrics.h"
#include "cli_process.h"
#include "http_client.h"
#include "log_lines.h"
#include "sim_process.h"

namespace {

using Args = std::vector<std::string>;

TEST(MetricsAddress, HostIsOptionalAndIpv6GoesInBrackets) {
  const struct {
    const char* text;
    bool ok;
    const char* host;
    int port;
  } cases[] = {
      {"9101", true, "127.0.0.1", 9101},
      {":9101", true, "127.0.0.1", 9101},
      {"0.0.0.0:9101", true, "0.0.0.0", 9101},
      {"localhost:80", true, "localhost", 80},
      {"[::1]:9101", true, "::1", 9101},
      {"[::]:0", true, "::", 0},
      {"127.0.0.1:65535", true, "127.0.0.1", 65535},
      {"127.0.0.1:65536", false, "", 0},
      {"::1:9101", false, "", 0},
      {"[::1]9101", false, "", 0},
      {"[::1", false, "", 0},
      {"host:", false, "", 0},
      {"", false, "", 0},
      {"host:-1", false, "", 0},
      {"host:+80", false, "", 0},
      {"host:80x", false, "", 0},
  };
  for (const auto& c : cases) {
    MetricsAddress a;
    std::string error;
    ASSERT_EQ(ParseMetricsAddress(c.text, a, error), c.ok) << c.text << ": " << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.text;
      continue;
    }
    EXPECT_EQ(a.strHost, c.host) << c.text;
    EXPECT_EQ(a.nPort, c.port) << c.text;
  }
}

// The JSON records printed so far, by point.
std::map<std::string, int> RecordsByPoint(const std::string& out) {
  std::map<std::string, int> n;
  const std::regex point(R"re("point":"([^"]*)")re");
  std::smatch m;
  for (const std::string& line : SplitLines(out, "\n")) {
    if (std::regex_search(line, m, point)) ++n[m[1]];
  }
  return n;
}

int Total(const std::map<std::string, int>& n) {
  int total = 0;
  for (const auto& [point, count] : n) total += count;
  return total;
}

// parampoll_polls_total summed over results, by point.
std::map<std::string, int> PollsByPoint(const std::string& metrics) {
  std::map<std::string, int> n;
  const std::regex sample(
      R"re(^parampoll_polls_total\{point="([^"]*)",line="[^"]*",result="[a-z_]+"\} ([0-9]+)$)re");
  std::smatch m;
  for (const std::string& line : SplitLines(metrics, "\n")) {
    if (std::regex_match(line, m, sample)) n[m[1]] += std::stoi(m[2]);
  }
  return n;
}

// promtool's verdict on an exposition text: its output, empty when it found nothing.
std::string PromtoolCheck(const std::string& text, const TempDir& dir) {
  const std::string file = dir.File("scrape.txt");
  WriteFileBytes(file, text);
  const std::string command = "promtool check metrics < '" + file + "' 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return "popen failed";
  std::string out;
  char buf[512];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = ::pclose(p);
  if (status != 0)
    return "promtool (Debian's prometheus) exit " + std::to_string(status) + ": " + out;
  return out;
}

class MetricsE2eTest : public ::testing::Test {
 protected:
  // Starts a plan of two points on the simulator's line, each every `period_ms`, serving its
  // metrics on a free port of 127.0.0.1; returns once the port is known.
  void Start(int period_ms) {
    ASSERT_TRUE(sim_.ok());
    const std::string period = std::to_string(period_ms);
    WriteFileBytes(work_.File("plan.toml"),
                   "[[line]]\nname = \"bus\"\ndevice = \"" + sim_.device() +
                       "\"\n  [[line.point]]\n  name = \"pi\"\n  net = 1\n  z = 1\n  r = 0\n"
                       "  period_ms = " +
                       period +
                       "\n  [[line.point]]\n  name = \"k d\"\n  net = 1\n  z = 2\n  r = 0\n"
                       "  type = \"kdfp\"\n  period_ms = " +
                       period + "\n");
    cli_ = std::make_unique<CliProcess>(
        Args{"--plan", "plan.toml", "--format", "jsonl", "--metrics", "127.0.0.1:0"}, work_.path());
    const std::regex served(R"(метрики: http://127\.0\.0\.1:([0-9]+)/metrics)");
    std::smatch m;
    std::string err;
    ASSERT_TRUE(WaitFor([&] {
      err = Stderr();
      return std::regex_search(err, m, served);
    })) << err;
    port_ = std::stoi(m[1]);
  }

  std::string Stderr() const { return ReadFileBytes(cli_->StderrFile()); }
  std::string Stdout() const { return ReadFileBytes(cli_->StdoutFile()); }
  int Records() const { return Total(RecordsByPoint(Stdout())); }

  // Stops the run by SIGTERM; it ends as a run does.
  void Stop() {
    cli_->Signal(SIGTERM);
    const CliResult r = cli_->Wait();
    EXPECT_TRUE(r.exited) << r.err;
  }

  SimProcess sim_;
  TempDir work_;
  std::unique_ptr<CliProcess> cli_;
  int port_ = 0;
};

TEST_F(MetricsE2eTest, AScrapeCountsEveryPrintedPollAndPassesPromtool) {
  // Both points poll once every 1.5 s, one after the other: between their pairs of records
  // the run is quiet for a second and more. A scrape taken then, with the records printed
  // before and after it the same, must count exactly those records.
  Start(1500);
  bool compared = false;
  for (int attempt = 0; attempt < 10 && !compared; ++attempt) {
    int before = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
          before = Records();
          return before >= 4 * (attempt + 1) && before % 2 == 0;
        },
        std::chrono::seconds(30)));
    const HttpReply reply = HttpRequest(port_, "GET", "/metrics");
    const std::map<std::string, int> printed = RecordsByPoint(Stdout());
    if (Total(printed) != before) continue;  // a poll came in between: another pair
    compared = true;
    ASSERT_EQ(reply.status, 200) << reply.head;
    EXPECT_NE(reply.head.find("Content-Type: text/plain; version=0.0.4"), std::string::npos)
        << reply.head;
    EXPECT_EQ(PollsByPoint(reply.body), printed) << reply.body;
    EXPECT_EQ(PromtoolCheck(reply.body, work_), "") << reply.body;
    EXPECT_NE(reply.body.find("parampoll_polls_total{point=\"k d\",line=\"bus\",result=\"ok\"} " +
                              std::to_string(printed.at("k d"))),
              std::string::npos)
        << reply.body;
    EXPECT_NE(reply.body.find("parampoll_line_port_open{line=\"bus\"} 1"), std::string::npos);
    EXPECT_NE(reply.body.find("parampoll_round_trip_seconds_count{line=\"bus\"} " +
                              std::to_string(before)),
              std::string::npos)
        << reply.body;
    EXPECT_NE(reply.body.find("parampoll_last_value_timestamp_seconds{point=\"pi\"} "),
              std::string::npos);
  }
  EXPECT_TRUE(compared) << "no quiet moment between the polls in ten tries";
  Stop();
}

TEST_F(MetricsE2eTest, OnlyGetAndHeadOfTheMetricsAndTheIndexAreAnswered) {
  Start(1000);
  const struct {
    const char* method;
    const char* path;
    int status;
    const char* in_head;
    const char* in_body;  // nullptr: the body is empty
  } cases[] = {
      {"GET", "/metrics", 200, "version=0.0.4", "# TYPE parampoll_polls_total counter"},
      {"HEAD", "/metrics", 200, "version=0.0.4", nullptr},
      {"GET", "/", 200, "text/html", "href=\"/metrics\""},
      {"POST", "/metrics", 405, "Allow: GET, HEAD", "method not allowed"},
      {"DELETE", "/", 405, "Allow: GET, HEAD", "method not allowed"},
      {"GET", "/metrics/", 404, "", "not found"},
      {"GET", "/favicon.ico", 404, "", "not found"},
      {"GET", "/metrics?x=1", 200, "version=0.0.4", "parampoll_up 1"},
  };
  for (const auto& c : cases) {
    const HttpReply r = HttpRequest(port_, c.method, c.path);
    const std::string what = std::string(c.method) + " " + c.path;
    EXPECT_EQ(r.status, c.status) << what << "\n" << r.head;
    EXPECT_NE(r.head.find(c.in_head), std::string::npos) << what << "\n" << r.head;
    if (c.in_body == nullptr) {
      EXPECT_EQ(r.body, "") << what;
    } else {
      EXPECT_NE(r.body.find(c.in_body), std::string::npos) << what << "\n" << r.body;
    }
  }
  Stop();
}

// Slow, huge and malformed requests beside the run: polling goes on at its period and
// /metrics still answers.
TEST_F(MetricsE2eTest, HostileClientsStallNeitherPollingNorTheScrape) {
  Start(100);
  ASSERT_TRUE(WaitFor([&] { return Records() >= 2; }));

  std::vector<std::unique_ptr<LocalConnection>> idle;  // connect and send nothing
  for (int i = 0; i < 4; ++i) idle.push_back(std::make_unique<LocalConnection>(port_));
  LocalConnection slow(port_);  // a request a byte at a time, never finished
  ASSERT_TRUE(slow.Send("GET /metr"));

  // A header of a megabyte, from a thread of its own: the server may stop reading at any
  // point of it.
  std::string huge_reply;
  std::thread huge([&] {
    LocalConnection c(port_);
    c.Send("GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n");
    huge_reply = c.ReadToEnd(std::chrono::seconds(20));
  });
  LocalConnection garbage(port_);
  ASSERT_TRUE(garbage.Send(std::string("\x16\x03\x01\x00\xff garbage \0\r\n\r\n", 20)));

  const int before = Records();
  for (int i = 0; i < 5; ++i) {
    const HttpReply r = HttpRequest(port_, "GET", "/metrics");
    EXPECT_EQ(r.status, 200) << r.head;
    EXPECT_NE(r.body.find("parampoll_polls_total"), std::string::npos);
    slow.Send("i");
  }
  // Two points every 100 ms: twenty records come within a second or so; 20 s is only a guard.
  EXPECT_TRUE(WaitFor([&] { return Records() >= before + 20; }, std::chrono::seconds(20)))
      << Records() - before << " records while the hostile clients were there";

  huge.join();
  const HttpReply huge_parsed = ParseHttpReply(huge_reply);
  EXPECT_TRUE(huge_reply.empty() || (huge_parsed.status >= 400 && huge_parsed.status < 500))
      << huge_parsed.head;
  const HttpReply garbage_reply = ParseHttpReply(garbage.ReadToEnd(std::chrono::seconds(20)));
  EXPECT_TRUE(garbage_reply.status == 0 || garbage_reply.status == 400) << garbage_reply.head;
  // The idle ones are let go at the server's time limit.
  for (auto& c : idle) {
    bool closed = false;
    c->ReadToEnd(std::chrono::seconds(30), &closed);
    EXPECT_TRUE(closed);
  }
  Stop();
}

// Number of descriptors the process has open.
int OpenDescriptors(pid_t pid) {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

// A flood of idle connections takes no more than the server's bound of descriptors, polling
// goes on, and /metrics answers again once they are let go.
TEST_F(MetricsE2eTest, AFloodOfConnectionsIsBounded) {
  Start(100);
  ASSERT_TRUE(WaitFor([&] { return Records() >= 2; }));
  const int base = OpenDescriptors(cli_->pid());
  ASSERT_GT(base, 0);

  std::vector<std::unique_ptr<LocalConnection>> flood;
  for (int i = 0; i < 64; ++i) flood.push_back(std::make_unique<LocalConnection>(port_, true));
  const int before = Records();
  EXPECT_TRUE(WaitFor([&] { return Records() >= before + 20; }, std::chrono::seconds(20)));
  // The exchanges open and close the line's device, so sample a few times; the bound holds at
  // each.
  for (int i = 0; i < 20; ++i) {
    EXPECT_LE(OpenDescriptors(cli_->pid()), base + static_cast<int>(METRICS_CONNECTIONS) + 2);
  }
  flood.clear();
  EXPECT_TRUE(WaitFor([&] { return HttpRequest(port_, "GET", "/metrics").status == 200; },
                      std::chrono::seconds(30)));
  Stop();
}

TEST(MetricsE2e, ATakenPortIsRefusedBeforeAnyPoll) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  TempDir work;
  WriteFileBytes(work.File("plan.toml"), "[[line]]\ndevice = \"" + sim.device() +
                                             "\"\n  [[line.point]]\n  name = \"pi\"\n"
                                             "  net = 1\n  z = 1\n  r = 0\n  period_ms = 50\n");
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &size), 0);
  const std::string address = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));

  const CliResult r = RunCli({"--plan", "plan.toml", "--metrics", address}, work.path());
  ::close(holder);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find(address + ": порт занят"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_EQ(sim.Answered(), 0);
}

}  // namespace
