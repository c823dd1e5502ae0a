// parampoll-cli --mqtt end to end: the real program polling the simulator's counter and
// publishing to real mosquitto brokers on the loopback, read by mosquitto_sub with a lasting
// session. Nothing measured may be lost: not while the broker is away, not across the poller's
// stop and restart, not while a bridge to a central broker is broken.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "cli_process.h"
#include "http_client.h"
#include "loopback.h"
#include "sim_process.h"

namespace {

using Args = std::vector<std::string>;

// A program's path: the first of PATH's folders and /usr/sbin that has it.
std::string Program(const std::string& name) {
  const char* env = std::getenv("PATH");
  std::string path = std::string(env != nullptr ? env : "/usr/bin:/bin") + ":/usr/sbin:/sbin";
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string candidate = path.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return name;
}

bool Listening(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// mosquitto on 127.0.0.1 with a configuration of the test's, its sessions kept in its own
// folder (saved when it is stopped), so a lasting subscriber's session survives a restart.
class Broker {
 public:
  Broker(const TempDir& dir, const std::string& name, const std::string& conf)
      : dir_(dir.File(name)), port_(FreeLoopbackPort()) {
    mkdir(dir_.c_str(), 0700);
    WriteFileBytes(dir_ + "/mosquitto.conf", "listener " + std::to_string(port_) + " 127.0.0.1\n" +
                                                 "persistence true\n" + "persistence_location " +
                                                 dir_ + "/\n" + "max_queued_messages 100000\n" +
                                                 // Subscriptions logged, so that a reader is
                                                 // known to be subscribed.
                                                 "log_type error\nlog_type warning\n"
                                                 "log_type notice\nlog_type information\n"
                                                 "log_type subscribe\n" +
                                                 // As root it would become the user mosquitto, who
                                                 // cannot read the test's files.
                                                 (geteuid() == 0 ? "user root\n" : "") + conf);
    Start();
  }
  ~Broker() { Stop(); }

  int port() const { return port_; }
  std::string Log() const { return ReadFileBytes(dir_ + "/broker.log"); }

  void Start() {
    ChildSetup setup;
    setup.out_file = dir_ + "/broker.log";
    setup.err_file = dir_ + "/broker.log";
    setup.death_signal = SIGKILL;
    pid_ = StartChild({Program("mosquitto"), "-c", dir_ + "/mosquitto.conf"}, setup);
    ASSERT_TRUE(WaitFor([&] { return Listening(port_); }))
        << "mosquitto did not start: " << ReadFileBytes(dir_ + "/broker.log");
  }
  // SIGTERM: it saves its sessions and ends.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    EndChild(pid_, "mosquitto", std::chrono::seconds(20));
    pid_ = -1;
  }

 private:
  std::string dir_;
  int port_;
  pid_t pid_ = -1;
};

// mosquitto_sub with a lasting session (-c, QoS 1) on everything under parampoll/, each
// message "topic payload" on a line of its file.
class Subscriber {
 public:
  Subscriber(const TempDir& dir, const std::string& id, const Broker& broker, Args extra = {})
      : file_(dir.File(id + ".txt")) {
    Args args = {Program("mosquitto_sub"),
                 "-h",
                 "127.0.0.1",
                 "-p",
                 std::to_string(broker.port()),
                 "-c",
                 "-i",
                 id,
                 "-q",
                 "1",
                 "-t",
                 "parampoll/#",
                 "-v"};
    args.insert(args.end(), extra.begin(), extra.end());
    ChildSetup setup;
    setup.out_file = file_;
    setup.err_file = file_ + ".err";
    setup.death_signal = SIGKILL;
    pid_ = StartChild(args, setup);
    // Subscribed before the first record is published: the broker logs "<id> <qos> <filter>".
    EXPECT_TRUE(WaitFor([&] {
      return broker.Log().find(" " + id + " 1 parampoll/#") != std::string::npos;
    })) << broker.Log()
        << ReadFileBytes(file_ + ".err");
  }
  ~Subscriber() {
    kill(pid_, SIGTERM);
    EndChild(pid_, "mosquitto_sub", std::chrono::seconds(10));
  }
  std::string Text() const { return ReadFileBytes(file_); }

