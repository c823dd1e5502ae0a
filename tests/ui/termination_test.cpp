// The real program, polling quietly on a real X server, ended from outside: by a signal or
// by the loss of its display. Whatever the end, every answered poll is in the log and the
// settings file is written.
//
// The program is driven as a user drives it: the settings file makes it start with periodic,
// logged, quiet polling set up, and Enter pressed ten times from the first control reaches
// the send button and presses it (keys sent to the X server).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "data_types.h"
#include "settings_file.h"
#include "sim_process.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char kWindowTitle[] = "Опрос параметра";

bool Executable(const char* name) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    if (access((std::string(dir) + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Starts `args` in `dir` with `env` added to this process's environment, stdout and stderr
// to `output` (or /dev/null). Returns the PID, -1 when fork fails.
pid_t Spawn(std::vector<std::string> args, const std::string& dir,
            const std::vector<std::pair<std::string, std::string>>& env, const std::string& output,
            int keep_fd = -1) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid != 0) return pid;
  // Child: the environment is set before exec; the parent is single-threaded here.
  for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
  const int out = open(output.empty() ? "/dev/null" : output.c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || null_in < 0 || chdir(dir.c_str()) != 0) _exit(126);
  dup2(null_in, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  dup2(out, STDERR_FILENO);
  if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
#ifdef __linux__
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // nothing outlives a crashed test
#endif
  execv(argv[0], argv.data());
  _exit(127);
}

// The wait status of `pid` once it ends within `timeout`; nothing (and the child still
// running) otherwise.
std::optional<int> WaitExit(pid_t pid, Clock::duration timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

// Ends a child that has to end: waits `timeout`, then kills it and reports the failure.
int EndChild(pid_t pid, const char* what, Clock::duration timeout) {
  if (std::optional<int> status = WaitExit(pid, timeout)) return *status;
  ADD_FAILURE() << what << " did not end in time; killed";
  kill(pid, SIGKILL);
  return WaitExit(pid, 10s).value_or(-1);
}

// An X server of its own on a free display number, for one test.
class XServer {
 public:
  XServer() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    // -displayfd: the server picks a free display and writes its number once it is ready.
    pid_ = Spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                  "800x600x24", "-nolisten", "tcp"},
                 "/", {}, "", fds[1]);
    close(fds[1]);
    std::string number;
    const auto deadline = Clock::now() + 10s;
    while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
      pollfd pfd{fds[0], POLLIN, 0};
      if (poll(&pfd, 1, 100) <= 0) continue;
      char buf[32];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') != std::string::npos)
      display_ = ":" + number.substr(0, number.find('\n'));
  }
  ~XServer() { Stop(); }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  bool ok() const { return pid_ > 0 && !display_.empty(); }
  const std::string& display() const { return display_; }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    EndChild(pid_, "Xvfb", 10s);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// The log's record lines (after the header), without their line ends.
std::vector<std::string> RecordLines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The value field: the third of the tab-separated fields.
std::string ValueField(const std::string& line) {
  const size_t first = line.find('\t');
  const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
  return second == std::string::npos ? "<no value field>" : line.substr(second + 1);
}

// The measurement log the program chose in `dir` (p<date>.<n>), or "" when there is none.
std::string FindLog(const std::string& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.size() == 9 && name[0] == 'p' && name[7] == '.') return entry.path().string();
  }
  return {};
}

enum class Ending { kSignal, kLostDisplay };

struct TerminationCase {
  const char* name;
  Ending ending;
  int signal;
};

void PrintTo(const TerminationCase& c, std::ostream* os) {
  *os << c.name;
}

class TerminationTest : public testing::TestWithParam<TerminationCase> {};

