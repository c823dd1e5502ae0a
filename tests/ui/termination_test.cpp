// The real program, polling quietly on a real X server, ended from outside: by a signal or
// by the loss of its display. Whatever the end, every answered poll is in the log and the
// settings file is written. So too when the log refuses a write and the file-error box is
// left open while the fault clears.
//
// The program is driven as a user drives it: the settings file makes it start with periodic,
// logged, quiet polling set up, and Enter pressed ten times from the first control reaches
// the send button and presses it (keys sent to the X server).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "data_types.h"
#include "log_lines.h"
#include "settings_file.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "wait_for.h"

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

// Starts `args` in `dir` with `env` set on top of this process's environment, standard output
// and error to the file `output` (/dev/null when empty), killed when the test process ends.
// Returns the PID, -1 when it cannot be started.
pid_t Spawn(std::vector<std::string> args, const std::string& dir,
            const std::vector<std::pair<std::string, std::string>>& env, const std::string& output,
            int keep_fd = -1) {
  ChildSetup setup;
  setup.dir = dir;
  std::vector<std::string> set;
  for (const auto& [name, value] : env) set.push_back(name + "=" + value);
  setup.env = EnvironmentWith(set);
  setup.out_file = setup.err_file = output;
  setup.keep_fd = keep_fd;
  setup.death_signal = SIGKILL;  // nothing outlives a crashed test
  return StartChild(std::move(args), setup);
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

// The value field: the third of the tab-separated fields.
std::string ValueField(const std::string& line) {
  const size_t first = line.find('\t');
  const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
  return second == std::string::npos ? "<no value field>" : line.substr(second + 1);
}

// The program on an X server of its own, in a fresh directory, its COM1 on the simulator's
// counter (net 1, Z=1, R=1: 1, 2, 3 ... one per answer) and a settings file that sets up
// periodic, logged polling at 50 ms.
class RealWindowTest : public testing::Test {
 protected:
  ~RealWindowTest() override {
    if (app_ > 0) {  // a test that failed half-way
      kill(app_, SIGKILL);
      WaitChild(app_, 10s);
    }
  }

  // Starts the program and presses its send button: quiet polling with `no_display`, else
  // shown. Returns once the instrument has answered; the settings file read at the start is
  // gone then, so that only the program's exit can bring it back.
  void StartPolling(bool no_display) {
    ASSERT_TRUE(Executable("Xvfb") && Executable("xdotool"))
        << "Xvfb and xdotool are needed (scripts/setup.sh installs them)";
    ASSERT_TRUE(sim_.ok());
    ASSERT_TRUE(x_.ok()) << "Xvfb did not start";

    PollSettings settings;
    settings.nPort = 1;
    settings.nNetNumber = 1;
    settings.nZ = 1;
    settings.nR = 1;
    settings.nDataType = FindDataType("float")->nType;
    settings.nPeriod = 50;
    settings.bPeriodic = 1;
    settings.bLogToFile = 1;
    settings.bNoDisplay = no_display ? 1 : 0;
    settings_bytes_ = EncodeSettings(settings);
    WriteFileBytes(dir_.File(SETTINGS_FILE_NAME), settings_bytes_);

    env_ = {{"DISPLAY", x_.display()},
            {"QT_QPA_PLATFORM", "xcb"},
            {"PARAMPOLL_COM1", sim_.device()},
            // The program's own exit is tested here, not its leaks (under the sanitizers).
            {"ASAN_OPTIONS", "detect_leaks=0"}};
    app_ = Spawn({PARAMPOLL_APP_PATH}, dir_.path(), env_, app_output_);
    ASSERT_GT(app_, 0);

    // The first control has the focus; nine Enters walk to the send button, the tenth presses.
    std::vector<std::string> keys = {"/usr/bin/xdotool", "search",      "--sync", "--name",
                                     kWindowTitle,       "windowfocus", "--sync", "key",
                                     "--delay",          "20"};
    for (int i = 0; i < 10; ++i) keys.emplace_back("Return");
    const int keys_status =
        EndChild(Spawn(keys, dir_.path(), env_, dir_.File("xdotool.txt")), "xdotool", 20s);
    EXPECT_TRUE(WIFEXITED(keys_status) && WEXITSTATUS(keys_status) == 0)
        << ReadFileBytes(dir_.File("xdotool.txt"));

    // Polling has started once the instrument answers.
    WaitFor([&] { return sim_.Answered() > 0; });
    ASSERT_GT(sim_.Answered(), 0) << "polling did not start; the program said:\n" << Output();
    std::filesystem::remove(dir_.File(SETTINGS_FILE_NAME));
  }

  // The program's wait status once it has ended (killed when it does not end in time).
  int EndApp() {
    const int status = EndChild(app_, "parampoll", 20s);
    app_ = -1;
    return status;
  }

  std::string Output() const { return ReadFileBytes(app_output_); }

  // The program's windows on the screen: its dialog, and a box open over it.
  int VisibleWindows() {
    const std::string out = dir_.File("windows.txt");
    EndChild(Spawn({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(app_)},
                   dir_.path(), env_, out),
             "xdotool", 20s);
    std::istringstream in(ReadFileBytes(out));
    int windows = 0;
    std::string id;
    while (in >> id) windows += id.find_first_not_of("0123456789") == std::string::npos;
    return windows;
  }

  // After the program's end: one record per answered poll, the counter's values in order, no
  // rescued lines, and the settings file saved. A quiet run's first record, the send press,
  // logs its value as every later record does.
  void CheckLogAndSettings() {
    const int answered = sim_.Answered();
    const std::string log_file = FindMeasurementLog(dir_.path());
    ASSERT_FALSE(log_file.empty()) << "no log; the program said:\n" << Output();
    const std::string log = ReadFileBytes(log_file);
    EXPECT_EQ(log.rfind("COM1", 0), 0u) << "no header: " << log.substr(0, 64);
    const std::vector<std::string> records = RecordLines(log);
    ASSERT_EQ(static_cast<int>(records.size()), answered) << Output();
    ASSERT_GE(records.size(), 2u);
    for (size_t i = 0; i < records.size(); ++i)
      ASSERT_EQ(ValueField(records[i]), std::to_string(i + 1) + ",") << "record " << i + 1;
    EXPECT_FALSE(std::filesystem::exists(log_file + ".unsaved"));

    EXPECT_EQ(ReadFileBytes(dir_.File(SETTINGS_FILE_NAME)), settings_bytes_);
  }

  SimProcess sim_{{"--net", "1", "--param", "1,1,counter"}};
  XServer x_;
  TempDir dir_;
  std::string app_output_ = dir_.File("stderr.txt");
  std::vector<std::pair<std::string, std::string>> env_;
  std::string settings_bytes_;
  pid_t app_ = -1;
};

enum class Ending { kSignal, kLostDisplay };

struct TerminationCase {
  const char* name;
  Ending ending;
  int signal;
};

void PrintTo(const TerminationCase& c, std::ostream* os) {
  *os << c.name;
}

class TerminationTest : public RealWindowTest,
                        public testing::WithParamInterface<TerminationCase> {};

TEST_P(TerminationTest, EveryAnsweredPollIsLoggedAndTheSettingsAreSaved) {
  const TerminationCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartPolling(/*no_display=*/true));
  // Quiet polling for ten polls, half a second at 50 ms, well within the buffer's first flush
  // (50 periods): the lines wait in the program's memory when the end comes.
  ASSERT_TRUE(WaitFor([&] { return sim_.Answered() >= 10; })) << Output();

  if (c.ending == Ending::kSignal)
    kill(app_, c.signal);
  else
    x_.Stop();
  const int status = EndApp();
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status << "; the program said:\n" << Output();
  // A lost display ends the program with the platform's own status.
  if (c.ending == Ending::kSignal) {
    EXPECT_EQ(WEXITSTATUS(status), 0) << Output();
  }
  CheckLogAndSettings();
}