 private:
  std::string file_;
  pid_t pid_ = -1;
};

// The value of "key" in a JSON line as its raw text: a string's contents or a number.
std::string JsonField(const std::string& line, const std::string& key) {
  const std::string tag = "\"" + key + "\":";
  size_t pos = line.find(tag);
  if (pos == std::string::npos) return "";
  pos += tag.size();
  if (line[pos] == '"') return line.substr(pos + 1, line.find('"', pos + 1) - pos - 1);
  return line.substr(pos, line.find_first_of(",}", pos) - pos);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The counter values of the answered polls in the poller's JSON lines.
std::set<std::string> AnsweredValues(const std::string& jsonl) {
  std::set<std::string> values;
  for (const std::string& line : Lines(jsonl)) {
    if (JsonField(line, "result") == "0") values.insert(JsonField(line, "value"));
  }
  return values;
}

// What a subscriber got on `topic`: each seq with its value. A seq that came twice with
// different values fails the test.
std::map<long, std::string> BySeq(const std::string& received, const std::string& topic) {
  std::map<long, std::string> seqs;
  for (const std::string& line : Lines(received)) {
    if (line.rfind(topic + " ", 0) != 0) continue;
    const std::string payload = line.substr(topic.size() + 1);
    const long seq = std::stol(JsonField(payload, "seq"));
    const std::string value = JsonField(payload, "value");
    const auto [it, added] = seqs.emplace(seq, value);
    EXPECT_TRUE(added || it->second == value) << "seq " << seq << " given twice: " << line;
  }
  return seqs;
}

// Every answered poll's value reached the subscriber, and the seqs run 1..N without a gap.
void ExpectNothingLost(const std::set<std::string>& answered,
                       const std::map<long, std::string>& got) {
  std::set<std::string> values;
  for (const auto& [seq, value] : got) values.insert(value);
  for (const std::string& v : answered) EXPECT_TRUE(values.count(v)) << "counter " << v << " lost";
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.begin()->first, 1);
  EXPECT_EQ(got.rbegin()->first, static_cast<long>(got.size())) << "a gap in seq";
}

const char kTopic[] = "parampoll/net1.z01.r01";

// Waits until every answered poll's value has reached `sub` on kTopic, then checks that
// nothing was lost (ExpectNothingLost).
void ExpectAllArrive(const Subscriber& sub, const std::set<std::string>& answered) {
  ASSERT_TRUE(WaitFor([&] {
    std::set<std::string> values;
    for (const auto& [seq, value] : BySeq(sub.Text(), kTopic)) values.insert(value);
    return std::includes(values.begin(), values.end(), answered.begin(), answered.end());
  })) << sub.Text();
  ExpectNothingLost(answered, BySeq(sub.Text(), kTopic));
}

class MqttE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<SimProcess>(Args{"--param", "1,1,counter"});
    ASSERT_TRUE(sim_->ok());
  }
  // The poller on the simulator's counter, every 50 ms, records as JSON lines.
  Args PollArgs(const std::string& url, Args more = {}) const {
    Args args = {"--no-settings",
                 "--device",
                 sim_->device(),
                 "--net",
                 "1",
                 "--z",
                 "1",
                 "--r",
                 "1",
                 "--period",
                 "50",
                 "--format",
                 "jsonl",
                 "--mqtt",
                 url,
                 "--spool-dir",
                 work_.File("spool")};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // Waits until the simulator has answered `n` more polls.
  void LetPoll(int n) {
    const int until = sim_->Answered() + n;
    ASSERT_TRUE(WaitFor([&] { return sim_->Answered() >= until; }));
  }

  TempDir work_;
  std::unique_ptr<SimProcess> sim_;
};

TEST_F(MqttE2eTest, EveryAnsweredPollArrivesAcrossABrokerOutageAndARestart) {
  Broker broker(work_, "broker", "allow_anonymous true\n");
  Subscriber sub(work_, "reader", broker);
  const std::string url = "mqtt://127.0.0.1:" + std::to_string(broker.port());
  std::set<std::string> answered;
  {
    CliProcess cli(PollArgs(url), work_.path());
    ASSERT_TRUE(WaitFor([&] { return BySeq(sub.Text(), kTopic).size() >= 5; }));
    broker.Stop();  // the broker goes away; polling goes on into the spool
    ASSERT_TRUE(WaitFor([&] { return Count(ReadFileBytes(cli.StdoutFile()), "\n") > 0; }));
    LetPoll(40);
    broker.Start();
    LetPoll(20);
    cli.Signal(SIGTERM);
    const CliResult r = cli.Wait();
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_NE(r.err.find("MQTT: связь с брокером"), std::string::npos) << r.err;
    EXPECT_EQ(Count(r.err, "принимает записи"), 1) << r.err;
    answered = AnsweredValues(r.out);
  }
  // The next run goes on with the next seq.
  {
    CliProcess cli(PollArgs(url), work_.path());
    LetPoll(20);
    cli.Signal(SIGTERM);
    const CliResult r = cli.Wait();
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.err.find("остались в спуле"), std::string::npos) << r.err;
    const std::set<std::string> more = AnsweredValues(r.out);
    answered.insert(more.begin(), more.end());
  }
  ASSERT_GE(answered.size(), 80u);
  ExpectAllArrive(sub, answered);
  // The status: online while it ran, offline when it stopped.
  EXPECT_GE(Count(sub.Text(), "parampoll/status online"), 2);
  EXPECT_GE(Count(sub.Text(), "parampoll/status offline"), 2);
}

