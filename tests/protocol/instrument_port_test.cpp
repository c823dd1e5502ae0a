// Request frames and the reply check, over a scripted line.
#include "instrument_port.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <vector>

#include "serial_line.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A line that records what was written and delivers one scripted reply.
class ScriptedLine : public ISerialLine {
 public:
  // Records the device and counts each call, so tests can check which port was opened and that
  // every open is matched by a close; the result comes from open_ok alone.
  bool Open(const std::string& device) override {
    opened_device = device;
    ++opens;
    return open_ok;
  }
  const PortFailure& LastFailure() const override { return failure; }
  // Replaces rather than appends, so written holds only the request of the latest exchange; a test
  // that expects nothing sent must clear it first.
  void Write(const uint8_t* data, size_t len) override { written.assign(data, data + len); }
  // Never consumes the reply: each call copies it again from its start, up to len bytes, and an
  // empty reply makes every read return 0. reads counts calls whether or not bytes came back.
  size_t Read(uint8_t* buf, size_t len) override {
    ++reads;
    const size_t n = std::min(len, reply.size());
    if (n > 0) std::memcpy(buf, reply.data(), n);
    return n;
  }
  void Close() override { ++closes; }

  bool open_ok = true;
  PortFailure failure;  // what LastFailure() reports, whatever Open returned
  Bytes reply;
  Bytes written;
  std::string opened_device;
  // Open and close counts must stay equal after any exchange, whatever its result.
  int opens = 0, reads = 0, closes = 0;
};

class InstrumentPortTest : public ::testing::Test {
 protected:
  // Always sends CMD_READ_PARAM with no data bytes, so only the network number and the two address
  // bytes vary; the scripted reply is set before the port reads it.
  int Exchange(int net, int z, int r, Bytes reply) {
    line.reply = std::move(reply);
    return port.Exchange(where, net, CMD_READ_PARAM, z, r, 0);
  }
  Bytes Rx(int n) const { return Bytes(port.m_rxFrame, port.m_rxFrame + n); }

  ScriptedLine line;
  PortAddress where{1, "/dev/ttyS0"};
  int beeps = 0;
  // Declared after line and beeps because the port is built from them; the callback counts how
  // often the port signals a port error.
  CInstrumentPort port{line, [this] { ++beeps; }};
};

struct RequestCase {
  int net, z, r;
  Bytes expected;
};

TEST_F(InstrumentPortTest, BuildsRequestFrames) {
  // Each frame is 00, net, a two-byte length of 4 (low byte first), command 0x10, Z, R, then the
  // low byte of the sum of all earlier bytes. For example, 01+04+10 = 0x15; with net 255 and Z = R
  // = 0xFF the sum 0x311 keeps only 0x11.
  const RequestCase cases[] = {
      {1, 0x00, 0x00, {0x00, 0x01, 0x04, 0x00, 0x10, 0x00, 0x00, 0x15}},
      {5, 0x12, 0x34, {0x00, 0x05, 0x04, 0x00, 0x10, 0x12, 0x34, 0x5F}},
      {255, 0xFF, 0xFF, {0x00, 0xFF, 0x04, 0x00, 0x10, 0xFF, 0xFF, 0x11}},  // sum wraps
      {300, 0x00, 0x00, {0x00, 0x2C, 0x04, 0x00, 0x10, 0x00, 0x00, 0x40}},  // low 8 bits
      {5, 0x123, 0x100, {0x00, 0x05, 0x04, 0x00, 0x10, 0x23, 0x00, 0x3C}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.net);
    Exchange(c.net, c.z, c.r, {});
    EXPECT_EQ(Bytes(port.m_txFrame, port.m_txFrame + port.m_nTxLen), c.expected);
    EXPECT_EQ(line.written, c.expected);
    EXPECT_EQ(port.m_nTxLen, 8);
  }
}

