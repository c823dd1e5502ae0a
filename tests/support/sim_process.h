// The instrument simulator as a child process of a test, on its own pseudo-terminal.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

#include "serial_ports.h"

class SimProcess {
 public:
  // Starts parampoll-sim with `args` (table, faults, timing) plus `--link <link>
  // --count-file <dir>/count --log` in a fresh temporary directory <dir>, stderr to
  // <dir>/sim.log; `link` is <dir>/tty unless given (a test may put it where udev would link
  // an adapter). Returns when the simulator says it is ready. When it cannot start within
  // 10 s the calling test gets a failure (ADD_FAILURE, with the simulator's log) and ok() is
  // false: ASSERT_TRUE(sim.ok()) after construction.
  explicit SimProcess(std::vector<std::string> args = {}, std::string link = {});
  // Stop(), then removes the directory.
  ~SimProcess();
  // SIGTERM to the simulator's own PID, then waits for it: the adapter pulled out. Fails the
  // test when the simulator did not exit with status 0 or left its link behind. Answered()
  // and LogText() still tell what it did.
  void Stop();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool ok() const { return pid_ > 0 && !device_.empty(); }
  const std::string& device() const { return device_; }  // path of the link to the slave
  pid_t pid() const { return pid_; }

  // Port devices in which COM port `port` opens device().
  CPortDevices OnPort(int port) const;

  // Requests the simulator has answered so far (replies it finished sending). The count is
  // written right after a reply's last byte, before the reader's 40 ms end-of-reply silence.
  int Answered() const;

  // What the simulator logged (received and sent frames), when started with --log.
  std::string LogText() const;

 private:
  pid_t pid_ = -1;
  std::string dir_;
  std::string device_;
  std::string count_file_;
  std::string log_file_;
};
