// The raw TCP line: the serial device server passes the line's bytes unchanged both ways and
// keeps the line's settings itself (they must be 9600 bit/s, 8 data bits, no parity, 1 stop
// bit, no flow control in the server's configuration). The client cannot purge the server's
// buffers; what reaches the socket between exchanges is thrown away at each Open.
#include <cstring>
#include <memory>

#include "net_serial_line.h"

namespace {

class CTcpSerialLine final : public CNetSerialLine {
 public:
  CTcpSerialLine() : CNetSerialLine(NET_TCP) {}

 private:
  bool Start(int64_t /*deadline_ns*/) override { return true; }

  void Frame(const uint8_t* data, size_t len, std::vector<uint8_t>& wire) override {
    wire.insert(wire.end(), data, data + len);
  }

  size_t Decode(const uint8_t* in, size_t len, uint8_t* data) override {
    if (len > 0) std::memmove(data, in, len);
    return len;
  }
};

}  // namespace

std::unique_ptr<ISerialLine> NewTcpSerialLine() {
  return std::make_unique<CTcpSerialLine>();
}
