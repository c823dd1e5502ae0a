// parampoll-cli as a child process of a test: its own working directory and environment,
// standard output and error caught in files (or standard output on a pipe), signals, and a
// bounded wait.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"
#include "wait_for.h"

extern char** environ;

// How many times `part` stands in `text`.
inline int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t pos = 0; (pos = text.find(part, pos)) != std::string::npos; pos += part.size()) ++n;
  return n;
}

struct CliResult {
  bool exited = false;  // ended by exit(), not by a signal
  int status = -1;      // the exit status when it exited
  std::string out;      // standard output, when it went to a file
  std::string err;
};

class CliProcess {
 public:
  // Starts parampoll-cli with `args` in `cwd`. The environment is this process's, without
  // any PARAMPOLL_COM<n>, with LC_ALL=C.UTF-8 and XDG_CONFIG_HOME=<cwd>/.config (so the
  // user's own port map is never read), then `env` ("NAME=value") on top.
  CliProcess(const std::vector<std::string>& args, const std::string& cwd,
             const std::vector<std::string>& env = {}, bool stdout_pipe = false) {
    std::vector<std::string> argv_s = {PARAMPOLL_CLI_PATH};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<std::string> env_s;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("PARAMPOLL_COM", 0) == 0 || entry.rfind("LC_ALL=", 0) == 0 ||
          entry.rfind("XDG_CONFIG_HOME=", 0) == 0)
        continue;
      env_s.push_back(entry);
    }
    env_s.push_back("LC_ALL=C.UTF-8");
    // Only an absolute XDG_CONFIG_HOME counts; a relative one would fall back to $HOME.
    env_s.push_back("XDG_CONFIG_HOME=" + (std::filesystem::absolute(cwd) / ".config").string());
    for (const std::string& add : env) {
      const std::string name = add.substr(0, add.find('=') + 1);
      std::erase_if(env_s, [&](const std::string& s) { return s.rfind(name, 0) == 0; });
      env_s.push_back(add);
    }
    int pipe_fds[2] = {-1, -1};
    if (stdout_pipe && pipe2(pipe_fds, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return;
    }
    ChildSetup setup;
    setup.dir = cwd;
    setup.env = env_s;
    setup.out = pipe_fds[1];
    setup.out_file = io_.File("stdout");
    setup.err_file = io_.File("stderr");
    pid_ = StartChild(argv_s, setup);
    if (pipe_fds[1] >= 0) close(pipe_fds[1]);
    if (pid_ < 0) ADD_FAILURE() << "cannot start " << argv_s[0] << ": " << std::strerror(errno);
    stdout_read_ = pipe_fds[0];
  }

  ~CliProcess() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdout_read_ >= 0) close(stdout_read_);
  }
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int sig) const { kill(pid_, sig); }

  // The file standard output goes to (without a pipe), to read while the child runs.
  std::string StdoutFile() const { return io_.File("stdout"); }
  // The file standard error goes to, likewise.
  std::string StderrFile() const { return io_.File("stderr"); }

  // The read end of standard output's pipe; the test may close it early.
  int StdoutPipe() const { return stdout_read_; }
  void CloseStdoutPipe() {
    if (stdout_read_ >= 0) close(stdout_read_);
    stdout_read_ = -1;
  }

  // Waits for the end, at most `limit` (a guard against a hang, not a timing target): past
  // it the test fails and the child is killed.
  CliResult Wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const int status = EndChild(pid_, "parampoll-cli", limit);
    reaped_ = true;
    return Result(status, io_);
  }

  // What a child ended with `status` left, its output in `io` ("stdout", "stderr").
  static CliResult Result(int status, const TempDir& io) {
    CliResult r;
    r.exited = status != -1 && WIFEXITED(status);
    r.status = r.exited ? WEXITSTATUS(status) : -1;
    r.out = ReadFileBytes(io.File("stdout"));
    r.err = ReadFileBytes(io.File("stderr"));
    return r;
  }

 private:
  TempDir io_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int stdout_read_ = -1;
};

// Runs parampoll-cli to its end.
inline CliResult RunCli(const std::vector<std::string>& args, const std::string& cwd,
                        const std::vector<std::string>& env = {}) {
  CliProcess cli(args, cwd, env);
  return cli.Wait();
}