TEST_F(InstrumentPortTest, RequestCarriesDataBytesAndClampsTheirCount) {
  port.m_txData[0] = 0xAA;
  port.m_txData[1] = 0x01;
  // Data count 2 makes the length field 6; the checksum is 01+06+20+02+03+AA+01 = 0xD7.
  port.Exchange(where, 1, 0x20, 2, 3, 2);
  EXPECT_EQ(line.written, (Bytes{0x00, 0x01, 0x06, 0x00, 0x20, 0x02, 0x03, 0xAA, 0x01, 0xD7}));

  port.Exchange(where, 1, 0x20, 0, 0, 100000);  // cannot exceed the 1024-byte frame
  EXPECT_EQ(port.m_nTxLen, FRAME_BUFFER_SIZE);
  EXPECT_EQ(line.written.size(), size_t{FRAME_BUFFER_SIZE});
  // The clamped request fills the whole buffer, and its length field still equals the data bytes
  // carried plus 4.
  EXPECT_EQ(port.m_txFrame[2] | (port.m_txFrame[3] << 8), MAX_DATA_COUNT + 4);
}

struct ReplyCase {
  const char* name;
  int net;
  Bytes reply;
  int result;
  int rx_len;
  ReplyFault fault;  // which check failed, as the port records it
};

// A reply's whole size is its length field plus 4. That is 10 for L = 6, 9 for an error reply with
// L = 5, and 4 when no length arrived. An error reply (command 0x40) returns its code byte as the
// result, so code 0 counts as success.
TEST_F(InstrumentPortTest, ChecksRepliesAndRecordsWhichCheckFailed) {
  const ReplyCase cases[] = {
      {"good",
       1,
       {0x00, 0x01, 0x06, 0x00, 0x10, 0x00, 0x00, 0x41, 0x42, 0x9A},
       EXCH_OK,
       10,
       REPLY_VALID},
      {"bad checksum",
       1,
       {0x00, 0x01, 0x06, 0x00, 0x10, 0x00, 0x00, 0x41, 0x42, 0x9B},
       EXCH_BAD_FRAME,
       10,
       REPLY_CHECKSUM},
      {"other network",
       1,
       {0x00, 0x02, 0x06, 0x00, 0x10, 0x00, 0x00, 0x41, 0x42, 0x9B},
       EXCH_BAD_FRAME,
       10,
       REPLY_WRONG_NET},
      {"other Z",
       1,
       {0x00, 0x01, 0x06, 0x00, 0x10, 0x05, 0x00, 0x41, 0x42, 0x9F},
       EXCH_BAD_FRAME,
       10,
       REPLY_WRONG_Z},
      {"other R",
       1,
       {0x00, 0x01, 0x06, 0x00, 0x10, 0x00, 0x07, 0x41, 0x42, 0xA1},
       EXCH_BAD_FRAME,
       10,
       REPLY_WRONG_R},
      {"lead byte",
       1,
       {0x01, 0x01, 0x06, 0x00, 0x10, 0x00, 0x00, 0x41, 0x42, 0x9B},
       EXCH_BAD_FRAME,
       10,
       REPLY_LEAD_BYTE},
      {"any command byte",
       1,
       {0x00, 0x01, 0x06, 0x00, 0x7F, 0x00, 0x00, 0x41, 0x42, 0x09},
       EXCH_OK,
       10,
       REPLY_VALID},
      {"error reply", 1, {0x00, 0x01, 0x05, 0x00, 0x40, 0x00, 0x00, 0x03, 0x49}, 3, 9, REPLY_VALID},
      {"error code 0",
       1,
       {0x00, 0x01, 0x05, 0x00, 0x40, 0x00, 0x00, 0x00, 0x46},
       EXCH_OK,
       9,
       REPLY_VALID},
      {"5-byte frame", 1, {0x00, 0x01, 0x01, 0x00, 0x02}, EXCH_OK, 5, REPLY_VALID},
      {"nothing", 1, {}, EXCH_NO_REPLY, 4, REPLY_SILENT},
      {"two bytes", 1, {0x00, 0x01}, EXCH_NO_REPLY, 4, REPLY_NO_LENGTH},
      {"three bytes", 1, {0x00, 0x01, 0x05}, EXCH_BAD_FRAME, 9, REPLY_SHORT},
      // Cut short: whichever check fails on the missing bytes, the frame is short.
      {"cut before the checksum",
       1,
       {0x00, 0x01, 0x06, 0x00, 0x10, 0x00, 0x00, 0x41, 0x42},
       EXCH_BAD_FRAME,
       10,
       REPLY_SHORT},
      {"cut other network",
       1,
       {0x00, 0x02, 0x06, 0x00, 0x10, 0x00, 0x00, 0x41},
       EXCH_BAD_FRAME,
       10,
       REPLY_SHORT},
      {"net 300 never matches",
       300,
       {0x00, 0x2C, 0x06, 0x00, 0x10, 0x00, 0x00, 0x41, 0x42, 0xC5},
       EXCH_BAD_FRAME,
       10,
       REPLY_WRONG_NET},
      {"longer than the buffer",
       1,
       {0x00, 0x01, 0xFF, 0xFF, 0x10, 0x00, 0x00},
       EXCH_BAD_FRAME,
       65539,
       REPLY_TOO_LONG},
      {"exactly the buffer", 1, {0x00, 0x01, 0xFC, 0x03}, EXCH_OK, 1024, REPLY_VALID},  // zeros sum
                                                                                        // to 0
  };
  // These cases share one port, so whatever a case leaves in the reply buffer is still there for
  // the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Exchange(c.net, 0, 0, c.reply), c.result);
    EXPECT_EQ(port.m_nRxLen, c.rx_len);
    // The byte count held in the buffer is capped at FRAME_BUFFER_SIZE. With FF FF as the
    // announced length, m_nRxLen is 65539 but only the buffer's worth is counted.
    EXPECT_EQ(port.RxBytesInBuffer(), std::min(c.rx_len, FRAME_BUFFER_SIZE));
    EXPECT_EQ(port.m_replyCheck.nFault, c.fault);
  }
}

