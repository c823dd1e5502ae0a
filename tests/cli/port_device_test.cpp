// parampoll-cli and the devices behind its ports, end to end: an adapter pulled out and put
// back during periodic polling, a device the user may not open, a port another program
// holds, and the port listing. The real program runs as a child process; the simulator's
// pseudo-terminal stands in for the adapter, its link for the adapter's stable name.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "cli_process.h"
#include "cp1251_text.h"
#include "log_lines.h"
#include "sim_process.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// The adapter's stable name, as udev would link it.
constexpr char kAdapterName[] = "usb-Sim_Adapter_0001-if00-port0";

std::string RealPath(const std::string& path) {
  char real[PATH_MAX];
  return realpath(path.c_str(), real) != nullptr ? real : "";
}

// The user's port map file under `config` (what XDG_CONFIG_HOME names), written as the
// window writes it: "COM<n>=<device>" lines, descriptions in Windows-1251.
std::string WritePortMap(const std::string& config, const std::string& text) {
  std::filesystem::create_directories(config + "/parampoll");
  const std::string file = config + "/parampoll/ports";
  WriteFileBytes(file, text);
  return file;
}

// One poll of a CSV record line: the value for a measurement ("7" for 7.0), "port" for a
// port error, "other" for any other failure.
std::string CsvPoll(const std::string& line) {
  std::smatch m;
  if (!std::regex_match(line, m, std::regex(R"([^,]+,\d+,[^,]*,[^,]*,(\d+),[^,]*,([^,]*),.*)"))) {
    ADD_FAILURE() << "not a record line: " << line;
    return "?";
  }
  if (m[1] == "0") return m[2];
  return m[1] == "258" ? "port" : "other";
}

// The same for a record line of the log: "7," for a value; a port error as the window
// shows it, or in quiet polling with its code.
std::string LogPoll(const std::string& line, bool quiet) {
  std::smatch m;
  if (!std::regex_match(line, m, std::regex(R"(\d\d:\d\d:\d\d\.\d\d\t\d+\t(.*))"))) {
    ADD_FAILURE() << "not a record line: " << line;
    return "?";
  }
  const std::string value = m[1];
  if (value == W(quiet ? "Error 102h ошибка COM порта" : "Ошибка COM порта")) return "port";
  std::smatch number;
  if (std::regex_match(value, number, std::regex(R"((\d+),)"))) return number[1];
  return value.empty() ? "" : "other";
}

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& e : v) s += (s.empty() ? "" : " ") + e;
  return s;
}

}  // namespace

