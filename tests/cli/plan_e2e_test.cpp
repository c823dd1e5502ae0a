// parampoll-cli --plan end to end: the real program polling simulators on pseudo-terminals,
// several lines side by side.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli_process.h"
#include "log_lines.h"
#include "ser2net_process.h"
#include "sim_process.h"

namespace {

using Args = std::vector<std::string>;

// A line of a plan: its device and its points, each "name,net,z,r,type,period_ms[,unit]".
struct LineSpec {
  std::string device;
  std::vector<std::string> points;
};

std::string PlanText(const std::vector<LineSpec>& lines) {
  std::string text;
  for (const LineSpec& line : lines) {
    text += "[[line]]\ndevice = \"" + line.device + "\"\n";
    for (const std::string& point : line.points) {
      std::vector<std::string> f;
      for (size_t start = 0;;) {
        const size_t comma = point.find(',', start);
        f.push_back(point.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      text += "  [[line.point]]\n  name = \"" + f[0] + "\"\n  net = " + f[1] + "\n  z = " + f[2] +
              "\n  r = " + f[3] + "\n  type = \"" + f[4] + "\"\n  period_ms = " + f[5] + "\n";
      if (f.size() > 6) text += "  unit = \"" + f[6] + "\"\n";
    }
  }
  return text;
}

// The value of "key" in a JSON line as its raw text: a string's contents or a number.
std::string JsonField(const std::string& line, const std::string& key) {
  const std::string tag = "\"" + key + "\":";
  size_t pos = line.find(tag);
  if (pos == std::string::npos) return "<absent>";
  pos += tag.size();
  if (line[pos] == '"') {
    const size_t end = line.find('"', pos + 1);
    return line.substr(pos + 1, end - pos - 1);
  }
  const size_t end = line.find_first_of(",}", pos);
  return line.substr(pos, end - pos);
}

// The JSON records of each point, in the order they came.
std::map<std::string, std::vector<std::string>> ByPoint(const std::string& out) {
  std::map<std::string, std::vector<std::string>> points;
  for (const std::string& line : SplitLines(out, "\n")) {
    if (!line.empty()) points[JsonField(line, "point")].push_back(line);
  }
  return points;
}

class PlanE2eTest : public ::testing::Test {
 protected:
  std::string WritePlan(const std::vector<LineSpec>& lines) {
    const std::string file = work_.File("plan.toml");
    WriteFileBytes(file, PlanText(lines));
    return file;
  }

  TempDir work_;
};

TEST_F(PlanE2eTest, TwoLinesWithTwoPointsEachGiveEveryPointsRecords) {
  SimProcess a;  // the demo table on network 1
  SimProcess b({"--net", "7", "--param", "1,0,float:-2.5", "--param", "3,0,ascii:V1.2"});
  ASSERT_TRUE(a.ok() && b.ok());
  WritePlan({{a.device(), {"pi,1,0x01,0,float,50,м³/ч", "kdfp,1,2,0,kdfp,50"}},
             {b.device(), {"minus,7,1,0,float,50,°C", "ver,7,3,0,ascii,50"}}});
  const CliResult r =
      RunCli({"--plan", "plan.toml", "--count", "3", "--format", "jsonl"}, work_.path());
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;

  const auto points = ByPoint(r.out);
  const std::map<std::string, std::pair<std::string, std::string>> expected = {
      {"pi", {"3.1415927", "м³/ч"}},
      {"kdfp", {"168.42456", ""}},
      {"minus", {"-2.5", "°C"}},
      {"ver", {"V1.2", ""}}};
  ASSERT_EQ(points.size(), expected.size()) << r.out;
  for (const auto& [name, want] : expected) {
    const auto it = points.find(name);
    ASSERT_NE(it, points.end()) << name;
    EXPECT_EQ(it->second.size(), 3u) << name;
    for (const std::string& line : it->second) {
      EXPECT_EQ(JsonField(line, "value"), want.first) << line;
      EXPECT_EQ(JsonField(line, "unit"), want.second) << line;
      EXPECT_EQ(JsonField(line, "result"), "0") << line;
    }
  }
  EXPECT_EQ(a.Answered() + b.Answered(), 12);
}

TEST_F(PlanE2eTest, LinesBehindSerialDeviceServersArePolledLikeLocalOnes) {
  SimProcess raw_sim;
  SimProcess telnet_sim({"--net", "7", "--param", "FF,0,hex:FFFF"});  // 0xFF both ways: "яя"
  ASSERT_TRUE(raw_sim.ok() && telnet_sim.ok());
  Ser2netProcess raw(raw_sim.device(), Ser2netMode::kRaw);
  Ser2netProcess telnet(telnet_sim.device(), Ser2netMode::kRfc2217);
  ASSERT_TRUE(raw.ok() && telnet.ok());
  WritePlan({{raw.Url(), {"pi,1,1,0,float,50"}}, {telnet.Url(), {"ya,7,0xff,0,ascii,50"}}});
  const CliResult r =
      RunCli({"--plan", "plan.toml", "--count", "3", "--format", "jsonl"}, work_.path());
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto points = ByPoint(r.out);
  ASSERT_EQ(points.count("pi"), 1u) << r.out;
  ASSERT_EQ(points.count("ya"), 1u) << r.out;
  EXPECT_EQ(points.at("pi").size(), 3u);
  EXPECT_EQ(points.at("ya").size(), 3u);
  for (const std::string& line : points.at("pi")) EXPECT_EQ(JsonField(line, "value"), "3.1415927");
  for (const std::string& line : points.at("ya")) EXPECT_EQ(JsonField(line, "value"), "яя");
}

TEST_F(PlanE2eTest, ABadPlanIsRefusedBeforeAnyByteIsSent) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  std::string text = PlanText({{sim.device(), {"pi,1,1,0,float,100", "pi,1,2,0,double,100"}}});
  WriteFileBytes(work_.File("plan.toml"), text);
  const CliResult r = RunCli({"--plan", "plan.toml"}, work_.path());
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("plan.toml:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("double"), std::string::npos) << r.err;
  EXPECT_EQ(Count(r.err, "plan.toml:"), 2) << r.err;  // the type and the duplicate name
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(sim.Answered(), 0);
}

// Z and R are hex in a plan as on the command line: "10" and 0x0A are two parameters, and
// the demo table's KDFP at Z 2 and counter at Z 1 R 1 answer a Z and R written in hex.
TEST_F(PlanE2eTest, ZAndRWrittenInHexPollTheirParameters) {
  SimProcess sim({"--param", "10,0,float:2.5", "--param", "A,0,float:7.5"});
  SimProcess demo;
  ASSERT_TRUE(sim.ok() && demo.ok());
  WritePlan({{sim.device(), {"hex10,1,\"10\",0,float,50", "hex0a,1,0x0A,0,float,50"}},
             {demo.device(), {"kdfp,1,\"02\",0,kdfp,50", "counter,1,0x01,\"01\",float,50"}}});
  const CliResult r =
      RunCli({"--plan", "plan.toml", "--count", "2", "--format", "jsonl"}, work_.path());
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto points = ByPoint(r.out);
  const std::map<std::string, std::string> expected = {
      {"hex10", "2.5"}, {"hex0a", "7.5"}, {"kdfp", "168.42456"}};
  for (const auto& [name, value] : expected) {
    ASSERT_EQ(points.count(name), 1u) << name << "\n" << r.out;
    for (const std::string& line : points.at(name)) EXPECT_EQ(JsonField(line, "value"), value);
  }
  ASSERT_EQ(points.count("counter"), 1u) << r.out;
  ASSERT_EQ(points.at("counter").size(), 2u);
  // The counter at Z 1 R 1 counts up from poll to poll.
  for (const std::string& line : points.at("counter")) EXPECT_EQ(JsonField(line, "result"), "0");
  EXPECT_NE(JsonField(points.at("counter")[0], "value"),
            JsonField(points.at("counter")[1], "value"));
}

// A plan written for the old reading, z = 10 meaning 0x0A, is refused at start with its line
// and the hex forms to write.
TEST_F(PlanE2eTest, ADecimalZAboveNineIsRefusedWithItsHexForms) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  WritePlan({{sim.device(), {"pi,1,1,0,float,50", "old,1,10,0,float,50"}}});
  const CliResult r = RunCli({"--plan", "plan.toml", "--count", "1"}, work_.path());
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("plan.toml:13: z = 10: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("z = 0x0A"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("z = \"0A\""), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(sim.Answered(), 0);
}

// What the plan cannot do with this command line is refused before any byte and before a
// delivery opens: a --log-dir that is no directory, a point on the broker's status topic, a
// network device whose name is not valid.
TEST_F(PlanE2eTest, APlanThatCannotWorkIsRefusedAtStart) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  WriteFileBytes(work_.File("a-file"), "");
  struct Case {
    std::vector<LineSpec> plan;
    Args args;
    std::vector<std::string> pieces;  // of standard error
  };
  const std::string dev = sim.device();
  const Case cases[] = {
      {{{dev, {"pi,1,1,0,float,50"}}},
       {"--log", "--log-dir", "nowhere"},
       {"--log-dir: nowhere: нет такого каталога"}},
      {{{dev, {"pi,1,1,0,float,50"}}},
       {"--log", "--log-dir", "a-file"},
       {"--log-dir: a-file: не каталог"}},
      {{{dev, {"pi,1,1,0,float,50", "status,1,2,0,kdfp,50"}}},
       {"--mqtt", "mqtt://127.0.0.1:1", "--spool-dir", "spool"},
       {"plan.toml:10: точка status", "parampoll/status", "--mqtt-topic"}},
      {{{dev, {"status,1,1,0,float,50"}}},
       {"--mqtt", "mqtt://127.0.0.1:1", "--spool-dir", "spool", "--mqtt-topic", "site/{point}"},
       {"plan.toml:3: точка status", "site/status"}},
      {{{"rfc2217://127.0.0.1?delay=20", {"pi,1,1,0,float,50"}}},
       {},
       {"plan.toml:2: device = \"rfc2217://127.0.0.1?delay=20\": "}},
      {{{"tcp://127.0.0.1:4001?delay=20000", {"pi,1,1,0,float,50"}}},
       {},
       {"plan.toml:2: device = \"tcp://127.0.0.1:4001?delay=20000\": "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    WritePlan(c.plan);
    Args args = {"--plan", "plan.toml", "--count", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliResult r = RunCli(args, work_.path());
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 2) << r.err;
    for (const std::string& piece : c.pieces)
      EXPECT_NE(r.err.find(piece), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(":0:"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_FALSE(std::filesystem::exists(work_.File("spool")));
    EXPECT_FALSE(std::filesystem::exists(work_.File("nowhere")));
  }
  EXPECT_EQ(sim.Answered(), 0);
}

// --no-log with a plan says what a plan does without --log: no log.
TEST_F(PlanE2eTest, NoLogIsTakenAndKeepsNoLog) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  WritePlan({{sim.device(), {"pi,1,1,0,float,50"}}});
  const CliResult r =
      RunCli({"--plan", "plan.toml", "--no-log", "--count", "2", "--format", "csv"}, work_.path());
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(SplitLines(r.out).size(), 3u) << r.out;  // the header and two rows
  for (const auto& entry : std::filesystem::directory_iterator(work_.path())) {
    EXPECT_EQ(entry.path().filename().string().rfind("parampoll-", 0), std::string::npos)
        << entry.path();
  }
}

#if PARAMPOLL_HAS_MQTT
// The status topic is refused only where the template puts a point on it: under
// plant1/{line}/{point} a point "status" publishes on plant1/<line>/status.
TEST_F(PlanE2eTest, APointNamedStatusIsTakenWhereTheTemplateKeepsItOffTheStatusTopic) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  WritePlan({{sim.device(), {"status,1,1,0,float,50"}}});
  const CliResult r = RunCli({"--plan", "plan.toml", "--count", "1", "--mqtt", "mqtt://127.0.0.1:1",
                              "--spool-dir", "spool", "--mqtt-topic", "plant1/{line}/{point}"},
                             work_.path());
  ASSERT_TRUE(r.exited);
  EXPECT_NE(r.status, 2) << r.err;
  EXPECT_EQ(r.err.find("точка status"), std::string::npos) << r.err;
  EXPECT_EQ(sim.Answered(), 1);
}
#endif

TEST_F(PlanE2eTest, ASilentLineNeverDelaysTheLineBesideIt) {
  SimProcess silent({"--fault", "silent"});
  SimProcess live;
  ASSERT_TRUE(silent.ok() && live.ok());
  // The silent line waits out 200 ms per poll: its 10 polls take two seconds and more. The
  // live line's 10 take about one, and none of its ticks merge.
  WritePlan({{silent.device(), {"s1,1,1,0,float,300", "s2,1,2,0,kdfp,300"}},
             {live.device(), {"l1,1,1,0,float,300", "l2,1,2,0,kdfp,300"}}});
  const CliResult r =
      RunCli({"--plan", "plan.toml", "--count", "5", "--format", "jsonl"}, work_.path());
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 4) << r.err;  // the silent points' last polls: no reply

  const std::vector<std::string> lines = SplitLines(r.out, "\n");
  size_t last_live = 0, last_silent = 0;
  int live_polls = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string point = JsonField(lines[i], "point");
    if (point[0] == 'l') {
      last_live = i;
      ++live_polls;
      EXPECT_EQ(JsonField(lines[i], "result"), "0") << lines[i];
      EXPECT_EQ(JsonField(lines[i], "merged"), "0") << lines[i];
    } else if (point[0] == 's') {
      last_silent = i;
      EXPECT_EQ(JsonField(lines[i], "result"), "256") << lines[i];
    }
  }
  EXPECT_EQ(live_polls, 10);
  EXPECT_LT(last_live, last_silent) << r.out;
}

TEST_F(PlanE2eTest, ALinePulledOutFailsAloneAndComesBack) {
  TempDir links;
  const std::string link_a = links.File("a");
  auto a = std::make_unique<SimProcess>(Args{}, link_a);
  SimProcess b;
  ASSERT_TRUE(a->ok() && b.ok());
  WritePlan({{link_a, {"a1,1,1,0,float,100"}}, {b.device(), {"b1,1,1,0,float,100"}}});
  CliProcess cli({"--plan", "plan.toml", "--format", "jsonl"}, work_.path());
  auto records = [&](const std::string& point, const std::string& result) {
    return Count(ReadFileBytes(cli.StdoutFile()),
                 "\"point\":\"" + point + "\",\"unit\":\"\",\"result\":" + result);
  };
  ASSERT_TRUE(WaitFor([&] { return records("a1", "0") >= 3; })) << "line a never polled";
  const int b_before = records("b1", "0");
  a->Stop();  // the adapter pulled out
  ASSERT_TRUE(WaitFor([&] { return records("a1", "258") >= 3; })) << "no port errors on a";
  EXPECT_GE(records("b1", "0"), b_before + 2);       // b polled on while a was away
  a = std::make_unique<SimProcess>(Args{}, link_a);  // and plugged in again
  ASSERT_TRUE(a->ok());
  const int a_ok_before = records("a1", "0");
  ASSERT_TRUE(WaitFor([&] { return records("a1", "0") >= a_ok_before + 3; }))
      << "line a did not come back";
  EXPECT_EQ(records("b1", "258") + records("b1", "256"), 0);

  cli.Signal(SIGTERM);
  const CliResult r = cli.Wait();
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 3) << r.err;  // the latest failed poll: the port
  EXPECT_NE(r.err.find("линия " + link_a), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("снова"), std::string::npos) << r.err;
}