// The checksum the frame's bytes call for is kept beside the one that came.
TEST_F(InstrumentPortTest, RecordsTheExpectedChecksum) {
  // The received sum is 0x9B, while 01+06+10+41+42 = 0x9A. The port records 0x9A whether the check
  // fails or passes.
  EXPECT_EQ(Exchange(1, 0, 0, {0x00, 0x01, 0x06, 0x00, 0x10, 0x00, 0x00, 0x41, 0x42, 0x9B}),
            EXCH_BAD_FRAME);
  EXPECT_EQ(port.m_replyCheck.nExpectedSum, 0x9A);
  EXPECT_EQ(Exchange(1, 0, 0, {0x00, 0x01, 0x06, 0x00, 0x10, 0x00, 0x00, 0x41, 0x42, 0x9A}),
            EXCH_OK);
  EXPECT_EQ(port.m_replyCheck.nExpectedSum, 0x9A);
  EXPECT_EQ(port.m_replyCheck.nFault, REPLY_VALID);
}

TEST_F(InstrumentPortTest, ComparesFullAddressValues) {
  // Z = 0x123 is sent as 0x23, so even a reply echoing 0x23 does not match.
  const Bytes reply = {0x00, 0x01, 0x06, 0x00, 0x10, 0x23, 0x00, 0x41, 0x42, 0xBD};
  // Z is cut to its low byte in the request, but the reply is compared against the full value
  // 0x123. That comparison fails even though the echoed 0x23 and its checksum 0xBD are right.
  EXPECT_EQ(Exchange(1, 0x123, 0, reply), EXCH_BAD_FRAME);
  EXPECT_EQ(Exchange(1, 0x23, 0, reply), EXCH_OK);
}

TEST_F(InstrumentPortTest, EveryTruncatedReplyHasADefinedResult) {
  const Bytes full = {0x00, 0x01, 0x06, 0x00, 0x10, 0x00, 0x00, 0x41, 0x42, 0x9A};
  // Prefixes of 0 to 9 bytes of a valid frame. None may pass, and each must end as either no reply
  // or a bad frame.
  for (size_t n = 0; n < full.size(); ++n) {
    SCOPED_TRACE(n);
    const int result = Exchange(1, 0, 0, Bytes(full.begin(), full.begin() + n));
    EXPECT_TRUE(result == EXCH_NO_REPLY || result == EXCH_BAD_FRAME) << result;
  }
}

