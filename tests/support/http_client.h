// A small HTTP client over a socket to this machine (127.0.0.1), for the tests of what the
// tool serves: whole exchanges, and connections kept open or fed bytes as a hostile client
// would. POSIX.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

// A connection to 127.0.0.1:port, closed with the object. With `nonblocking` the connect is
// left under way (ok() then only says the socket was made).
class LocalConnection {
 public:
  explicit LocalConnection(int port, bool nonblocking = false) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
    if (fd_ < 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 &&
        !(nonblocking && errno == EINPROGRESS)) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~LocalConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  LocalConnection(const LocalConnection&) = delete;
  LocalConnection& operator=(const LocalConnection&) = delete;

  bool ok() const { return fd_ >= 0; }

  // Sends all of `bytes`; false when the peer has closed or reset the connection.
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // What comes until the peer closes, at most within `limit`; `closed` says whether it did.
  std::string ReadToEnd(std::chrono::milliseconds limit, bool* closed = nullptr) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool ended = false;
    while (!ended) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        got.append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ended = true;  // closed, or reset
      }
    }
    if (closed != nullptr) *closed = ended;
    return got;
  }

  // The peer has closed (or reset) the connection: a read would not wait.
  bool PeerClosed() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char c;
    const ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

 private:
  int fd_ = -1;
};

struct HttpReply {
  int status = 0;    // 0: no status line came
  std::string head;  // the status line and the headers
  std::string body;
};

// The parts of a reply as it came.
inline HttpReply ParseHttpReply(const std::string& raw) {
  HttpReply r;
  const size_t end = raw.find("\r\n\r\n");
  r.head = raw.substr(0, end);
  if (end != std::string::npos) r.body = raw.substr(end + 4);
  if (raw.rfind("HTTP/1.", 0) == 0 && raw.size() > 12) r.status = std::atoi(raw.c_str() + 9);
  return r;
}

// One request to 127.0.0.1:port with "Connection: close", and its reply.
inline HttpReply HttpRequest(int port, std::string_view method, std::string_view path,
                             std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  LocalConnection c(port);
  if (!c.ok()) return {};
  const std::string request = std::string(method) + " " + std::string(path) +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  if (!c.Send(request)) return {};
  return ParseHttpReply(c.ReadToEnd(limit));
}