// COM1 is mapped to the adapter's stable name. The adapter is pulled out for about a second
// during periodic polling and put back (a new simulator at the same link, its counter from
// 1 again). Every poll has its record and its log line; the polls without the adapter are
// port errors, made at the period and not faster; the values come back by themselves;
// stderr names the missing device once, not once per poll.
TEST(PortDevice, AdapterPulledOutAndPutBackDuringPeriodicPolling) {
  struct Case {
    const char* name;
    bool quiet;
  };
  constexpr int kPeriodMs = 100;
  for (const Case& c : {Case{"shown", false}, Case{"quiet", true}}) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string link = tmp.File("dev/serial/by-id/") + kAdapterName;
    std::filesystem::create_directories(tmp.File("dev/serial/by-id"));
    WritePortMap(tmp.File("config"), "COM1=" + link + "\n");
    const std::string cwd = tmp.File("run");
    std::filesystem::create_directory(cwd);

    SimProcess first({"--param", "1,1,counter"}, link);
    ASSERT_TRUE(first.ok());
    Args args = {"--port", "1", "--net", "1", "--z", "1", "--r", "1"};
    args.insert(args.end(), {"--period", std::to_string(kPeriodMs), "--log", "--format", "csv"});
    if (c.quiet) args.push_back("--quiet");
    CliProcess cli(args, cwd, {"XDG_CONFIG_HOME=" + tmp.File("config")});
    ASSERT_TRUE(WaitFor([&] { return first.Answered() >= 5; })) << first.LogText();

    const auto gap_start = std::chrono::steady_clock::now();
    first.Stop();
    const int answered_before = first.Answered();
    std::this_thread::sleep_for(1s);
    SimProcess second({"--param", "1,1,counter"}, link);
    ASSERT_TRUE(second.ok());
    const auto gap_end = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] { return second.Answered() >= 5; })) << second.LogText();
    cli.Signal(SIGTERM);
    const CliResult r = cli.Wait(10s);

    EXPECT_TRUE(r.exited) << "ended by a signal";
    EXPECT_EQ(r.status, 3) << "the last failed poll was a port error\n" << r.err;

    // Standard output and the log tell the same polls, one line each.
    const std::vector<std::string> out_lines = SplitLines(r.out);
    ASSERT_GE(out_lines.size(), 2u);
    EXPECT_EQ(out_lines[0], "time,elapsed_ms,point,unit,result,value,number,request,reply");
    std::vector<std::string> polls;
    for (size_t i = 1; i < out_lines.size(); ++i) polls.push_back(CsvPoll(out_lines[i]));
    const std::string log_file = FindMeasurementLog(cwd);
    const std::vector<std::string> log = SplitLines(ReadFileBytes(log_file));
    ASSERT_GE(log.size(), 2u) << log_file;
    EXPECT_EQ(log[0], W("COM1, сетевой номер 1, Z=1h, R=1h"));
    std::vector<std::string> logged;
    // Every poll logged as it went, the quiet run's starting poll too.
    for (size_t i = 1; i < log.size(); ++i) logged.push_back(LogPoll(log[i], c.quiet));
    EXPECT_EQ(Join(logged), Join(polls));

    // 1, 2, ... k from the first adapter; at most one poll the unplugging cut short; port
    // errors; 1, 2, ... m from the second adapter.
    size_t i = 0;
    int k = 0, errors = 0, m = 0;
    for (; i < polls.size() && polls[i] == std::to_string(k + 1); ++i) ++k;
    const bool cut_short = i < polls.size() && polls[i] == "other";
    if (cut_short) ++i;
    for (; i < polls.size() && polls[i] == "port"; ++i) ++errors;
    for (; i < polls.size() && polls[i] == std::to_string(m + 1); ++i) ++m;
    EXPECT_EQ(i, polls.size()) << Join(polls);
    EXPECT_TRUE(k == answered_before || (cut_short && k == answered_before - 1))
        << k << " values, " << answered_before << " answered: " << Join(polls);
    const bool interrupted =
        Count(r.err, "опрос прерван сигналом, его результата нет (байт ответа: 0)") == 1;
    EXPECT_TRUE(m == second.Answered() || (interrupted && m == second.Answered() - 1))
        << m << " values after the return, " << second.Answered() << " answered";
    EXPECT_GE(m, 4);
    // No busy loop on a missing device: one poll per period of the gap, and one more at
    // either end.
    const auto gap_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(gap_end - gap_start).count();
    EXPECT_GE(errors, 1);
    EXPECT_LE(errors, gap_ms / kPeriodMs + 2) << "in " << gap_ms << " ms";

    // The reason once when it began; nothing when the adapter came back.
    const std::string reason = "COM1 (" + link + "): нет такого устройства";
    EXPECT_EQ(Count(r.err, reason), 1) << r.err;
    for (const std::string& line : SplitLines(r.err, "\n")) {
      const bool known = line.find(reason) != std::string::npos ||
                         line ==
                             "parampoll-cli: опрос прерван сигналом, его результата нет (байт "
                             "ответа: 0)";
      EXPECT_TRUE(known) << line;
    }
  }
}

