// Debian's ser2net as a child process of a test: a serial device server on 127.0.0.1 in front
// of a device (the simulator's pseudo-terminal), with its own configuration, port and PID file
// in a temporary directory. Never the system's ser2net service nor its port.
#pragma once

#include <sys/types.h>

#include <string>

#include "loopback.h"

enum class Ser2netMode {
  kRaw,      // bytes pass unchanged: tcp://
  kRfc2217,  // telnet(rfc2217): rfc2217://
};

class Ser2netProcess {
 public:
  // Serves `device` in `mode` on a free TCP port of 127.0.0.1. `line` is the device's settings
  // in ser2net's form ("9600n81"), which an RFC 2217 client changes. Returns when the server
  // listens; a failure to start is a test failure (ADD_FAILURE) and ok() is false.
  Ser2netProcess(const std::string& device, Ser2netMode mode, const std::string& line = "9600n81");
  ~Ser2netProcess();
  Ser2netProcess(const Ser2netProcess&) = delete;
  Ser2netProcess& operator=(const Ser2netProcess&) = delete;

  // SIGTERM, then waits for it: the server goes away with its connections.
  void Stop();
  // Starts it again on the same port; false (with a test failure) when it does not listen.
  bool Start();

  bool ok() const { return pid_ > 0; }
  int port() const { return port_; }
  // "tcp://127.0.0.1:<port>" or "rfc2217://127.0.0.1:<port>", with `query` ("?delay=100").
  std::string Url(const std::string& query = {}) const;
  std::string LogText() const;

 private:
  std::string dir_;
  Ser2netMode mode_;
  int port_ = 0;
  pid_t pid_ = -1;
};
