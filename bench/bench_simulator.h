// What the benchmarks share: the instrument simulator as a child process on its own
// pseudo-terminal, and a few small measuring helpers.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// A duration of the steady clock in milliseconds.
double Ms(std::chrono::steady_clock::duration d);

// CPU time (user + system) this process has used so far, in milliseconds.
double CpuMs();

// The whole content of a file; empty when it cannot be read.
std::string ReadWhole(const std::string& path);

// parampoll-sim with its pty slave linked as <dir>/tty in a fresh temporary directory, which
// a benchmark may also use as its working directory. The destructor stops the simulator
// (SIGTERM, then waits for it) and removes the directory.
class BenchSimulator {
 public:
  // `program` prefixes the messages on stderr; `args` follow `--link <dir>/tty` on the
  // simulator's command line. With `count_file` the simulator also keeps the number of its
  // replies in <dir>/count, which Answered() reads.
  BenchSimulator(std::string program, std::vector<std::string> args, bool count_file = false);
  ~BenchSimulator();
  BenchSimulator(const BenchSimulator&) = delete;
  BenchSimulator& operator=(const BenchSimulator&) = delete;

  // Starts the simulator and waits up to 10 s for its "ready <link>" line; false (with a
  // message on stderr) when it did not get ready.
  bool Start();

  const std::string& dir() const { return dir_; }
  const std::string& device() const { return link_; }
  // Replies the simulator has sent so far; 0 without a count file.
  int Answered() const;

 private:
  bool Fail(const char* what) const;

  std::string program_;
  std::vector<std::string> args_;
  bool count_file_wanted_;
  pid_t pid_ = -1;
  std::string dir_;
  std::string link_;
  std::string count_file_;
};
