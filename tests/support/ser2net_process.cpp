/*
 * Runs ser2net as a child process that serves a device on a loopback port. The constructor makes a
 * private temporary directory, picks a free port, writes a YAML configuration there and calls
 * Start. Start launches the server, with its output going to a log in that directory, and waits
 * until the port listens or the child exits. Stop ends the child and waits until the port no
 * longer listens, so Start can bind it again. The destructor stops the child before removing the
 * directory, because the configuration, PID file and log all live in it.
 */
#include "ser2net_process.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "child_process.h"
#include "loopback.h"
#include "wait_for.h"

namespace {

constexpr const char* kSer2net = "/usr/sbin/ser2net";

// A file that cannot be opened gives an empty string, as there is nothing to copy.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

Ser2netProcess::Ser2netProcess(const std::string& device, Ser2netMode mode, const std::string& line)
    : mode_(mode) {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp. mkdtemp rewrites the six X's in place, which is
  // why the pattern is a mutable string passed through data().
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/parampoll-ser2net-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot create a temporary directory: " << std::strerror(errno);
    return;
  }
  // On failure dir_ stays empty, so Start returns false without launching anything and the
  // destructor has nothing to remove.
  dir_ = pattern;
  port_ = FreeLoopbackPort();
  const std::string accepter =
      std::string(mode == Ser2netMode::kRfc2217 ? "telnet(rfc2217)," : "") + "tcp,127.0.0.1," +
      std::to_string(port_);
  std::ofstream config(dir_ + "/ser2net.yaml");
  // kickolduser lets a new connection displace one that is still open, instead of being refused.
  config << "%YAML 1.1\n---\n"
         << "connection: &line\n"
         << "  accepter: " << accepter << "\n"
         << "  connector: serialdev," << device << "," << line << ",local\n"
         << "  options:\n"
         << "    kickolduser: true\n";
  config.close();
  Start();
}

Ser2netProcess::~Ser2netProcess() {
  Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

bool Ser2netProcess::Start() {
  // Calling Start while the child runs returns true without starting a second one. Without a
  // directory there is no configuration to serve.
  if (pid_ > 0 || dir_.empty()) return pid_ > 0;
  ChildSetup setup;
  setup.dir = dir_;
  setup.err_file = dir_ + "/ser2net.log";
  setup.out_file = setup.err_file;
  setup.death_signal = SIGTERM;
  // -n: no daemon; -d: stays attached and logs to standard error; its own PID file.
  pid_ =
      StartChild({kSer2net, "-n", "-d", "-c", dir_ + "/ser2net.yaml", "-P", dir_ + "/pid"}, setup);
  if (pid_ <= 0) {
    ADD_FAILURE() << "cannot start " << kSer2net;
    return false;
  }
  bool exited = false;
  const bool listening = WaitFor(
      [&] {
        // Exit is checked first, with a zero wait, so a server that dies at startup ends the wait
        // at once instead of after 10 s. exited tells that case apart from listening.
        if (WaitChild(pid_, std::chrono::milliseconds(0))) {
          exited = true;
          return true;
        }
        return LoopbackListens(port_);
      },
      std::chrono::seconds(10));
  if (!listening || exited) {
    ADD_FAILURE() << "ser2net does not listen on 127.0.0.1:" << port_ << ":\n" << LogText();
    // A child that has already exited needs no kill. A live one that never listened is killed and
    // waited for, so none is left behind.
    if (!exited) {
      kill(pid_, SIGKILL);
      WaitChild(pid_, std::chrono::seconds(5));
    }
    pid_ = -1;
    return false;
  }
  return true;
}

void Ser2netProcess::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // SIGTERM gets 10 s before SIGKILL.
  if (!WaitChild(pid_, std::chrono::seconds(10))) {
    kill(pid_, SIGKILL);
    WaitChild(pid_, std::chrono::seconds(5));
  }
  pid_ = -1;
  // The port is free again only once the listening socket is gone.
  WaitFor([&] { return !LoopbackListens(port_); }, std::chrono::seconds(5));
}

std::string Ser2netProcess::Url(const std::string& query) const {
  return std::string(mode_ == Ser2netMode::kRfc2217 ? "rfc2217" : "tcp") +
         "://127.0.0.1:" + std::to_string(port_) + query;
}

std::string Ser2netProcess::LogText() const {
  return ReadAll(dir_ + "/ser2net.log");
}
