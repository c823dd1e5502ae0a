// Programs and helpers started as child processes of a test (POSIX).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct ChildSetup {
  std::string dir;  // its working directory; empty: this process's
  // Its whole environment ("NAME=value"); none: this process's.
  std::optional<std::vector<std::string>> env;
  // Its standard output and error: a descriptor, else a file (made empty; the same name for
  // both gives one file), else /dev/null. Its standard input is /dev/null.
  int out = -1;
  int err = -1;
  std::string out_file;
  std::string err_file;
  int keep_fd = -1;      // a descriptor it keeps across exec
  int death_signal = 0;  // sent to it when this process ends (Linux); 0: none
  // Runs as this user and group, without supplementary groups.
  std::optional<std::pair<uid_t, gid_t>> user;
};

// Starts the program args[0] with `args`, signals unblocked. Returns its PID, -1 when its
// output files cannot be made or fork fails. The child's own status tells what failed before the
// program ran: 125 the user could not be taken on, 126 a descriptor or the working directory, 127
// the program itself (and its standard error says so).
pid_t StartChild(std::vector<std::string> args, const ChildSetup& setup = {});

// This process's environment with `set` ("NAME=value") put in place of the same names.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& set);

// The wait status of `pid` once it ends within `limit`; nothing (and the child still
// running) otherwise.
std::optional<int> WaitChild(pid_t pid, std::chrono::milliseconds limit);

// Ends a child that has to end: waits `limit`, then kills it and fails the test naming
// `what`. Returns its wait status (-1 when even that was not had).
int EndChild(pid_t pid, const std::string& what, std::chrono::milliseconds limit);

// How a DeviceHolder holds its device.
enum class DeviceHold {
  kLock,       // open under an exclusive flock, as another instance of the tool during an exchange
  kOpen,       // merely open, as a terminal program or the simulator has it
  kExclusive,  // open in exclusive mode (TIOCEXCL)
};

// A child that holds `device` open under an exclusive flock until the object ends, as another
// instance of the tool does during an exchange; with `user` it then goes on as that user and
// group, the lock still held. `hold` holds it in another way.
class DeviceHolder {
 public:
  explicit DeviceHolder(const std::string& device,
                        std::optional<std::pair<uid_t, gid_t>> user = std::nullopt,
                        DeviceHold hold = DeviceHold::kLock);
  DeviceHolder(const std::string& device, DeviceHold hold)
      : DeviceHolder(device, std::nullopt, hold) {}
  ~DeviceHolder();  // kills it
  DeviceHolder(const DeviceHolder&) = delete;
  DeviceHolder& operator=(const DeviceHolder&) = delete;

  bool ok() const { return ok_; }  // it holds the lock
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

// Runs `work` as a user without privileges and returns what it returned: in this process when
// it is not root, else in a child that has dropped every group and become nobody (root passes
// every permission check and TIOCEXCL). The test fails when that child cannot become nobody or
// does not end normally.
std::string AsUnprivilegedUser(const std::function<std::string()>& work);
