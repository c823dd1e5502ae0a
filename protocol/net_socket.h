// A TCP connection to a serial device server, one implementation per platform (POSIX sockets,
// Winsock). Every wait is bounded by a deadline on the monotonic clock and can be cut short
// by Interrupt(), which is safe from a signal handler and from any thread.
//
// Failures are reported as a PortFailure: its kind (name not resolved, refused, timed out,
// closed), the system's error code and its text (Windows-1251).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "clock.h"
#include "serial_line.h"

enum NetReceive : int {
  NET_RECEIVED = 0,      // bytes came
  NET_WAIT_TIMEOUT,      // the deadline passed with nothing
  NET_WAIT_INTERRUPTED,  // Interrupt() was found set
  NET_BROKEN,            // the connection was closed or failed; the failure tells why
};

class CNetSocket {
 public:
  CNetSocket();
  ~CNetSocket();
  CNetSocket(const CNetSocket&) = delete;
  CNetSocket& operator=(const CNetSocket&) = delete;

  // Resolves `host` and connects to its addresses in turn until one accepts, all within
  // `timeout_ms`. Closes any connection first. False with `failure` filled (nKind, the
  // system's error and text; strDevice is the caller's).
  bool Connect(const std::string& host, uint16_t port, int timeout_ms, PortFailure& failure);
  bool Connected() const;
  void Close();

  // Sends every byte before `deadline_ns`; false (failure filled) when the connection broke
  // or the deadline passed. Not cut short by Interrupt(): a request is sent whole or not at all.
  bool SendAll(const uint8_t* data, size_t len, int64_t deadline_ns, PortFailure& failure);

  // Receives up to `cap` bytes into `buf`, waiting until `deadline_ns` (0: not at all) for the
  // first; while `watch_interrupt`, Interrupt() ends the wait. `got` is the count received.
  int Receive(uint8_t* buf, size_t cap, size_t& got, int64_t deadline_ns, bool watch_interrupt,
              PortFailure& failure);

  // Whether the system acknowledges every received segment at once (set up by Connect). A
  // server that sends with Nagle's rule holds a reply's next piece until the last one is
  // acknowledged, so a delayed acknowledgement becomes a pause inside the reply.
  bool AcksAtOnce() const;

  void Interrupt();
  void ClearInterrupt();
  bool Interrupted() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};