TEST_F(InstrumentPortTest, AnySingleByteChangeFailsTheCheck) {
  const Bytes good = {0x00, 0x01, 0x06, 0x00, 0x10, 0x00, 0x00, 0x41, 0x42, 0x9A};
  for (size_t i = 0; i < good.size(); ++i) {
    // Flipping the lowest bit, the highest bit or all bits of any one byte must be caught.
    // Changing a length byte changes the expected size, and changing any other byte either breaks
    // the checksum or changes a field the port checks.
    for (int flip : {0x01, 0x80, 0xFF}) {
      Bytes bad = good;
      bad[i] = static_cast<uint8_t>(bad[i] ^ flip);
      SCOPED_TRACE(testing::Message() << "byte " << i << " ^ " << flip);
      EXPECT_NE(Exchange(1, 0, 0, bad), EXCH_OK);
    }
  }
}

TEST_F(InstrumentPortTest, ClearsOnlyTheStartOfTheReplyBuffer) {
  Bytes long_reply(200, 0x77);
  long_reply[0] = 0x00;
  Exchange(1, 0, 0, long_reply);
  // Only the first 128 bytes of the reply buffer are zeroed before an exchange. Bytes 128 to 199
  // of the 200-byte reply from the previous exchange survive an empty reply.
  EXPECT_EQ(Exchange(1, 0, 0, {}), EXCH_NO_REPLY);
  EXPECT_EQ(port.m_rxFrame[127], 0x00);  // cleared
  EXPECT_EQ(port.m_rxFrame[128], 0x77);  // kept from the earlier reply
  EXPECT_EQ(port.m_rxFrame[199], 0x77);
}

TEST_F(InstrumentPortTest, PortErrorBeepsOnceAndKeepsTheReplyPart) {
  const Bytes good = {0x00, 0x01, 0x06, 0x00, 0x10, 0x00, 0x00, 0x41, 0x42, 0x9A};
  ASSERT_EQ(Exchange(1, 0, 0, good), EXCH_OK);
  line.open_ok = false;
  line.written.clear();
  // The open fails, so the port signals once and goes no further.
  EXPECT_EQ(Exchange(7, 1, 2, {}), EXCH_PORT_ERROR);
  EXPECT_EQ(beeps, 1);
  EXPECT_TRUE(line.written.empty());  // nothing sent
  // The single read counted here came from the earlier, successful exchange.
  EXPECT_EQ(line.reads, 1);           // nor read
  // A port error leaves the reply length and reply bytes of the previous exchange in place.
  EXPECT_EQ(port.m_nRxLen, 10);
  EXPECT_EQ(Rx(10), good);
  // The request that was built still stands.
  EXPECT_EQ(Bytes(port.m_txFrame, port.m_txFrame + 8),
            (Bytes{0x00, 0x07, 0x04, 0x00, 0x10, 0x01, 0x02, 0x1E}));
}