TEST_P(TerminationTest, EveryAnsweredPollIsLoggedAndTheSettingsAreSaved) {
  const TerminationCase& c = GetParam();
  ASSERT_TRUE(Executable("Xvfb") && Executable("xdotool"))
      << "Xvfb and xdotool are needed (scripts/setup.sh installs them)";

  SimProcess sim({"--net", "1", "--param", "1,1,counter"});
  ASSERT_TRUE(sim.ok());
  XServer x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  TempDir dir;

  PollSettings settings;
  settings.nPort = 1;
  settings.nNetNumber = 1;
  settings.nZ = 1;
  settings.nR = 1;
  settings.nDataType = FindDataType("float")->nType;
  settings.nPeriod = 50;
  settings.bPeriodic = 1;
  settings.bLogToFile = 1;
  settings.bNoDisplay = 1;
  const std::string settings_bytes = EncodeSettings(settings);
  WriteFileBytes(dir.File(SETTINGS_FILE_NAME), settings_bytes);

  const std::vector<std::pair<std::string, std::string>> env = {
      {"DISPLAY", x.display()},
      {"QT_QPA_PLATFORM", "xcb"},
      {"PARAMPOLL_COM1", sim.device()},
      // The program's own exit is tested here, not its leaks (under the sanitizers).
      {"ASAN_OPTIONS", "detect_leaks=0"}};
  const std::string app_output = dir.File("stderr.txt");
  const pid_t app = Spawn({PARAMPOLL_APP_PATH}, dir.path(), env, app_output);
  ASSERT_GT(app, 0);

  // The first control has the focus; nine Enters walk to the send button, the tenth presses.
  std::vector<std::string> keys = {"/usr/bin/xdotool", "search", "--sync", "--name",  kWindowTitle,
                                   "windowfocus",      "--sync", "key",    "--delay", "20"};
  for (int i = 0; i < 10; ++i) keys.emplace_back("Return");
  const int keys_status =
      EndChild(Spawn(keys, dir.path(), env, dir.File("xdotool.txt")), "xdotool", 20s);
  EXPECT_TRUE(WIFEXITED(keys_status) && WEXITSTATUS(keys_status) == 0)
      << ReadFileBytes(dir.File("xdotool.txt"));

  // Polling has started once the instrument answers.
  const auto started_deadline = Clock::now() + 10s;
  while (sim.Answered() == 0 && Clock::now() < started_deadline) std::this_thread::sleep_for(10ms);
  const bool started = sim.Answered() > 0;
  // The settings file read at the start goes: only the termination can bring it back.
  std::filesystem::remove(dir.File(SETTINGS_FILE_NAME));
  // Quiet polling for a while, shorter than the buffer's flush interval: the lines wait in
  // the program's memory when the end comes.
  if (started) std::this_thread::sleep_for(1500ms);

  if (c.ending == Ending::kSignal)
    kill(app, c.signal);
  else
    x.Stop();
  const int status = EndChild(app, "parampoll", 20s);
  const std::string output = ReadFileBytes(app_output);
  ASSERT_TRUE(started) << "polling did not start; the program said:\n" << output;

  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status << "; the program said:\n" << output;
  // A lost display ends the program with the platform's own status.
  if (c.ending == Ending::kSignal) {
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  }

  const int answered = sim.Answered();
  const std::string log_file = FindLog(dir.path());
  ASSERT_FALSE(log_file.empty()) << "no log; the program said:\n" << output;
  const std::string log = ReadFileBytes(log_file);
  EXPECT_EQ(log.rfind("COM1", 0), 0u) << "no header: " << log.substr(0, 64);
  const std::vector<std::string> records = RecordLines(log);
  ASSERT_EQ(static_cast<int>(records.size()), answered) << output;
  // The counter: 1, 2, 3... one per answer. The first poll, the send press, logs its value
  // field empty.
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(ValueField(records[0]), "");
  for (size_t i = 1; i < records.size(); ++i)
    ASSERT_EQ(ValueField(records[i]), std::to_string(i + 1) + ",") << "record " << i + 1;
  EXPECT_FALSE(std::filesystem::exists(log_file + ".unsaved"));

  EXPECT_EQ(ReadFileBytes(dir.File(SETTINGS_FILE_NAME)), settings_bytes);
}

// gtest case names from the table's `name` column.
std::string CaseName(const testing::TestParamInfo<TerminationCase>& row) {
  return row.param.name;
}

INSTANTIATE_TEST_SUITE_P(Endings, TerminationTest,
                         testing::Values(TerminationCase{"Sigterm", Ending::kSignal, SIGTERM},
                                         TerminationCase{"Sighup", Ending::kSignal, SIGHUP},
                                         TerminationCase{"Sigint", Ending::kSignal, SIGINT},
                                         TerminationCase{"LostDisplay", Ending::kLostDisplay, 0}),
                         CaseName);

}  // namespace
