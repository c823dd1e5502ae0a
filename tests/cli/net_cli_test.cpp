// The headless poller on a network port: ser2net in front of the simulator goes away in the
// middle of a periodic run and comes back.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli_process.h"
#include "ser2net_process.h"
#include "sim_process.h"
#include "temp_dir.h"

namespace {

// Lines of the poller's standard output as they come through the pipe.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line; false at the end of the output or when none comes within 20 s.
  bool Next(std::string& line) {
    for (;;) {
      if (const size_t nl = buffer_.find('\n'); nl != std::string::npos) {
        line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return true;
      }
      pollfd pfd{fd_, POLLIN, 0};
      if (poll(&pfd, 1, 20000) <= 0) return false;
      char chunk[512];
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buffer_;
};

bool IsPortError(const std::string& line) {
  return line.find("Ошибка COM порта") != std::string::npos;
}

std::string ModeName(const testing::TestParamInfo<Ser2netMode>& row) {
  return row.param == Ser2netMode::kRaw ? "Raw" : "Rfc2217";
}

class NetCliTest : public testing::TestWithParam<Ser2netMode> {};

TEST_P(NetCliTest, PollingGoesOnWhileTheServerIsAwayAndValuesReturn) {
  SimProcess sim({"--net", "1"});
  ASSERT_TRUE(sim.ok());
  Ser2netProcess server(sim.device(), GetParam());
  ASSERT_TRUE(server.ok());
  TempDir dir;
  const int kPolls = 30;
  CliProcess cli({"--no-settings", "--device", server.Url(), "--net", "1", "--z", "1", "--r", "0",
                  "--type", "float", "--period", "100", "--count", std::to_string(kPolls)},
                 dir.path(), {}, /*stdout_pipe=*/true);
  LineReader out(cli.StdoutPipe());
  std::vector<std::string> lines;
  std::string line;
  // Values first; then the server goes, and the port errors come at the period.
  while (lines.size() < 3 && out.Next(line)) lines.push_back(line);
  server.Stop();
  int errors = 0;
  while (errors < 3 && out.Next(line)) {
    lines.push_back(line);
    errors += IsPortError(line);
  }
  ASSERT_TRUE(server.Start());
  while (out.Next(line)) lines.push_back(line);
  const CliResult result = cli.Wait();

  ASSERT_EQ(lines.size(), static_cast<size_t>(kPolls)) << result.err;
  for (size_t i = 0; i < 3; ++i) EXPECT_NE(lines[i].find("3.1415927"), std::string::npos) << lines[i];
  EXPECT_GE(errors, 3);
  // The values come back once the server is there again.
  EXPECT_NE(lines.back().find("3.1415927"), std::string::npos) << lines.back();
  // A run with port errors ends with the port's status, the reason told on standard error.
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 3);
  EXPECT_NE(result.err.find("сервер"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(server.Url()), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Ser2net, NetCliTest,
                         testing::Values(Ser2netMode::kRaw, Ser2netMode::kRfc2217), ModeName);

}  // namespace
