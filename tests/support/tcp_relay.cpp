/*
 * A single thread, started by the constructor, accepts clients on the listening socket and
 * connects each one to the server port. It moves bytes both ways through per-direction queues of
 * chunks stamped with a due time, sending each chunk when its time comes. The shape is copied
 * under the mutex on every loop turn, so SetShape takes effect on the next turn and restarts the
 * close_after count. The destructor wakes the thread through a pipe, joins it, then closes the
 * descriptors. If setup fails no thread runs, and port_ stays 0 when the socket cannot be bound.
 */
#include "tcp_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>

namespace {

using Clock = std::chrono::steady_clock;

// Bytes that come within this time of the ones before share their jitter: the pieces of one
// reply keep their spacing, as on a network whose delay varies from one exchange to the next.
constexpr int kBurstMs = 30;

struct Chunk {
  Clock::time_point due;
  std::vector<uint8_t> bytes;
};

// The bytes of one direction waiting for their time.
struct Direction {
  std::deque<Chunk> queue;
  Clock::time_point last_due{};      // order is kept: no chunk leaves before the one ahead
  Clock::time_point burst_end{};     // bytes arriving before this share the burst's jitter
  std::chrono::milliseconds burst_jitter{0};
  // Index into pieces that carries on across reads, so piece sizes continue in turn instead of
  // restarting with each arrival.
  size_t next_piece = 0;
};

int ConnectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const int one = 1;
    // Without Nagle's delay on the relay's own sends, small pieces leave when they fall due.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
  }
  if (fd >= 0) close(fd);
  return -1;
}

void SendAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE in the test process. On error the
    // rest is dropped, and the peer's recv side notices the close.
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

TcpRelay::TcpRelay(int server_port, RelayShape shape, bool ipv6)
    : server_port_(server_port), shape_(std::move(shape)) {
  listen_fd_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage a{};
  socklen_t len = 0;
  if (ipv6) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
    a6->sin6_family = AF_INET6;
    a6->sin6_addr = in6addr_loopback;
    len = sizeof *a6;
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
    a4->sin_family = AF_INET;
    a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *a4;
  }
  // The address has port 0, so the kernel picks a free port; getsockname reads it back into the
  // same storage.
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
      listen(listen_fd_, 4) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return;
  }
  port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  if (pipe2(wake_, O_CLOEXEC) != 0) return;
  thread_ = std::thread([this] { Run(); });
}

TcpRelay::~TcpRelay() {
  if (wake_[1] >= 0) {
    const char b = 1;
    (void)!write(wake_[1], &b, 1);
  }
  if (thread_.joinable()) thread_.join();
  for (int fd : {listen_fd_, wake_[0], wake_[1]}) {
    if (fd >= 0) close(fd);
  }
}

void TcpRelay::SetShape(const RelayShape& shape) {
  std::lock_guard<std::mutex> lock(mutex_);
  shape_ = shape;
  // Run compares this counter with its own copy to notice a new shape and reset its count of
  // server bytes.
  ++generation_;
}

