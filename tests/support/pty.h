// A pseudo-terminal made by a test (POSIX): the master for the test, raw, so that what the
// test writes comes through unchanged and nothing echoes; the slave as a serial device that
// nobody has opened. One that cannot be made fails the calling test, and ok() is false.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>

class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        tcgetattr(master_, &raw) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return;
    }
    cfmakeraw(&raw);
    const char* name = tcsetattr(master_, TCSANOW, &raw) == 0 ? ptsname(master_) : nullptr;
    if (name == nullptr) {
      ADD_FAILURE() << "no pseudo-terminal";
      return;
    }
    slave_ = name;
  }
  ~Pty() {
    if (master_ >= 0) close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool ok() const { return !slave_.empty(); }
  int master() const { return master_; }
  const std::string& slave() const { return slave_; }

 private:
  int master_ = -1;
  std::string slave_;
};