// The reason is kept after a port error and cleared by any other result.
TEST_F(InstrumentPortTest, KeepsWhyThePortFailedUntilTheNextExchange) {
  const Bytes good = {0x00, 0x01, 0x06, 0x00, 0x10, 0x00, 0x00, 0x41, 0x42, 0x9A};
  line.open_ok = false;
  // The fields are the failure kind, the system error number, the device, the system text, the
  // group and one more string; the port copies them from LastFailure when the open fails.
  line.failure = {PORT_NO_PERMISSION, 13, "/dev/ttyUSB0", "Permission denied", "dialout", ""};
  EXPECT_EQ(Exchange(1, 0, 0, good), EXCH_PORT_ERROR);
  EXPECT_EQ(port.m_portFailure.nKind, PORT_NO_PERMISSION);
  EXPECT_EQ(port.m_portFailure.nSystemError, 13);
  EXPECT_EQ(port.m_portFailure.strDevice, "/dev/ttyUSB0");
  EXPECT_EQ(port.m_portFailure.strSystemText, "Permission denied");
  EXPECT_EQ(port.m_portFailure.strGroup, "dialout");

  // A line that cannot tell why still failed: the reason is "other", never "none".
  line.failure = PortFailure{};
  // The failure comes back from the line as PortFailure{}, yet the port still records PORT_OTHER.
  EXPECT_EQ(Exchange(1, 0, 0, good), EXCH_PORT_ERROR);
  EXPECT_EQ(port.m_portFailure.nKind, PORT_OTHER);

  struct Step {
    const char* name;
    Bytes reply;
    int result;
  };
  // Every non-error result clears the recorded failure, including an error reply from the
  // instrument with code 3.
  const Step steps[] = {{"ok", good, EXCH_OK},
                        {"no reply", {}, EXCH_NO_REPLY},
                        {"bad frame", {0x00, 0x01, 0x05}, EXCH_BAD_FRAME},
                        {"error reply", {0x00, 0x01, 0x05, 0x00, 0x40, 0x00, 0x00, 0x03, 0x49}, 3}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    line.open_ok = false;
    line.failure = {PORT_BUSY, 16, "/dev/ttyS0", "Device or resource busy", "", "minicom (PID 42)"};
    ASSERT_EQ(Exchange(1, 0, 0, s.reply), EXCH_PORT_ERROR);
    ASSERT_EQ(port.m_portFailure.nKind, PORT_BUSY);
    line.open_ok = true;  // the line still reports the old failure: the port must not copy it
    EXPECT_EQ(Exchange(1, 0, 0, s.reply), s.result);
    EXPECT_EQ(port.m_portFailure.nKind, PORT_FAILURE_NONE);
    EXPECT_EQ(port.m_portFailure.nSystemError, 0);
    EXPECT_TRUE(port.m_portFailure.strDevice.empty());
    EXPECT_TRUE(port.m_portFailure.strSystemText.empty());
  }
}

// Close must follow open even when the reply is a single wrong lead byte.
TEST_F(InstrumentPortTest, OpensTheChosenPortAndAlwaysCloses) {
  where = {9, "/dev/ttyUSB3"};
  Exchange(1, 0, 0, {0x00, 0x01, 0x06, 0x00, 0x10, 0x00, 0x00, 0x41, 0x42, 0x9A});
  EXPECT_EQ(line.opened_device, "/dev/ttyUSB3");
  EXPECT_EQ(line.opens, line.closes);
  Exchange(1, 0, 0, {0x01});
  EXPECT_EQ(line.opens, line.closes);
}

// The frames name the port and device of the exchange that made them, whatever its result:
// the failure text of a port that did not open names them.
TEST_F(InstrumentPortTest, RecordsWhereEachExchangeWent) {
  struct Step {
    PortAddress where;
    bool open_ok;
    int result;
  };
  const Step steps[] = {
      {{9, "/dev/ttyUSB3"}, true, EXCH_OK},
      {{4, "tcp://127.0.0.1:4001"}, false, EXCH_PORT_ERROR},
      {{2, "/dev/ttyACM0"}, true, EXCH_OK},
  };
  // The port number and device are stored before the open is attempted, so the exchange whose open
  // fails still records where it went.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.where.strDevice);
    where = s.where;
    line.open_ok = s.open_ok;
    EXPECT_EQ(Exchange(1, 0, 0, {0x00, 0x01, 0x06, 0x00, 0x10, 0x00, 0x00, 0x41, 0x42, 0x9A}),
              s.result);
    EXPECT_EQ(line.opened_device, s.where.strDevice);
    EXPECT_EQ(port.m_nPortNumber, s.where.nPort);
    EXPECT_EQ(port.m_strDevice, s.where.strDevice);
  }
}

// A port built without a callback starts with zero lengths, port number 0 and an all-zero reply
// buffer. A port error on it must not signal anything.
TEST(InstrumentPortConstruction, StartsCleared) {
  ScriptedLine line;
  CInstrumentPort port(line);
  EXPECT_EQ(port.m_nTxLen, 0);
  EXPECT_EQ(port.m_nRxLen, 0);
  EXPECT_EQ(port.m_nPortNumber, 0);
  for (uint8_t b : port.m_rxFrame) ASSERT_EQ(b, 0);
  line.open_ok = false;
  EXPECT_EQ(port.Exchange({1, "/dev/ttyS0"}, 1, CMD_READ_PARAM, 0, 0, 0),
            EXCH_PORT_ERROR);  // no beep set: fine
}

}  // namespace
