/*
 * Runs the instrument simulator as a child process on a pseudo-terminal linked inside a fresh
 * temporary directory, and supplies small timing helpers. Start makes the directory, forks the
 * simulator with its standard output on a pipe, and waits for its single "ready <link>" line.
 * dir() and device() are usable only after Start returns true. Answered reads the reply count the
 * simulator keeps in its count file, and the destructor stops the child and removes the directory.
 */
#include "bench_simulator.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

double Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double CpuMs() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // For example, 1 s and 500 µs give 1000.5 ms.
  auto ms = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) * 1000.0 + static_cast<double>(tv.tv_usec) / 1000.0;
  };
  return ms(ru.ru_utime) + ms(ru.ru_stime);
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

BenchSimulator::BenchSimulator(std::string program, std::vector<std::string> args, bool count_file)
    : program_(std::move(program)), args_(std::move(args)), count_file_wanted_(count_file) {}

bool BenchSimulator::Start() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                        "/parampoll-" + program_ + "-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so pattern becomes the new directory's path.
  if (mkdtemp(pattern.data()) == nullptr) return Fail("mkdtemp");
  dir_ = pattern;
  link_ = dir_ + "/tty";
  std::vector<std::string> args = {PARAMPOLL_SIM_PATH, "--link", link_};
  args.insert(args.end(), args_.begin(), args_.end());
  if (count_file_wanted_) {
    count_file_ = dir_ + "/count";
    args.insert(args.end(), {"--count-file", count_file_});
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) return Fail("pipe");
  pid_ = fork();
  if (pid_ == 0) {
    // Both pipe ends are closed here after dup2, so the simulator's standard output is the only
    // write end left in the child.
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent drops its write end first; otherwise read would never return 0 when the simulator
  // exits or closes its output.
  close(out[1]);
  if (pid_ < 0) {
    // Fail reports errno, so it runs before close, which could change errno.
    const bool failed = Fail("fork");
    close(out[0]);
    return failed;
  }

  // The "ready" line, against one overall deadline.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (line.find('\n') == std::string::npos) {
    // The time left is recomputed on each pass, so partial reads share one 10 s total; after 3 s
    // have passed, 7000 ms remain.
    const int left = static_cast<int>(Ms(deadline - std::chrono::steady_clock::now()));
    pollfd pfd{out[0], POLLIN, 0};
    if (left <= 0 || poll(&pfd, 1, left) <= 0) break;
    char buf[128];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  // The whole text read must match exactly; any extra output that arrived in the same read makes
  // this fail.
  if (line != "ready " + link_ + "\n") {
    std::fprintf(stderr, "%s: the simulator did not get ready ('%s')\n", program_.c_str(),
                 line.c_str());
    return false;
  }
  return true;
}

BenchSimulator::~BenchSimulator() {
  // pid_ stays -1 when Start was never called or fork failed, so no signal is sent then.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

int BenchSimulator::Answered() const {
  // An empty or unreadable file makes atoi return 0.
  return count_file_.empty() ? 0 : std::atoi(ReadWhole(count_file_).c_str());
}

bool BenchSimulator::Fail(const char* what) const {
  std::fprintf(stderr, "%s: %s: %s\n", program_.c_str(), what, std::strerror(errno));
  return false;
}