void TcpRelay::Run() {
  // A fixed seed makes the jitter sequence the same on every run.
  std::mt19937 random(12345);
  int client = -1, server = -1;
  Direction up, down;  // client to server, server to client
  // Server bytes queued toward the client since the connection began or the shape last changed;
  // close_after is compared against it.
  long from_server = 0;
  int generation = 0;
  // Dropping closes both sockets and discards both queues, so nothing from an old connection
  // reaches a new one.
  auto drop = [&] {
    for (int* fd : {&client, &server}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
    up = Direction{};
    down = Direction{};
    from_server = 0;
  };
  for (;;) {
    RelayShape shape;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      shape = shape_;
      if (generation != generation_) from_server = 0;
      generation = generation_;
    }
    // Sends what is due and finds the next time something falls due.
    const auto now = Clock::now();
    int timeout_ms = -1;
    // Due chunks go upstream to the server and downstream to the client; a chunk whose side is
    // closed is discarded. The timeout becomes the milliseconds until the earliest remaining due
    // time, or -1 when both queues are empty.
    for (auto [dir, fd] : {std::pair{&up, server}, std::pair{&down, client}}) {
      while (!dir->queue.empty() && dir->queue.front().due <= now) {
        if (fd >= 0) SendAll(fd, dir->queue.front().bytes);
        dir->queue.pop_front();
      }
      if (!dir->queue.empty()) {
        // Rounding up keeps poll from waking just before the due time and spinning.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(dir->queue.front().due - now);
        const int ms = static_cast<int>(std::max<int64_t>(left.count(), 0));
        timeout_ms = timeout_ms < 0 ? ms : std::min(timeout_ms, ms);
      }
    }
    // The close waits until the down queue has drained, so the client receives exactly close_after
    // bytes before the connection ends.
    if (shape.close_after >= 0 && from_server >= shape.close_after && down.queue.empty() &&
        client >= 0) {
      drop();
    }
    pollfd pfd[4] = {{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}, {client, POLLIN, 0},
                     {server, POLLIN, 0}};
    if (poll(pfd, 4, timeout_ms) < 0) continue;
    if (pfd[0].revents != 0) break;
    // An accept is handled alone, followed by a new turn, because drop may have closed the
    // descriptors the client and server poll entries refer to.
    if (pfd[1].revents & POLLIN) {
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        drop();  // one connection at a time: a new client replaces the old
        client = fd;
        const int one = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        server = ConnectLoopback(server_port_);
        ++connections_;
        // If the server cannot be reached, the client is closed at once, but the connection still
        // counts.
        if (server < 0) drop();
      }
      continue;
    }
    for (int side = 0; side < 2; ++side) {
      const int from = side == 0 ? client : server;
      // POLLHUP and POLLERR are included so a closed peer is read, returns n <= 0 and is dropped.
      // The break keeps stale events from the other side from being used.
      if (from < 0 || !(pfd[2 + side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      uint8_t buf[4096];
      const ssize_t n = recv(from, buf, sizeof buf, 0);
      if (n <= 0) {
        drop();
        break;
      }
      // Acknowledged at once, so a sender under Nagle's rule is not held up by the relay.
      const int one = 1;
      // Quick acknowledgement does not stay set after use, so it is requested again after every
      // recv.
      setsockopt(from, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
      Direction& dir = side == 0 ? up : down;
      size_t count = static_cast<size_t>(n);
      bool closing = false;
      // Bytes beyond the limit are cut. For example, with close_after 10, from_server 6 and 8
      // bytes read: room is 4, so 4 bytes are queued and closing is set.
      if (side == 1 && shape.close_after >= 0) {
        const long room = std::max<long>(shape.close_after - from_server, 0);
        if (static_cast<long>(count) >= room) {
          count = static_cast<size_t>(room);
          closing = true;
        }
        from_server += static_cast<long>(count);
      }
      const auto arrived = Clock::now();
      // Each arrival pushes the burst end 30 ms further out. A new jitter is drawn only once a gap
      // of at least 30 ms has ended the burst.
      if (arrived >= dir.burst_end) {
        dir.burst_jitter = std::chrono::milliseconds(
            shape.jitter_ms > 0 ? std::uniform_int_distribution<int>(0, shape.jitter_ms)(random)
                                : 0);
      }
      dir.burst_end = arrived + std::chrono::milliseconds(kBurstMs);
      // The due time is never earlier than the previous chunk's. For example, if A arrives at t
      // with jitter 50 and B arrives at t+31 with jitter 0, B is raised from t+31 to t+50.
      auto due = std::max(arrived + std::chrono::milliseconds(shape.delay_ms) + dir.burst_jitter,
                          dir.last_due);
      size_t at = 0;
      // With pieces {3,5}, gap 10 and 12 bytes read from piece 0, the sizes are 3, 5, 3 and 1, due
      // at d, d+10, d+20 and d+30.
      while (at < count) {
        size_t size = count - at;
        if (side == 1 && !shape.pieces.empty()) {
          size = std::min(size, shape.pieces[dir.next_piece % shape.pieces.size()]);
          ++dir.next_piece;
        }
        dir.queue.push_back({due, std::vector<uint8_t>(buf + at, buf + at + size)});
        dir.last_due = due;
        at += size;
        if (side == 1 && !shape.pieces.empty()) due += std::chrono::milliseconds(shape.gap_ms);
      }
      // last_due is left one gap past the final piece, so the next arrival keeps the gap after it.
      if (side == 1 && !shape.pieces.empty()) dir.last_due = due;
      if (closing) from_server = shape.close_after;
    }
  }
  // Only the connections are closed here; the destructor closes the listening socket and the pipe
  // after the join.
  drop();
}
