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

#include "temp_dir.h"

extern char** environ;

// Waits until `ready` holds, at most 20 s (a guard against a hang).
template <typename F>
bool WaitFor(F ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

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
    std::vector<char*> argv, envp;
    for (std::string& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string out_path = io_.File("stdout");
    const std::string err_path = io_.File("stderr");
    int pipe_fds[2] = {-1, -1};
    if (stdout_pipe && pipe2(pipe_fds, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return;
    }
    const int out_fd =
        stdout_pipe ? pipe_fds[1] : open(out_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(cwd.c_str()) != 0) _exit(126);
      dup2(out_fd, STDOUT_FILENO);
      dup2(err_fd, STDERR_FILENO);
      const int null_fd = open("/dev/null", O_RDONLY);
      dup2(null_fd, STDIN_FILENO);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(out_fd);
    close(err_fd);
    if (pid_ < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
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

  // The read end of standard output's pipe; the test may close it early.
  int StdoutPipe() const { return stdout_read_; }
  void CloseStdoutPipe() {
    if (stdout_read_ >= 0) close(stdout_read_);
    stdout_read_ = -1;
  }

  // Waits for the end, at most `limit` (a guard against a hang, not a timing target): past
  // it the test fails and the child is killed.
  CliResult Wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    CliResult r;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "parampoll-cli did not end within " << limit.count() << " ms";
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    reaped_ = true;
    r.exited = WIFEXITED(status);
    r.status = r.exited ? WEXITSTATUS(status) : -1;
    r.out = ReadFileBytes(io_.File("stdout"));
    r.err = ReadFileBytes(io_.File("stderr"));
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
