// A TCP relay of a test's own between a client and a server on 127.0.0.1, standing for the
// network between the poller and a serial device server: it can delay what it passes, add
// jitter, cut the server's bytes into pieces at odd places with pauses between them, and
// close the connection in the middle of a reply. Runs on a thread of its own; one connection
// at a time, as the device server takes it.
#pragma once

#include <atomic>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

struct RelayShape {
  int delay_ms = 0;   // every byte, both ways, arrives this much later
  int jitter_ms = 0;  // plus 0..jitter_ms, drawn once per burst (bytes that come within 30 ms
                      // of each other)
  // The server's bytes leave in pieces of these sizes, in turn (empty: as they came), with
  // `gap_ms` between pieces.
  std::vector<size_t> pieces;
  int gap_ms = 0;
  // After this many bytes from the server, counted from when the shape is set, the relay
  // closes both sides (-1: never).
  long close_after = -1;
};

class TcpRelay {
 public:
  // Listens on a free port of 127.0.0.1 (of ::1 with `ipv6`) and passes connections to
  // 127.0.0.1:`server_port`.
  explicit TcpRelay(int server_port, RelayShape shape = {}, bool ipv6 = false);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  int port() const { return port_; }
  void SetShape(const RelayShape& shape);
  int Connections() const { return connections_; }  // accepted so far

 private:
  void Run();

  int listen_fd_ = -1;
  int port_ = 0;
  int server_port_ = 0;
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  RelayShape shape_;
  int generation_ = 0;  // counts SetShape calls
  std::atomic<int> connections_{0};
  std::thread thread_;
};
