// parampoll-cli --scan end to end: the real program as a child process, the simulator on a
// pseudo-terminal as the instruments of one line. Each absent network number costs the
// exchange's 200 ms, so the ranges stay narrow.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "cli_process.h"
#include "log_lines.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "wait_for.h"

namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// The members of one JSON object of strings and whole numbers on one line, each value as
// written (a string unescaped, a number as its digits). Anything else fails the test.
std::map<std::string, std::string> ParseFlatJson(const std::string& line) {
  std::map<std::string, std::string> members;
  size_t i = 0;
  auto fail = [&](const char* what) {
    ADD_FAILURE() << what << " at " << i << " in " << line;
    return std::map<std::string, std::string>{};
  };
  auto string_at = [&](std::string& out) {
    if (i >= line.size() || line[i] != '"') return false;
    for (++i; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\') {
        if (++i >= line.size()) return false;
        const char e = line[i];
        out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
      } else {
        out += line[i];
      }
    }
    return i++ < line.size();
  };
  if (line.empty() || line[i++] != '{') return fail("no object");
  while (i < line.size() && line[i] != '}') {
    if (!members.empty() && line[i++] != ',') return fail("no comma");
    std::string key, value;
    if (!string_at(key) || i >= line.size() || line[i++] != ':') return fail("no key");
    if (i < line.size() && line[i] == '"') {
      if (!string_at(value)) return fail("unended string");
    } else {
      while (i < line.size() && line[i] >= '0' && line[i] <= '9') value += line[i++];
      if (value.empty()) return fail("no value");
    }
    if (!members.emplace(key, value).second) return fail("a key twice");
  }
  if (i + 1 != line.size()) return fail("something after the object");
  return members;
}

std::vector<std::map<std::string, std::string>> ParseJsonLines(const std::string& out) {
  std::vector<std::map<std::string, std::string>> objects;
  for (const std::string& line : SplitLines(out, "\n")) objects.push_back(ParseFlatJson(line));
  return objects;
}

using Object = std::map<std::string, std::string>;

}  // namespace

// A bus of three instruments, one with a signature of its own: each is found at its network
// number with its signature, in order, and nothing else; the status says one answered.
TEST(CliScan, FindsEachInstrumentOfABus) {
  SimProcess sim({"--net", "1", "--net", "7", "--signature", "ПРИБОР-7 V2", "--net", "12"});
  ASSERT_TRUE(sim.ok());
  TempDir cwd;
  const CliResult r = RunCli(
      {"--scan", "--device", sim.device(), "--nets", "0-12", "--format", "jsonl"}, cwd.path());
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<Object> expected = {
      {{"net", "1"}, {"signature", "КАЛДОРИН-СИМ V1.0"}},
      {{"net", "7"}, {"signature", "ПРИБОР-7 V2"}},
      {{"net", "12"}, {"signature", "КАЛДОРИН-СИМ V1.0"}},
  };
  EXPECT_EQ(ParseJsonLines(r.out), expected) << r.out;
  EXPECT_EQ(r.err, "");  // no progress line where standard error is no terminal
  EXPECT_EQ(Count(sim.LogText(), "rx "), 13);  // every number asked once
}

