/*
 * Helpers that run programs and hold devices in child processes for the tests. StartChild forks
 * and execs with a prepared argv and environment, output redirections, and an optional user and
 * working directory. Exit codes 125, 126 and 127 tell its setup failures apart. WaitChild polls
 * for exit against a deadline, and EndChild kills the child if that deadline passes. DeviceHolder
 * keeps a device open, optionally flocked or exclusive, in a child that waits until the holder is
 * destroyed. AsUnprivilegedUser runs a function as "nobody" when the test is root and passes its
 * string back through a pipe.
 */
#include "child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <thread>

extern char** environ;

pid_t StartChild(std::vector<std::string> args, const ChildSetup& setup) {
  // Everything the child needs is made here: between fork and exec only async-signal-safe
  // calls.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A given environment replaces the inherited one entirely. Otherwise the current environment is
  // copied.
  std::vector<std::string> env_s = setup.env ? *setup.env : EnvironmentWith({});
  std::vector<char*> envp;
  for (std::string& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The message is built before fork because the child may only write it after a failed exec.
  const std::string exec_failed = "cannot start " + args.at(0) + "\n";
  // The output files, made here; one file when both name the same.
  auto make = [](const std::string& name) {
    return name.empty() ? -1 : open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  };
  // When both streams name one file it is opened once. Two O_TRUNC opens would keep separate
  // offsets and overwrite each other's output.
  const bool shared = setup.out < 0 && setup.err < 0 && setup.err_file == setup.out_file;
  const int out_own = setup.out < 0 ? make(setup.out_file) : -1;
  const int err_own = setup.err < 0 && !shared ? make(setup.err_file) : -1;
  const int out = setup.out >= 0 ? setup.out : out_own;
  const int err = setup.err >= 0 ? setup.err : (shared ? out_own : err_own);
  // If a named output file could not be opened, no child is started and −1 is returned.
  const bool made = (out >= 0 || setup.out_file.empty()) && (err >= 0 || setup.err_file.empty());
  const pid_t pid = made ? fork() : -1;
  // The parent, or a failed fork, closes only the descriptors opened here. Descriptors the caller
  // passed in stay open.
  if (pid != 0) {
    if (out_own >= 0) close(out_own);
    if (err_own >= 0) close(err_own);
    return pid;
  }
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  // Stdin is always /dev/null, and unset stdout or stderr go there too, so the child never reads
  // or writes the test's terminal.
  if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0 ||
      dup2(out >= 0 ? out : null_fd, STDOUT_FILENO) < 0 ||
      dup2(err >= 0 ? err : null_fd, STDERR_FILENO) < 0)
    _exit(126);
  // Clearing FD_CLOEXEC lets keep_fd survive the exec.
  if (setup.keep_fd >= 0) fcntl(setup.keep_fd, F_SETFD, 0);
  // Groups, then the gid, then the uid are changed in this order, because after setuid the process
  // can no longer change the others.
  if (setup.user && (setgroups(0, nullptr) != 0 || setgid(setup.user->second) != 0 ||
                     setuid(setup.user->first) != 0))
    _exit(125);
  if (!setup.dir.empty() && chdir(setup.dir.c_str()) != 0) _exit(126);
  sigset_t none;
  sigemptyset(&none);
  // The child inherits the parent's signal mask, so the mask is cleared before exec.
  sigprocmask(SIG_SETMASK, &none, nullptr);
#ifdef __linux__
  if (setup.death_signal != 0) prctl(PR_SET_PDEATHSIG, setup.death_signal);
#endif
  execve(argv[0], argv.data(), envp.data());
  [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, exec_failed.data(), exec_failed.size());
  _exit(127);
}

// The name kept for comparison includes the '=', so setting "A=1" replaces "A=old" but keeps
// "AB=2". The new entries are appended after the kept ones.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& set) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& s : set) replaced = replaced || s.rfind(name, 0) == 0;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), set.begin(), set.end());
  return env;
}

std::optional<int> WaitChild(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    // WNOHANG returns 0 while the child still runs. The loop then sleeps 2 ms, and EINTR is
    // retried.
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

int EndChild(pid_t pid, const std::string& what, std::chrono::milliseconds limit) {
  if (std::optional<int> status = WaitChild(pid, limit)) return *status;
  ADD_FAILURE() << what << " did not end within " << limit.count() << " ms; killed";
  kill(pid, SIGKILL);
  // After SIGKILL the child is given 10 s to be reaped, and −1 is returned if it still is not.
  return WaitChild(pid, std::chrono::seconds(10)).value_or(-1);
}

DeviceHolder::DeviceHolder(const std::string& device, std::optional<std::pair<uid_t, gid_t>> user,
                           DeviceHold hold) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
#ifdef __linux__
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // no holder outlives a crashed test
#endif
    // O_NOCTTY keeps a terminal device from becoming the holder's controlling terminal.
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) _exit(1);
    if (hold == DeviceHold::kLock && flock(fd, LOCK_EX | LOCK_NB) != 0) _exit(1);
    if (hold == DeviceHold::kExclusive && ioctl(fd, TIOCEXCL) != 0) _exit(1);
    // Privileges are dropped only after the device is opened and held, so the open uses the
    // parent's rights.
    if (user && (setgid(user->second) != 0 || setuid(user->first) != 0)) _exit(1);
    const char byte = 1;
    // The byte is sent only once the hold is in place. Any earlier _exit closes the pipe, so the
    // parent's read sees end of file and ok_ stays false.
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    for (;;) pause();
  }
  // The parent closes its write end so that a child which dies leaves no writer and the read
  // returns.
  close(ready[1]);
  char byte = 0;
  ok_ = pid_ > 0 && read(ready[0], &byte, 1) == 1;
  close(ready[0]);
}

DeviceHolder::~DeviceHolder() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

std::string AsUnprivilegedUser(const std::function<std::string()>& work) {
  // A process that is not root is already unprivileged, so the work runs in-process.
  if (geteuid() != 0) return work();
  const passwd* nobody = getpwnam("nobody");
  const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
  const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe to the unprivileged child";
    return {};
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
    const std::string msg = work();
    const ssize_t n = write(fds[1], msg.data(), msg.size());
    _exit(n == static_cast<ssize_t>(msg.size()) ? 0 : 3);
  }
  close(fds[1]);
  std::string msg;
  char buf[256];
  // The loop reads until end of file, which comes when the child exits and its write end closes.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) msg.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "child status " << status << " (exit 2: could not become nobody)";
  return msg;
}