// Killed with SIGKILL while it delivers, again and again, and started again on the same spool:
// every record it printed reaches the subscriber, and the seqs run on without a gap or a
// number given twice (BySeq fails on that).
TEST_F(MqttE2eTest, KillsLoseNothingThatWasPrintedAndLeaveNoGap) {
  Broker broker(work_, "broker", "allow_anonymous true\n");
  Subscriber sub(work_, "reader", broker);
  const std::string url = "mqtt://127.0.0.1:" + std::to_string(broker.port());
  std::set<std::string> answered;
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE(run);
    CliProcess cli(PollArgs(url), work_.path());
    // Killed at a different moment each run, with records in the spool's file not yet synced.
    LetPoll(7 + 5 * run);
    cli.Signal(SIGKILL);
    const CliResult r = cli.Wait();
    EXPECT_FALSE(r.exited);
    const std::set<std::string> printed = AnsweredValues(r.out);
    EXPECT_FALSE(printed.empty()) << r.err;
    answered.insert(printed.begin(), printed.end());
  }
  {
    CliProcess cli(PollArgs(url), work_.path());
    LetPoll(10);
    cli.Signal(SIGTERM);
    const CliResult r = cli.Wait();
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.err.find("нумерац"), std::string::npos) << r.err;
    const std::set<std::string> printed = AnsweredValues(r.out);
    answered.insert(printed.begin(), printed.end());
  }
  ExpectAllArrive(sub, answered);
}

// Stop requests in a row while the hand-over to the broker waits (the broker is away): a
// second one does not cut the end short, a third may shorten the hand-over; either way the
// run ends as a run does and every record stays in the spool for the next run.
TEST_F(MqttE2eTest, MoreStopRequestsDuringTheEndLoseNothing) {
  auto broker = std::make_unique<Broker>(work_, "broker", "allow_anonymous true\n");
  Subscriber sub(work_, "reader", *broker);
  const std::string url = "mqtt://127.0.0.1:" + std::to_string(broker->port());
  std::set<std::string> answered;
  for (int signals : {2, 3}) {
    SCOPED_TRACE(signals);
    broker->Stop();
    CliProcess cli(PollArgs(url), work_.path());
    LetPoll(10);
    for (int i = 0; i < signals; ++i) {
      cli.Signal(i % 2 == 0 ? SIGTERM : SIGINT);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const CliResult r = cli.Wait();
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("остались в спуле"), std::string::npos) << r.err;
    const std::set<std::string> printed = AnsweredValues(r.out);
    answered.insert(printed.begin(), printed.end());
    broker->Start();
  }
  CliResult r = RunCli(PollArgs(url, {"--count", "3"}), work_.path());
  EXPECT_TRUE(r.exited) << r.err;
  const std::set<std::string> printed = AnsweredValues(r.out);
  answered.insert(printed.begin(), printed.end());
  ExpectAllArrive(sub, answered);
}

