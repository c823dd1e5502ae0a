/*
 * Keeps one connection to a serial device server across exchanges and leaves the protocol's bytes
 * to the derived class. Open reuses a connection made for the same device name after draining
 * stale bytes and calling Prepare. Otherwise it parses the name, connects and calls Start. Write
 * frames the request and sends it within a bound that grows with its length. Read gathers decoded
 * data bytes under CReadDeadline's timing and sends protocol replies and acknowledgement nudges as
 * it goes. A send or receive failure calls Drop, which marks the line Broken for CInstrumentPort;
 * Release drops the connection without that mark.
 */
#include "net_serial_line.h"

#include <algorithm>

#include "cp1251.h"
#include "read_deadline.h"

namespace {

constexpr size_t kChunk = 512;  // bytes taken from the socket at a time

}  // namespace

bool CNetSerialLine::FailWith(int kind, const std::string& cp1251_text) {
  m_failure.nKind = kind;
  m_failure.nSystemError = 0;
  m_failure.strSystemText = cp1251_text;
  return false;
}

void CNetSerialLine::Drop() {
  // An empty m_strConnected means Open has not finished making this connection, so a failure
  // during Start is not counted as a broken line.
  if (m_socket.Connected() && !m_strConnected.empty()) m_bBroken = true;
  m_socket.Close();
  m_strConnected.clear();
}

void CNetSerialLine::Release() {
  m_socket.Close();
  m_strConnected.clear();
}

bool CNetSerialLine::Open(const std::string& device) {
  m_failure = PortFailure{};
  m_failure.strDevice = device;
  m_nReadEnd = READ_END_UNKNOWN;
  m_bBroken = false;
  // Only the identical name is reused: the same host with another delay query connects anew.
  if (m_socket.Connected() && device == m_strConnected) {
    // What came since the last read is a late reply or the server's chatter: thrown away.
    // A connection found closed meanwhile (the server restarted) is made anew below.
    uint8_t stale[kChunk];
    size_t got = 0;
    int rc;
    do {
      rc = ReceiveData(stale, sizeof stale, got, 0, false);
    } while (rc == NET_RECEIVED);
    // Prepare gets the whole read time plus the delay allowance.
    const int64_t deadline =
        MonotonicNs() + int64_t{READ_TOTAL_TIMEOUT_MS + m_device.nDelayMs} * NS_PER_MS;
    if (rc != NET_BROKEN && Prepare(deadline)) return true;
    // The drain or Prepare may have dropped the connection and set the failure and the broken
    // flag; both are cleared so that the new connection starts clean.
    m_failure = PortFailure{};
    m_failure.strDevice = device;
    m_bBroken = false;
  }
  Release();
  std::string error;
  // A name of the other network scheme fails without being parsed, leaving the failure text empty.
  if (NetSchemeOf(device) != m_nScheme || !ParseNetDevice(device, m_device, error))
    return FailWith(PORT_NET_BAD_NAME, error);
  if (!Connect()) {
    Release();
    return false;
  }
  // Set only after Start has succeeded, so Drop marks breaks only on a connection that Open
  // completed.
  m_strConnected = device;
  return true;
}

bool CNetSerialLine::Connect() {
  const int timeout_ms = NET_CONNECT_TIMEOUT_MS + m_device.nDelayMs;
  // The deadline is taken before connecting, so Start only gets what remains of the same budget;
  // with delay=150, connecting and starting share 1150 ms.
  const int64_t deadline = MonotonicNs() + int64_t{timeout_ms} * NS_PER_MS;
  if (!m_socket.Connect(m_device.strHost, m_device.nPort, timeout_ms, m_failure)) {
    if (m_failure.nKind == PORT_NET_TIMEOUT) {
      m_failure.strSystemText =
          Cp1251FromUtf8("нет ответа за ") + std::to_string(timeout_ms) + Cp1251FromUtf8(" мс");
    }
    return false;
  }
  return Start(deadline);
}

void CNetSerialLine::Write(const uint8_t* data, size_t len) {
  if (!m_socket.Connected() || Interrupted()) return;
  m_wire.clear();
  Frame(data, len, m_wire);
  const int64_t bound_ms =
      WRITE_TIMEOUT_CONSTANT_MS + int64_t{WRITE_TIMEOUT_PER_BYTE_MS} * static_cast<int64_t>(len);
  if (!m_socket.SendAll(m_wire.data(), m_wire.size(), MonotonicNs() + bound_ms * NS_PER_MS,
                        m_failure)) {
    Drop();
  }
}

int CNetSerialLine::ReceiveData(uint8_t* data, size_t cap, size_t& got, int64_t deadline_ns,
                                bool watch_interrupt) {
  got = 0;
  uint8_t wire[kChunk];
  size_t n = 0;
  // Never more wire bytes than data room: the protocol's bytes give at most one data byte each.
  const int rc = m_socket.Receive(wire, std::min(cap, sizeof wire), n, deadline_ns, watch_interrupt,
                                  m_failure);
  if (rc == NET_BROKEN) {
    Drop();
    return rc;
  }
  if (rc != NET_RECEIVED) return rc;
  got = Decode(wire, n, data);
  // A failure to send the replies gives NET_BROKEN even though `got` already holds decoded bytes.
  if (!SendReplies(MonotonicNs() + WRITE_TIMEOUT_CONSTANT_MS * NS_PER_MS)) return NET_BROKEN;
  return NET_RECEIVED;
}

bool CNetSerialLine::Nudge() {
  std::vector<uint8_t>* replies = PendingReplies();
  if (replies == nullptr) return true;
  AppendAckNudge(*replies);
  return SendReplies(MonotonicNs() + WRITE_TIMEOUT_CONSTANT_MS * NS_PER_MS);
}

bool CNetSerialLine::SendReplies(int64_t deadline_ns) {
  std::vector<uint8_t>* replies = PendingReplies();
  if (replies == nullptr || replies->empty()) return true;
  const bool sent = m_socket.SendAll(replies->data(), replies->size(), deadline_ns, m_failure);
  // The replies are cleared even when sending fails, so a new connection never sends them.
  replies->clear();
  if (!sent) Drop();
  return sent;
}

size_t CNetSerialLine::Read(uint8_t* buf, size_t len) {
  m_nReadEnd = READ_END_UNKNOWN;
  if (!m_socket.Connected()) return 0;
  CReadDeadline read(MonotonicNs(), READ_TOTAL_TIMEOUT_MS + m_device.nDelayMs, len);
  while (!read.Complete()) {
    size_t n = 0;
    const int rc = ReceiveData(buf + read.Count(), len - read.Count(), n, read.NextDeadlineNs(),
                               read.WatchesInterrupt());
    if (rc == NET_RECEIVED) {
      // Telnet's own bytes are no data: they neither start nor prolong the reply.
      if (n > 0) {
        read.Received(n, MonotonicNs());
        // A nudge is sent only while more bytes are still expected and the socket does not
        // acknowledge by itself.
        if (!read.Complete() && !m_socket.AcksAtOnce() && !Nudge()) {
          return read.Count();  // the connection broke: READ_END_UNKNOWN
        }
      }
      continue;
    }
    // A broken connection leaves READ_END_UNKNOWN.
    if (rc != NET_BROKEN) m_nReadEnd = read.EndAt(MonotonicNs(), rc == NET_WAIT_INTERRUPTED);
    return read.Count();
  }
  m_nReadEnd = READ_END_FULL;
  return read.Count();
}