namespace {

// Runs parampoll-cli as user `uid` with group `gid` and no supplementary groups. Status
// 125 when this process may not switch users.
CliResult RunCliAs(uid_t uid, gid_t gid, const Args& args, const std::string& cwd) {
  TempDir io;
  std::vector<std::string> argv = {PARAMPOLL_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildSetup setup;
  setup.dir = cwd;
  setup.env = {"LC_ALL=C.UTF-8", "XDG_CONFIG_HOME=" + cwd + "/.config"};
  setup.out_file = io.File("stdout");
  setup.err_file = io.File("stderr");
  setup.user = {uid, gid};
  const pid_t pid = StartChild(argv, setup);
  // Bounded: --once polls once, with a 200 ms reply time-out.
  const int status = pid > 0 ? EndChild(pid, "parampoll-cli", 30s) : -1;
  return CliProcess::Result(status, io);
}

// Gives a device node another group and mode for the life of the object, then puts its
// owner and mode back.
class NodeAccess {
 public:
  NodeAccess(const std::string& node, gid_t gid, mode_t mode) : node_(node) {
    saved_ = stat(node.c_str(), &before_) == 0;
    if (!saved_) {
      error_ = std::strerror(errno);
      return;
    }
    ok_ = chown(node.c_str(), static_cast<uid_t>(-1), gid) == 0 && chmod(node.c_str(), mode) == 0;
    if (!ok_) error_ = std::strerror(errno);
  }
  ~NodeAccess() {
    if (!saved_) return;
    EXPECT_EQ(chown(node_.c_str(), before_.st_uid, before_.st_gid), 0);
    EXPECT_EQ(chmod(node_.c_str(), before_.st_mode & 07777), 0);
  }
  NodeAccess(const NodeAccess&) = delete;
  NodeAccess& operator=(const NodeAccess&) = delete;
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  std::string node_;
  struct stat before_ {};
  bool saved_ = false;
  bool ok_ = false;
  std::string error_;
};

constexpr uid_t kNobody = 65534;

}  // namespace

// The node belongs to a group and allows reading and writing to it (0660); a user whose
// session lacks the group is told the reason and the fix: join the group and log in again,
// or, when the user joined it after logging in, only log in again.
TEST(PortDevice, NoPermissionNamesTheGroupAndTheFix) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a node to a group and becoming nobody needs root";
  const group* dialout = getgrnam("dialout");
  const passwd* nobody = getpwuid(kNobody);
  if (dialout == nullptr || nobody == nullptr) GTEST_SKIP() << "no group dialout or no nobody";
  const gid_t dialout_gid = dialout->gr_gid;
  const gid_t nobody_gid = nobody->pw_gid;  // nobody is in it by the user database
  const group* nobody_group = getgrgid(nobody_gid);
  ASSERT_NE(nobody_group, nullptr);
  const std::string nobody_group_name = nobody_group->gr_name;
  struct Case {
    const char* name;
    gid_t node_group;
    gid_t session_group;  // the group nobody runs with, and no others
    std::string fix;      // the end of the message
    std::string not_in_err;
  };
  const Case cases[] = {
      {"not a member", dialout_gid, nobody_gid,
       "группе dialout: выполните sudo usermod -aG dialout $USER и войдите в систему заново.\n",
       "вы уже в ней"},
      {"joined after logging in", nobody_gid, dialout_gid,
       "группе " + nobody_group_name +
           ": вы уже в ней, но этот сеанс начат раньше - войдите в систему заново.\n",
       "sudo usermod"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    const std::string slave = RealPath(sim.device());
    ASSERT_NE(slave, "");
    const NodeAccess access(slave, c.node_group, 0660);
    if (!access.ok()) GTEST_SKIP() << "cannot change " << slave << " here: " << access.error();
    TempDir cwd;  // nothing is written there; nobody only needs to enter it
    ASSERT_EQ(chmod(cwd.path().c_str(), 0755), 0);
    const CliResult r =
        RunCliAs(kNobody, c.session_group,
                 {"--device", slave, "--once", "--no-settings", "--no-log"}, cwd.path());
    if (r.status == 125) GTEST_SKIP() << "this process may not switch to user nobody";
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(Count(r.err, "COM1 (" + slave + "): нет доступа"), 1) << r.err;
    EXPECT_EQ(Count(r.err, c.fix), 1) << r.err;
    EXPECT_EQ(r.err.find(c.not_in_err), std::string::npos) << r.err;
  }
}

// Another program holds an exclusive lock on the port's device: the poll fails as busy and
// stderr names who holds the device, as far as the user may see: a process of the same
// user by its open device and its lock (the simulator too, which keeps its end of the line
// open), one of another user only by its lock.
TEST(PortDevice, BusyPortNamesItsHolders) {
  struct Case {
    const char* name;
    bool other_user;  // the holder runs as nobody, the poller as yet another user
  };
  for (const Case& c : {Case{"same user", false}, Case{"another user", true}}) {
    SCOPED_TRACE(c.name);
    if (c.other_user && geteuid() != 0) {
      GTEST_SKIP() << "running the holder and the poller as two other users needs root";
    }
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    const std::string slave = RealPath(sim.device());
    ASSERT_NE(slave, "");
    struct stat st {};
    ASSERT_EQ(stat(slave.c_str(), &st), 0);
    // Another user may open the node; it is still busy.
    const NodeAccess access(slave, st.st_gid, c.other_user ? 0666 : st.st_mode & 07777);
    ASSERT_TRUE(access.ok()) << access.error();

    const DeviceHolder holder(
        slave, c.other_user ? std::optional(std::pair{kNobody, kNobody}) : std::nullopt);
    ASSERT_TRUE(holder.ok()) << "the holder could not lock " << slave;

    // The simulator's link lies in a folder only this user may enter.
    const std::string device = c.other_user ? slave : sim.device();
    const Args args = {"--device", device, "--once", "--no-settings", "--no-log"};
    TempDir cwd;
    ASSERT_EQ(chmod(cwd.path().c_str(), 0755), 0);
    const CliResult r = c.other_user ? RunCliAs(kNobody - 1, kNobody - 1, args, cwd.path())
                                     : RunCli(args, cwd.path());
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(Count(r.err, "COM1 (" + device + "): порт занят другой программой"), 1) << r.err;
    const size_t held = r.err.find("Порт держит: ");
    ASSERT_NE(held, std::string::npos) << r.err;
    const std::string holders = r.err.substr(held);
    EXPECT_NE(holders.find("(PID " + std::to_string(holder.pid()) + ")"), std::string::npos)
        << holders;
    const bool sim_named =
        holders.find("parampoll-sim (PID " + std::to_string(sim.pid()) + ")") != std::string::npos;
    EXPECT_EQ(sim_named, !c.other_user) << holders;
  }
}

// --list-ports: each COM port with the device it opens, the node a link points at, where
// the device comes from and whether it is missing, then the map file.
TEST(PortDevice, ListPortsShowsTheMapAndTheVariable) {
  TempDir tmp;
  const std::string link = tmp.File("dev/serial/by-id/") + kAdapterName;
  const std::string gone = tmp.File("dev/serial/by-id/usb-Gone_Adapter-if00-port0");
  std::filesystem::create_directories(tmp.File("dev/serial/by-id"));
  SimProcess sim({}, link);
  ASSERT_TRUE(sim.ok());
  const std::string slave = RealPath(link);
  ASSERT_NE(slave, "");
  const std::string map_file =
      WritePortMap(tmp.File("config"), "COM2=" + link + "\nCOM3=" + gone +
                                           "\nCOM3.about=" + W("Адаптер Сим, № 0002") + "\n");
  struct Case {
    const char* name;
    Args env;
    std::string com2;
  };
  const Case cases[] = {
      {"map", {}, "  COM2: " + link + " -> " + slave + "\n"},
      {"variable over the map",
       {"PARAMPOLL_COM2=" + slave},
       "  COM2: " + slave + " (задано PARAMPOLL_COM2)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Args env = c.env;
    env.push_back("XDG_CONFIG_HOME=" + tmp.File("config"));
    const CliResult r = RunCli({"--list-ports"}, tmp.path(), env);
    EXPECT_TRUE(r.exited);
    const bool no_list = r.out.find("список устройств недоступен") != std::string::npos;
    EXPECT_EQ(r.status, no_list ? 3 : 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const size_t ports = r.out.find("\nCOM-порты:\n");
    ASSERT_NE(ports, std::string::npos) << r.out;
    const std::string listing = r.out.substr(ports);
    for (const std::string& line :
         {c.com2, "  COM3: " + gone + " (Адаптер Сим, № 0002; устройство отсутствует)\n",
          "Карта портов: " + map_file + "\n"})
      EXPECT_EQ(Count(listing, "\n" + line), 1) << line << "in:\n" << r.out;
  }
}