// Each state file damaged in turn between runs: the damage is named once, the file set aside,
// the run goes on, and the numbers go on above every number given before, without a gap.
TEST_F(MqttE2eTest, DamagedStateFilesAreSetAsideAndTheNumbersGoOn) {
  Broker broker(work_, "broker", "allow_anonymous true\n");
  Subscriber sub(work_, "reader", broker);
  const std::string url = "mqtt://127.0.0.1:" + std::to_string(broker.port());
  const std::string spool = work_.File("spool");
  struct Case {
    const char* what;
    const char* file;
    std::function<std::string(const std::string&)> damage;
    const char* told;
  };
  const Case cases[] = {
      {"random bytes", "mqtt-seq",
       [](const std::string&) { return std::string("\x9c\x01\xfe\t7\n\x00\x80", 8); },
       "файл нумерации"},
      {"empty", "mqtt-seq", [](const std::string&) { return std::string(); }, "пуст"},
      {"a bad escape", "mqtt-seq", [](const std::string& t) { return t + "5\t%zz\n"; },
       "неверное имя"},
      {"a line with a low number", "mqtt-seq",
       [](const std::string& t) { return t + "1\t1\t" + std::string(kTopic + 10) + "\n"; },
       "второй раз"},
      {"cut short", "mqtt-seq", [](const std::string& t) { return t.substr(0, t.size() - 4); },
       "оборвана"},
      {"the ack's random bytes", "ack",
       [](const std::string&) { return std::string("\x01\x02garbage\n", 10); }, "ack"},
      {"the ack cut short", "ack", [](const std::string& t) { return t.substr(0, t.size() - 2); },
       "ack"},
  };
  std::set<std::string> answered;
  CliResult r = RunCli(PollArgs(url, {"--count", "5"}), work_.path());
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.err, "");
  answered = AnsweredValues(r.out);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A run on another point first: the next start removes this point's last records from the
    // spool (all acknowledged), so its numbers survive only in the state files.
    Args other = PollArgs(url, {"--count", "2"});
    *(std::find(other.begin(), other.end(), "--z") + 1) = "2";
    RunCli(other, work_.path());
    const std::string file = spool + "/" + c.file;
    ASSERT_TRUE(std::filesystem::exists(file));
    WriteFileBytes(file, c.damage(ReadFileBytes(file)));
    r = RunCli(PollArgs(url, {"--count", "5"}), work_.path());
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Count(r.err, "повреждён"), 1) << r.err;
    EXPECT_NE(r.err.find(c.told), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(file + ".damaged-"), std::string::npos) << r.err;
    const std::set<std::string> printed = AnsweredValues(r.out);
    answered.insert(printed.begin(), printed.end());
    ASSERT_TRUE(WaitFor([&] {
      std::set<std::string> values;
      for (const auto& [seq, value] : BySeq(sub.Text(), kTopic)) values.insert(value);
      return std::includes(values.begin(), values.end(), answered.begin(), answered.end());
    })) << sub.Text();
    ExpectNothingLost(answered, BySeq(sub.Text(), kTopic));
  }
}

// Makes a CA, a server certificate for 127.0.0.1 signed by it, and another CA that signed
// nothing, with the openssl command line.
void MakeCertificates(const TempDir& dir) {
  const std::string d = dir.path();
  const std::string script =
      "set -e; cd '" + d +
      "';"
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=test-ca -keyout ca.key"
      " -out ca.pem;"
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=other-ca -keyout other.key"
      " -out other.pem;"
      "openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout server.key -out server.csr;"
      "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > san.ext;"
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
      " -extfile san.ext -out server.pem;"
      "touch passwd; mosquitto_passwd -b passwd alice 's3cret-word'";
  ChildSetup setup;
  setup.out_file = dir.File("openssl.log");
  setup.err_file = dir.File("openssl.log");
  const pid_t pid = StartChild({"/bin/sh", "-c", script}, setup);
  const int status = EndChild(pid, "openssl", std::chrono::seconds(60));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << ReadFileBytes(dir.File("openssl.log"));
}

