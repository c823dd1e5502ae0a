/*
 * Starts the simulator as a child process in its own temporary directory and watches it. The
 * constructor appends the link, count file and log options to the caller's arguments. It gives the
 * child a pipe as standard output and the log file as standard error, then reads the pipe until a
 * full line arrives, the pipe ends or 10 s pass. Only an exact "ready <link>" line makes the
 * object usable. Stop sends SIGTERM, reaps the child, and checks both its exit status and that the
 * link is gone. Answered and LogText read the files the child wrote, even after it has stopped.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "child_process.h"
#include "temp_dir.h"

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(10);

std::string TempBase() {
  const char* base = std::getenv("TMPDIR");
  return base != nullptr && *base != '\0' ? base : "/tmp";
}

// Waits for the child and returns its wait status.
int Reap(pid_t pid) {
  int status = 0;
  // waitpid is retried only when a signal interrupts it. Any other error leaves status at 0.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

SimProcess::SimProcess(std::vector<std::string> args, std::string link) {
  std::string pattern = TempBase() + "/parampoll-sim-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot create a temporary directory: " << std::strerror(errno);
    return;
  }
  dir_ = pattern;
  if (link.empty()) link = dir_ + "/tty";
  count_file_ = dir_ + "/count";
  log_file_ = dir_ + "/sim.log";

  // The program path goes first, as the argument list's name. The fixed options follow the
  // caller's arguments, so "--log" always ends the list.
  args.insert(args.begin(), PARAMPOLL_SIM_PATH);
  for (const char* extra : {"--link", link.c_str(), "--count-file", count_file_.c_str(), "--log"}) {
    args.emplace_back(extra);
  }
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  int log_fd = open(log_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log_fd < 0) {
    ADD_FAILURE() << "cannot create " << log_file_ << ": " << std::strerror(errno);
    close(out[0]);
    close(out[1]);
    return;
  }

  ChildSetup setup;
  setup.out = out[1];
  setup.err = log_fd;
  setup.death_signal = SIGTERM;  // no simulator outlives a crashed test
  const pid_t pid = StartChild(std::move(args), setup);
  // The parent's copies of the write end and the log are closed at once. Only then does the read
  // below see end of file when the child exits or closes its output.
  close(out[1]);
  close(log_fd);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    close(out[0]);
    return;
  }
  pid_ = pid;

  // Wait for the "ready" line, polling the pipe against one overall deadline.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  bool eof = false;
  // Each poll waits only for the time left to the deadline, so a line that arrives in many small
  // reads is still held to 10 s overall.
  while (line.find('\n') == std::string::npos && !eof) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{out[0], POLLIN, 0};
    int rc = poll(&pfd, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;
    char buf[256];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n > 0) {
      line.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      eof = true;
    }
  }
  close(out[0]);

  // The match is exact, including the newline. Extra text read in the same chunk, such as a second
  // line, makes the start fail.
  if (line == "ready " + link + "\n") {
    device_ = link;
    return;
  }
  // pid_ = -1 makes ok() false and turns Stop into a no-op, since the child is already reaped
  // here.
  kill(pid_, SIGKILL);
  int status = Reap(pid_);
  pid_ = -1;
  ADD_FAILURE() << "the simulator did not get ready within 10 s (said '" << line
                << "', wait status " << status << "); its log:\n"
                << ReadFileBytes(log_file_);
}

SimProcess::~SimProcess() {
  Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

void SimProcess::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  const int status = Reap(pid_);
  pid_ = -1;
  // The simulator is expected to handle SIGTERM by exiting with status 0. Death by the signal
  // itself counts as a failure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the simulator did not end cleanly (wait status " << status << "); its log:\n"
                  << ReadFileBytes(log_file_);
  }
  struct stat st {};
  // lstat rather than stat, so a dangling link still counts as left behind.
  if (lstat(device_.c_str(), &st) == 0) {
    ADD_FAILURE() << "the simulator left its link " << device_ << " behind";
  }
}

CPortDevices SimProcess::OnPort(int port) const {
  CPortDevices devices;
  devices.SetGiven(port, device_);
  return devices;
}

int SimProcess::Answered() const {
  std::string text = ReadFileBytes(count_file_);
  // A missing or empty count file counts as 0. atoi reads the leading number and ignores a
  // trailing newline.
  return text.empty() ? 0 : std::atoi(text.c_str());
}

std::string SimProcess::LogText() const {
  return ReadFileBytes(log_file_);
}