// One instrument among silent numbers, in each format; an error reply in place of the
// signature is found with its result.
TEST(CliScan, WritesEachFormat) {
  struct Case {
    Args sim;
    std::string format;
    std::string out;
  };
  const Case cases[] = {
      {{"--net", "7"}, "jsonl", "{\"net\":7,\"signature\":\"КАЛДОРИН-СИМ V1.0\"}\n"},
      {{"--net", "7"}, "text", "7 КАЛДОРИН-СИМ V1.0\n"},
      {{"--net", "7"},
       "csv",
       "net,signature,result,value\r\n7,КАЛДОРИН-СИМ V1.0,0,КАЛДОРИН-СИМ V1.0\r\n"},
      {{"--net", "6", "--param", "0,0,error:2"},
       "jsonl",
       "{\"net\":6,\"signature\":\"\",\"result\":2,\"value\":\"Ошибка 2h\"}\n"},
      {{"--net", "8", "--fault", "bad-checksum"},
       "csv",
       "net,signature,result,value\r\n8,,257,Ошибка пакета\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format + " " + c.sim[1]);
    SimProcess sim(c.sim);
    ASSERT_TRUE(sim.ok());
    TempDir cwd;
    const CliResult r = RunCli({"--scan", "--port", "2", "--nets", "6-8", "--format", c.format},
                               cwd.path(), {"PARAMPOLL_COM2=" + sim.device()});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

// Nobody answers: status 4, no record (the CSV header only). A port that does not open:
// status 3 with the port's failure as a poll says it, one attempt only. No port: status 2.
TEST(CliScan, NoneFoundPortFailureAndNoPort) {
  SimProcess sim({"--net", "9"});
  ASSERT_TRUE(sim.ok());
  TempDir cwd;
  const CliResult none =
      RunCli({"--scan", "--device", sim.device(), "--nets", "3", "--format", "csv"}, cwd.path());
  EXPECT_TRUE(none.exited);
  EXPECT_EQ(none.status, 4) << none.err;
  EXPECT_EQ(none.out, "net,signature,result,value\r\n");
  EXPECT_EQ(Count(sim.LogText(), "rx "), 1);

  const std::string absent = cwd.File("ttyUSB9");
  const CliResult scan = RunCli({"--scan", "--port", "4", "--device", absent}, cwd.path());
  EXPECT_TRUE(scan.exited);
  EXPECT_EQ(scan.status, 3);
  EXPECT_EQ(scan.out, "");
  const CliResult poll = RunCli({"--port", "4", "--device", absent, "--net", "0"}, cwd.path());
  EXPECT_EQ(poll.status, 3);
  ASSERT_FALSE(poll.err.empty());
  EXPECT_EQ(scan.err, poll.err);
  EXPECT_NE(scan.err.find("COM4 (" + absent + "): нет такого устройства"), std::string::npos)
      << scan.err;

  const CliResult no_port = RunCli({"--scan", "--nets", "1-2"}, cwd.path());
  EXPECT_EQ(no_port.status, 2);
  EXPECT_NE(no_port.err.find("--scan: нужен --port или --device"), std::string::npos)
      << no_port.err;
}

// A stop signal in the middle of a scan of every number: the record of the instrument found
// already is out (written as it was found, before the scan ended), the program ends at once
// with status 0 and says how far it got; nothing is asked after the signal.
TEST(CliScan, StopSignalEndsTheScanWithWhatWasFound) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    SimProcess sim({"--net", "1"});
    ASSERT_TRUE(sim.ok());
    TempDir cwd;
    CliProcess cli({"--scan", "--device", sim.device(), "--format", "jsonl"}, cwd.path(), {},
                   /*stdout_pipe=*/true);
    fcntl(cli.StdoutPipe(), F_SETFL, O_NONBLOCK);
    std::string out;
    ASSERT_TRUE(WaitFor([&] {
      char buf[256];
      const ssize_t n = read(cli.StdoutPipe(), buf, sizeof buf);
      if (n > 0) out.append(buf, static_cast<size_t>(n));
      return out.find('\n') != std::string::npos;
    }));
    EXPECT_EQ(out, "{\"net\":1,\"signature\":\"КАЛДОРИН-СИМ V1.0\"}\n");
    const int asked_at_signal = Count(sim.LogText(), "rx ");
    cli.Signal(sig);
    const CliResult r = cli.Wait(5s);  // a guard: the whole scan would take 51 s
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("поиск прерван: спрошено номеров "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("из 256, найдено приборов 1"), std::string::npos) << r.err;
    EXPECT_LE(Count(sim.LogText(), "rx "), asked_at_signal + 1);
  }
}
