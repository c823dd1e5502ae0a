// The part the network lines share: a connection to a serial device server that outlives the
// exchanges, and the exchange's timing measured where the bytes arrive.
//
// Open connects when no connection to the device is there (NET_CONNECT_TIMEOUT_MS plus the
// device's delay allowance), else keeps the connection and throws away what arrived since the
// last read: a late reply of an earlier exchange does not reach this one. Close keeps the
// connection; Release drops it. A connection that fails is dropped at once, and the next Open
// makes a new one.
//
// Read ends as on a local line, with the delay allowance added to the 200 ms limit: at
// `len` bytes, 40 ms after a data byte without another one, or 200 ms + allowance after the
// read began. A connection that breaks during Write or Read is reported by LastFailure()
// (Broken(), PORT_NET_CLOSED and the system's reason).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net_device.h"
#include "net_socket.h"
#include "serial_line.h"

class CNetSerialLine : public ISerialLine {
 public:
  bool Open(const std::string& device) override;
  const PortFailure& LastFailure() const override { return m_failure; }
  bool Broken() const override { return m_bBroken; }
  void Write(const uint8_t* data, size_t len) override;
  size_t Read(uint8_t* buf, size_t len) override;
  int LastReadEnd() const override { return m_nReadEnd; }
  void Close() override {}
  void Release() override;

  void Interrupt() override { m_socket.Interrupt(); }
  void ClearInterrupt() override { m_socket.ClearInterrupt(); }
  bool Interrupted() const override { return m_socket.Interrupted(); }

 protected:
  explicit CNetSerialLine(int scheme) : m_nScheme(scheme) {}

  // A new connection is there: whatever the protocol asks before the first exchange. False
  // with m_failure's kind and text filled drops the connection.
  virtual bool Start(int64_t deadline_ns) = 0;
  // Before each exchange on a connection kept from an earlier one, after what came since has
  // been thrown away: whatever the protocol does ahead of a request. False when the
  // connection broke (it is made anew).
  virtual bool Prepare(int64_t /*deadline_ns*/) { return true; }
  // The bytes that carry `len` data bytes of a request, appended to `wire`.
  virtual void Frame(const uint8_t* data, size_t len, std::vector<uint8_t>& wire) = 0;
  // Takes `len` received bytes and writes the data bytes among them to `data` (at most
  // `len`); returns their count.
  virtual size_t Decode(const uint8_t* in, size_t len, uint8_t* data) = 0;
  // Bytes the protocol has to send back after Decode (answers to the server's requests).
  virtual std::vector<uint8_t>* PendingReplies() { return nullptr; }
  // Where the system delays its acknowledgements: bytes that make the server's piece of a
  // reply acknowledged now, sent after each piece (a protocol that has none sends nothing).
  virtual void AppendAckNudge(std::vector<uint8_t>& /*wire*/) {}

  // One wait for bytes until `deadline_ns`, decoded: the data bytes into `data` (room for
  // `cap`), their count in `got`. NET_BROKEN drops the connection with m_failure filled.
  int ReceiveData(uint8_t* data, size_t cap, size_t& got, int64_t deadline_ns,
                  bool watch_interrupt);
  bool SendReplies(int64_t deadline_ns);
  // Sends AppendAckNudge's bytes; false when the connection broke.
  bool Nudge();
  bool FailWith(int kind, const std::string& cp1251_text);
  void Drop();

  const NetDevice& Device() const { return m_device; }
  // The connection is gone (dropped after a failure, m_failure tells why).
  bool Lost() const { return !m_socket.Connected(); }
  PortFailure m_failure;

 private:
  bool Connect();

  const int m_nScheme;
  CNetSocket m_socket;
  std::string m_strConnected;  // the device name the connection was made for; empty: none
  NetDevice m_device;
  int m_nReadEnd = READ_END_UNKNOWN;
  bool m_bBroken = false;  // the connection failed after Open
  std::vector<uint8_t> m_wire;
};

std::unique_ptr<ISerialLine> NewTcpSerialLine();
std::unique_ptr<ISerialLine> NewRfc2217SerialLine();