// gtest case names from the table's `name` column.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& row) {
  return row.param.name;
}

INSTANTIATE_TEST_SUITE_P(Endings, TerminationTest,
                         testing::Values(TerminationCase{"Sigterm", Ending::kSignal, SIGTERM},
                                         TerminationCase{"Sighup", Ending::kSignal, SIGHUP},
                                         TerminationCase{"Sigint", Ending::kSignal, SIGINT},
                                         TerminationCase{"LostDisplay", Ending::kLostDisplay, 0}),
                         CaseName<TerminationCase>);

// A file error never stops the measurement. Another process holds the log under its lock, so
// the program's next write fails and its file-error box opens; nobody closes it. The lock
// goes while the box is open, and the program is ended with the box still open.
struct LogFaultCase {
  const char* name;
  bool quiet;
};

void PrintTo(const LogFaultCase& c, std::ostream* os) {
  *os << c.name;
}

class LogFaultTest : public RealWindowTest, public testing::WithParamInterface<LogFaultCase> {};

TEST_P(LogFaultTest, TheBoxLeftOpenWhileTheFaultClearsLosesNoLine) {
  const LogFaultCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartPolling(c.quiet));

  // The send press writes the header and its record (two writes); once its record is in,
  // the log is locked, long before a quiet run's first flush.
  std::string log_file;
  ASSERT_TRUE(WaitFor([&] {
    log_file = FindMeasurementLog(dir_.path());
    return !log_file.empty() && !RecordLines(ReadFileBytes(log_file)).empty();
  })) << "no record; the program said:\n"
      << Output();
  const int lock_fd = open(log_file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock_fd, 0) << std::strerror(errno);
  ASSERT_EQ(flock(lock_fd, LOCK_EX), 0) << std::strerror(errno);
  const size_t records_locked = RecordLines(ReadFileBytes(log_file)).size();

  // The next write fails: the box opens over the dialog.
  WaitFor([&] { return VisibleWindows() >= 2; }, 20s, 50ms);
  ASSERT_EQ(VisibleWindows(), 2) << "no file-error box; the program said:\n" << Output();
  EXPECT_EQ(RecordLines(ReadFileBytes(log_file)).size(), records_locked)
      << "the log was written under another process's lock";

  // The fault clears; the box stays.
  // Polling goes on under the box while the fault lasts, in either mode.
  const int answered_under_box = sim_.Answered();
  WaitFor([&] { return sim_.Answered() > answered_under_box; });
  EXPECT_GT(sim_.Answered(), answered_under_box) << "polling stopped under the box";
  const int answered_at_release = sim_.Answered();
  ASSERT_EQ(flock(lock_fd, LOCK_UN), 0);
  close(lock_fd);
  if (c.quiet) {
    // Polling and flushing go on under the box: the next flush writes every waiting line.
    WaitFor([&] {
      return RecordLines(ReadFileBytes(log_file)).size() >=
             static_cast<size_t>(answered_at_release);
    });
    EXPECT_GE(RecordLines(ReadFileBytes(log_file)).size(), static_cast<size_t>(answered_at_release))
        << "the waiting lines were not written under the box";
    EXPECT_GT(sim_.Answered(), answered_at_release) << "polling stopped under the box";
  } else {
    // The next shown poll's write takes every waiting line with it.
    WaitFor([&] {
      return RecordLines(ReadFileBytes(log_file)).size() >=
             static_cast<size_t>(answered_at_release);
    });
    EXPECT_GE(RecordLines(ReadFileBytes(log_file)).size(), static_cast<size_t>(answered_at_release))
        << "the waiting lines were not written under the box";
  }
  EXPECT_EQ(VisibleWindows(), 2) << "the box did not stay open";

  kill(app_, SIGTERM);
  const int status = EndApp();
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status << "; the program said:\n" << Output();
  EXPECT_EQ(WEXITSTATUS(status), 0) << Output();
  CheckLogAndSettings();
}

INSTANTIATE_TEST_SUITE_P(PollingModes, LogFaultTest,
                         testing::Values(LogFaultCase{"Quiet", true}, LogFaultCase{"Shown", false}),
                         CaseName<LogFaultCase>);

}  // namespace