TEST_F(MqttE2eTest, TlsWithAPasswordDeliversAndARefusalIsToldOnceAndLosesNothing) {
  MakeCertificates(work_);
  const std::string d = work_.path();
  Broker broker(work_, "tls",
                "allow_anonymous false\npassword_file " + d + "/passwd\ncafile " + d +
                    "/ca.pem\ncertfile " + d + "/server.pem\nkeyfile " + d + "/server.key\n");
  Subscriber sub(work_, "tls-reader", broker,
                 {"--cafile", d + "/ca.pem", "-u", "alice", "-P", "s3cret-word"});
  const std::string url = "mqtts://127.0.0.1:" + std::to_string(broker.port());

  // Credentials others could read are refused before anything starts.
  WriteFileBytes(work_.File("cred"), "alice\nwrong-word\n");
  chmod(work_.File("cred").c_str(), 0644);
  CliResult r = RunCli(PollArgs(url, {"--count", "3", "--mqtt-ca", d + "/ca.pem",
                                      "--mqtt-credentials", work_.File("cred")}),
                       d);
  EXPECT_EQ(r.status, 7) << r.err;
  EXPECT_NE(r.err.find("chmod 600"), std::string::npos) << r.err;
  chmod(work_.File("cred").c_str(), 0600);

  // Refusals: each told once however often the poller tries again; the polls wait in the spool.
  struct Case {
    Args args;
    Args env;
    const char* told;
  };
  const Case cases[] = {
      {{"--mqtt-ca", d + "/ca.pem", "--mqtt-credentials", work_.File("cred")},
       {},
       "брокер отказал во входе"},
      {{"--mqtt-ca", d + "/other.pem"},
       {"PARAMPOLL_MQTT_USER=alice", "PARAMPOLL_MQTT_PASSWORD=s3cret-word"},
       "TLS с брокером"},
  };
  int spooled = 0;
  for (const Case& c : cases) {
    Args args = c.args;
    args.insert(args.end(), {"--count", "15"});
    r = RunCli(PollArgs(url, args), d, c.env);
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(Count(r.err, c.told), 1) << r.err;
    EXPECT_NE(r.err.find("копятся в спуле"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("остались в спуле"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("wrong-word"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
    spooled += 15;
  }
  // Right at last: what waited goes first, then the new polls.
  r = RunCli(PollArgs(url, {"--count", "5", "--mqtt-ca", d + "/ca.pem"}), d,
             {"PARAMPOLL_MQTT_USER=alice", "PARAMPOLL_MQTT_PASSWORD=s3cret-word"});
  EXPECT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(WaitFor([&] { return BySeq(sub.Text(), kTopic).size() >= size_t(spooled + 5); }))
      << sub.Text();
  const std::map<long, std::string> got = BySeq(sub.Text(), kTopic);
  EXPECT_EQ(got.rbegin()->first, spooled + 5);
  EXPECT_EQ(got.size(), size_t(spooled + 5));
}

// The many-sites topology: the poller publishes to its site's broker, which bridges
// parampoll/# to the central one. The central broker goes away and comes back; a reader there
// with a lasting session gets every record.
TEST_F(MqttE2eTest, ABridgedSiteLosesNothingWhileTheCentralBrokerIsAway) {
  Broker central(work_, "central", "allow_anonymous true\n");
  Broker site(work_, "site",
              "allow_anonymous true\n"
              "connection central\n"
              "address 127.0.0.1:" +
                  std::to_string(central.port()) +
                  "\n"
                  "topic parampoll/# out 1\n"
                  "cleansession false\n"
                  "local_clientid site-bridge-local\n"
                  "remote_clientid site-bridge\n"
                  "restart_timeout 1 2\n");
  Subscriber sub(work_, "central-reader", central);
  std::set<std::string> answered;
  {
    CliProcess cli(PollArgs("mqtt://127.0.0.1:" + std::to_string(site.port())), work_.path());
    ASSERT_TRUE(WaitFor([&] { return BySeq(sub.Text(), kTopic).size() >= 5; })) << sub.Text();
    central.Stop();
    LetPoll(40);
    central.Start();
    ASSERT_TRUE(WaitFor([&] { return BySeq(sub.Text(), kTopic).size() >= 40; })) << sub.Text();
    cli.Signal(SIGTERM);
    const CliResult r = cli.Wait();
    EXPECT_TRUE(r.exited) << r.err;
    // The site's broker never went away: nothing to tell of the delivery. A SIGTERM that falls
    // inside an exchange is told as such, and that is all.
    const std::regex interrupted(
        "parampoll-cli: опрос прерван сигналом, его результата нет "
        "\\(байт ответа: 0\\)\n");
    EXPECT_EQ(std::regex_replace(r.err, interrupted, ""), "") << r.err;
    answered = AnsweredValues(r.out);
  }
  ExpectAllArrive(sub, answered);
}

}  // namespace

// The metrics server reads the broker's delivery from a thread of its own. At the end it must
// stop before that delivery goes: scraped by eight clients without pause, every stop ends as
// a run does (under the sanitizers, a read of the freed delivery ends it otherwise).
TEST_F(MqttE2eTest, TheMetricsServerStopsBeforeTheBrokersDeliveryItReads) {
  Broker broker(work_, "broker", "allow_anonymous true\n");
  const std::string url = "mqtt://127.0.0.1:" + std::to_string(broker.port());
  const std::regex served(R"(метрики: http://127\.0\.0\.1:([0-9]+)/metrics)");
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE(run);
    CliProcess cli(PollArgs(url, {"--metrics", "127.0.0.1:0"}), work_.path());
    std::smatch m;
    std::string err;
    ASSERT_TRUE(WaitFor([&] {
      err = ReadFileBytes(cli.StderrFile());
      return std::regex_search(err, m, served);
    })) << err;
    const int port = std::stoi(m[1]);
    std::atomic<bool> stop{false};
    std::atomic<int> broker_scrapes{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i) {
      clients.emplace_back([&] {
        while (!stop) {
          const HttpReply r = HttpRequest(port, "GET", "/metrics", std::chrono::seconds(2));
          if (r.body.find("parampoll_broker_connected") != std::string::npos) ++broker_scrapes;
        }
      });
    }
    ASSERT_TRUE(WaitFor([&] { return broker_scrapes >= 16; }));
    cli.Signal(SIGTERM);
    const CliResult r = cli.Wait();
    stop = true;
    for (std::thread& t : clients) t.join();
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
  }
}