TEST_F(PlanE2eTest, TheDatedLogHoldsEveryRecordAfterASignal) {
  SimProcess a({"--param", "1,1,counter"});
  SimProcess b({"--param", "1,1,counter"});
  ASSERT_TRUE(a.ok() && b.ok());
  WritePlan({{a.device(), {"ca,1,1,1,float,50"}}, {b.device(), {"cb,1,1,1,float,50"}}});
  ASSERT_EQ(::mkdir(work_.File("logs").c_str(), 0700), 0);
  CliProcess cli({"--plan", "plan.toml", "--log", "--log-dir", "logs", "--format", "csv"},
                 work_.path());
  ASSERT_TRUE(WaitFor([&] { return a.Answered() >= 20 && b.Answered() >= 20; }));
  cli.Signal(SIGTERM);
  const CliResult r = cli.Wait();
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;

  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(work_.File("logs"))) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(name.rfind("parampoll-", 0), 0u) << name;
    log += ReadFileBytes(entry.path().string());
  }
  // Standard output and the log: the same header, the same rows, none missing.
  EXPECT_EQ(log, r.out);
  const std::vector<std::string> rows = SplitLines(r.out);
  ASSERT_GE(rows.size(), 40u);
  EXPECT_EQ(rows[0],
            "time,elapsed_ms,point,unit,result,value,number,merged,request,reply,round_trip_ms");
}

}  // namespace
