// Network lines against Debian's ser2net, raw and telnet(rfc2217), with the simulator's
// pseudo-terminal behind it, and a relay of the test's own for delay, jitter, odd segments
// and a connection cut in the middle of a reply.
//
// Expected frames are built here from the frame rules (independent of the protocol library).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cp1251.h"
#include "instrument_port.h"
#include "port_failure.h"
#include "ser2net_process.h"
#include "serial_line.h"
#include "sim_log.h"
#include "sim_process.h"
#include "tcp_relay.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string ModeName(const testing::TestParamInfo<Ser2netMode>& info) {
  return info.param == Ser2netMode::kRaw ? "Raw" : "Rfc2217";
}

// A frame of the family: 00, net, L = D + 4 low byte first, command, Z, R, D bytes, sum.
Bytes FrameOf(int net, uint8_t command, uint8_t z, uint8_t r, const Bytes& data) {
  const size_t length = data.size() + 4;
  Bytes f = {0x00,
             static_cast<uint8_t>(net),
             static_cast<uint8_t>(length & 0xFF),
             static_cast<uint8_t>(length >> 8),
             command,
             z,
             r};
  for (uint8_t b : data) f.push_back(b);
  unsigned sum = 0;
  for (uint8_t b : f) sum += b;
  f.push_back(static_cast<uint8_t>(sum));
  return f;
}

std::string HexArg(const Bytes& data) {
  std::string text;
  char cell[3];
  for (uint8_t b : data) {
    std::snprintf(cell, sizeof cell, "%02X", b);
    text += cell;
  }
  return text;
}

// One parameter of the simulator's table and the reply it must come back as.
struct Row {
  const char* name;
  uint8_t z, r;
  Bytes data;     // the data field; empty with an error code
  int error = 0;  // the instrument's error code, 0 for a value
};

// Data fields and addresses with 0xFF where telnet would take it for IAC: in the data, in Z
// and R (then in the request as well), as the letter "я" in Windows-1251, and in the checksum.
const Row kRows[] = {
    {"Float", 0x01, 0x00, {0xDB, 0x0F, 0x49, 0x40}},
    {"Kdfp", 0x02, 0x00, {0x2A, 0x1B, 0x2C, 0x87}},
    {"Ascii", 0x03, 0x00, {'V', '1', '.', '2'}},
    {"ErrorReply", 0x04, 0x00, {}, 0x1F},
    {"FfData", 0x05, 0x00, {0xFF, 0x41, 0xFF, 0xFF, 0x42}},
    {"ZAndRFf", 0xFF, 0xFF, {0xFF}},
    {"LetterYa", 0x06, 0x00, {0xC7, 0xE0, 0xFF, 0xE2, 0xEA, 0xE0}},
    // Request 00 01 04 00 10 EA 00 sums to FF; the reply's data is chosen to make its sum FF.
    {"ChecksumsFf", 0xEA, 0x00, {0x00, 0xFE}},
};

std::vector<std::string> SimArgs() {
  std::vector<std::string> args = {"--net", "1"};
  for (const Row& row : kRows) {
    char param[64];
    std::snprintf(param, sizeof param, "%02X,%02X,", row.z, row.r);
    char error[16];
    std::snprintf(error, sizeof error, "error:%02X", row.error);
    args.push_back("--param");
    args.push_back(std::string(param) + (row.error != 0 ? error : "hex:" + HexArg(row.data)));
  }
  return args;
}

class NetLineTest : public testing::TestWithParam<Ser2netMode> {
 protected:
  NetLineTest() : server_(sim_.device(), GetParam()) {}

  int Exchange(const std::string& device, uint8_t z, uint8_t r) {
    return port_.Exchange({2, device}, 1, CMD_READ_PARAM, z, r, 0);
  }
  int Exchange(uint8_t z, uint8_t r) { return Exchange(server_.Url(), z, r); }
  Bytes Received() const { return Bytes(port_.m_rxFrame, port_.m_rxFrame + port_.m_nRxCount); }
  std::string FailureText() const {
    return Utf8FromCp1251(DescribePortFailure(2, port_.m_portFailure));
  }

  SimProcess sim_{SimArgs()};
  Ser2netProcess server_;
  std::unique_ptr<ISerialLine> line_ = NewPlatformSerialLine();
  CInstrumentPort port_{*line_};
};

TEST_P(NetLineTest, EveryKindOfReplyAndFfBothWays) {
  ASSERT_TRUE(sim_.ok());
  ASSERT_TRUE(server_.ok());
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const int result = Exchange(row.z, row.r);
    const Bytes reply = row.error != 0
                            ? FrameOf(1, 0x40, row.z, row.r, {static_cast<uint8_t>(row.error)})
                            : FrameOf(1, 0x10, row.z, row.r, row.data);
    EXPECT_EQ(result, row.error != 0 ? row.error : EXCH_OK) << FailureText();
    EXPECT_EQ(Received(), reply);
    // The request reached the instrument unchanged.
    EXPECT_TRUE(sim_.LogText().find("rx " + SimLogHex(FrameOf(1, 0x10, row.z, row.r, {}))) !=
                std::string::npos)
        << sim_.LogText();
  }
  // The "ChecksumsFf" row's frames do carry FF as their checksums.
  EXPECT_EQ(FrameOf(1, 0x10, 0xEA, 0x00, {}).back(), 0xFF);
  EXPECT_EQ(FrameOf(1, 0x10, 0xEA, 0x00, {0x00, 0xFE}).back(), 0xFF);
}

TEST_P(NetLineTest, ConnectionIsKeptBetweenExchangesUntilReleased) {
  ASSERT_TRUE(server_.ok());
  TcpRelay relay(server_.port());
  const std::string url =
      server_.Url().substr(0, server_.Url().rfind(':') + 1) + std::to_string(relay.port());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Exchange(url, 0x01, 0x00), EXCH_OK) << FailureText();
  EXPECT_EQ(relay.Connections(), 1);
  line_->Release();
  EXPECT_EQ(Exchange(url, 0x01, 0x00), EXCH_OK) << FailureText();
  EXPECT_EQ(relay.Connections(), 2);
}

TEST_P(NetLineTest, ServerStoppedAndStartedAgain) {
  ASSERT_TRUE(server_.ok());
  EXPECT_EQ(Exchange(0x01, 0x00), EXCH_OK) << FailureText();
  server_.Stop();
  // The connection found closed: a port error with its reason, then refusals while the
  // server is away.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Exchange(0x01, 0x00), EXCH_PORT_ERROR);
    EXPECT_TRUE(port_.m_portFailure.nKind == PORT_NET_CLOSED ||
                port_.m_portFailure.nKind == PORT_NET_REFUSED)
        << FailureText();
    EXPECT_NE(FailureText().find("сервер"), std::string::npos) << FailureText();
  }
  EXPECT_EQ(port_.m_portFailure.nKind, PORT_NET_REFUSED);
  ASSERT_TRUE(server_.Start());
  EXPECT_EQ(Exchange(0x05, 0x00), EXCH_OK) << FailureText();
  EXPECT_EQ(Received(), FrameOf(1, 0x10, 0x05, 0x00, kRows[4].data));
}

TEST_P(NetLineTest, ClosedInTheMiddleOfAReplyIsAPortError) {
  ASSERT_TRUE(server_.ok());
  TcpRelay relay(server_.port());
  const std::string url =
      server_.Url().substr(0, server_.Url().rfind(':') + 1) + std::to_string(relay.port());
  ASSERT_EQ(Exchange(url, 0x03, 0x00), EXCH_OK) << FailureText();
  RelayShape shape;
  // Five bytes of the next reply; over RFC 2217 they follow the answer to the request's purge
  // (IAC SB 44 112 3 IAC SE).
  shape.close_after = (GetParam() == Ser2netMode::kRfc2217 ? 7 : 0) + 5;
  relay.SetShape(shape);
  EXPECT_EQ(Exchange(url, 0x03, 0x00), EXCH_PORT_ERROR);
  EXPECT_EQ(port_.m_portFailure.nKind, PORT_NET_CLOSED) << FailureText();
  EXPECT_NE(FailureText().find("соединение с сервером порта прервано"), std::string::npos)
      << FailureText();
  // The next exchange connects again.
  relay.SetShape({});
  EXPECT_EQ(Exchange(url, 0x03, 0x00), EXCH_OK) << FailureText();
  EXPECT_EQ(relay.Connections(), 2);
}

TEST_P(NetLineTest, NobodyListening) {
  const int port = FreeLoopbackPort();
  ASSERT_NE(port, 0);
  const std::string scheme = GetParam() == Ser2netMode::kRaw ? "tcp" : "rfc2217";
  EXPECT_EQ(Exchange(scheme + "://127.0.0.1:" + std::to_string(port), 0x01, 0x00), EXCH_PORT_ERROR);
  EXPECT_EQ(port_.m_portFailure.nKind, PORT_NET_REFUSED);
  EXPECT_NE(FailureText().find("сервер порта отказал в соединении"), std::string::npos)
      << FailureText();
}

// "localhost" resolves to ::1 and 127.0.0.1; ser2net listens on the latter only, so the
// connection is made to the address that accepts.
TEST_P(NetLineTest, HostNameResolves) {
  ASSERT_TRUE(server_.ok());
  const std::string scheme = GetParam() == Ser2netMode::kRaw ? "tcp" : "rfc2217";
  EXPECT_EQ(Exchange(scheme + "://localhost:" + std::to_string(server_.port()), 0x01, 0x00),
            EXCH_OK)
      << FailureText();
}

// A server that never completes the connection (a listener whose queue is full drops the
// handshake): the open gives up after the connect time plus the allowance.
TEST(NetLineConnect, UnansweredConnectionTimesOut) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  // Connections nobody accepts fill the queue.
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(fd);
  }
  auto line = NewPlatformSerialLine();
  CInstrumentPort port(*line);
  const std::string device = "tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "?delay=200";
  EXPECT_EQ(port.Exchange({1, device}, 1, CMD_READ_PARAM, 1, 0, 0), EXCH_PORT_ERROR);
  EXPECT_EQ(port.m_portFailure.nKind, PORT_NET_TIMEOUT);
  EXPECT_EQ(Utf8FromCp1251(DescribePortFailure(1, port.m_portFailure)),
            "COM1 (" + device + "): сервер порта не отвечает (нет ответа за 1200 мс).");
  for (int fd : fillers) close(fd);
  close(listener);
}

// Interrupt() reaches a network line through the line every front end uses (a signal handler
// or another thread calls it): a read waiting for a reply that does not come ends at once.
// The server is a listener whose kernel completes the connection and then says nothing.
TEST(NetLineConnect, InterruptEndsAWaitingRead) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  auto line = NewPlatformSerialLine();
  // The allowance makes the read's own limit 5.2 s: only the interrupt ends it sooner.
  ASSERT_TRUE(line->Open("tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "?delay=5000"));
  const uint8_t request[] = {0x00, 0x01, 0x04, 0x00, 0x10, 0x01, 0x00, 0x16};
  line->Write(request, sizeof request);
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    line->Interrupt();
  });
  uint8_t buf[64];
  EXPECT_EQ(line->Read(buf, sizeof buf), 0u);
  other.join();
  EXPECT_EQ(line->LastReadEnd(), READ_END_INTERRUPTED);
  EXPECT_TRUE(line->Interrupted());
  EXPECT_FALSE(line->Broken());
  line->ClearInterrupt();
  EXPECT_FALSE(line->Interrupted());
  line->Release();
  close(listener);
}

// An IPv6 literal in brackets: the relay listens on ::1 only.
TEST_P(NetLineTest, Ipv6Literal) {
  ASSERT_TRUE(server_.ok());
  TcpRelay relay(server_.port(), {}, /*ipv6=*/true);
  if (relay.port() == 0) GTEST_SKIP() << "no IPv6 loopback on this machine";
  const std::string scheme = GetParam() == Ser2netMode::kRaw ? "tcp" : "rfc2217";
  EXPECT_EQ(Exchange(scheme + "://[::1]:" + std::to_string(relay.port()), 0x05, 0x00), EXCH_OK)
      << FailureText();
  EXPECT_EQ(relay.Connections(), 1);
}

// Segments cut at odd places (inside an escaped FF, inside telnet commands) with pauses
// shorter than 40 ms make one reply; a pause longer than 40 ms ends the read whatever the
// delay allowance, which covers the wait for a reply's beginning only.
TEST_P(NetLineTest, SegmentsSplitAtOddPlaces) {
  ASSERT_TRUE(server_.ok());
  TcpRelay relay(server_.port());
  const std::string url =
      server_.Url().substr(0, server_.Url().rfind(':') + 1) + std::to_string(relay.port());
  RelayShape shape;
  shape.pieces = {1, 3, 2};
  shape.gap_ms = 10;
  relay.SetShape(shape);
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    if (row.error != 0) continue;
    EXPECT_EQ(Exchange(url, row.z, row.r), EXCH_OK) << FailureText();
    EXPECT_EQ(Received(), FrameOf(1, 0x10, row.z, row.r, row.data));
  }
  shape.pieces = {4};
  shape.gap_ms = 80;
  relay.SetShape(shape);
  // Where the first pause falls depends on the bytes ahead of the reply (the purge's answer
  // over RFC 2217): the reply is cut short there, announcing its length or not.
  EXPECT_NE(Exchange(url + "?delay=1000", 0x05, 0x00), EXCH_OK);
  EXPECT_TRUE(port_.m_replyCheck.nFault == REPLY_SHORT ||
              port_.m_replyCheck.nFault == REPLY_NO_LENGTH)
      << port_.m_replyCheck.nFault;
  EXPECT_GT(port_.m_nRxCount, 0);
  EXPECT_LE(port_.m_nRxCount, 4);
  EXPECT_EQ(port_.m_nReadEnd, READ_END_SILENCE);
}

// Delay: the allowance lets a reply begin later than 200 ms; without it the reply that
// comes late is no reply. Jitter drawn per burst stays within what the allowance covers.
TEST_P(NetLineTest, DelayAllowance) {
  ASSERT_TRUE(server_.ok());
  TcpRelay relay(server_.port());
  const std::string url =
      server_.Url().substr(0, server_.Url().rfind(':') + 1) + std::to_string(relay.port());
  RelayShape shape;
  shape.delay_ms = 150;  // each way: a reply begins some 300 ms after its request
  relay.SetShape(shape);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Exchange(url + "?delay=400", 0x05, 0x00), EXCH_OK) << FailureText();
    EXPECT_EQ(Received(), FrameOf(1, 0x10, 0x05, 0x00, kRows[4].data));
  }
  shape.delay_ms = 60;
  shape.jitter_ms = 60;  // 60..120 ms each way
  relay.SetShape(shape);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(Exchange(url + "?delay=250", 0x01, 0x00), EXCH_OK) << FailureText();
    EXPECT_EQ(Received(), FrameOf(1, 0x10, 0x01, 0x00, kRows[0].data));
  }
  shape.delay_ms = 150;
  shape.jitter_ms = 0;
  relay.SetShape(shape);
  EXPECT_EQ(Exchange(url + "?delay=400", 0x01, 0x00), EXCH_OK) << FailureText();
  // The same connection without the allowance (another device name reconnects).
  EXPECT_EQ(Exchange(url, 0x01, 0x00), EXCH_NO_REPLY);
  EXPECT_EQ(port_.m_replyCheck.nFault, REPLY_SILENT);
}

INSTANTIATE_TEST_SUITE_P(Ser2net, NetLineTest,
                         testing::Values(Ser2netMode::kRaw, Ser2netMode::kRfc2217), ModeName);

// The settings an RFC 2217 client asks for reach the pseudo-terminal behind the server,
// whatever the server's own configuration of the line.
TEST(NetLineSettings, Rfc2217SetsTheLine) {
  SimProcess sim(SimArgs());
  ASSERT_TRUE(sim.ok());
  Ser2netProcess server(sim.device(), Ser2netMode::kRfc2217, "2400e72");
  ASSERT_TRUE(server.ok());
  auto line = NewPlatformSerialLine();
  CInstrumentPort port(*line);
  ASSERT_EQ(port.Exchange({1, server.Url()}, 1, CMD_READ_PARAM, 0x01, 0x00, 0), EXCH_OK);
  // ser2net holds the slave open while the connection lasts: its settings are readable.
  const int fd = open(sim.device().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  termios tio{};
  ASSERT_EQ(tcgetattr(fd, &tio), 0);
  close(fd);
  EXPECT_EQ(cfgetospeed(&tio), B9600);
  EXPECT_EQ(cfgetispeed(&tio), B9600);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & PARENB, 0u);
  EXPECT_EQ(tio.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);
  line->Release();
}

// A raw TCP port named as RFC 2217: the server never negotiates, and the open fails with
// the reason instead of hanging.
TEST(NetLineSettings, Rfc2217AgainstARawPortFails) {
  SimProcess sim(SimArgs());
  ASSERT_TRUE(sim.ok());
  Ser2netProcess server(sim.device(), Ser2netMode::kRaw);
  ASSERT_TRUE(server.ok());
  auto line = NewPlatformSerialLine();
  CInstrumentPort port(*line);
  const PortAddress where{1, "rfc2217://127.0.0.1:" + std::to_string(server.port())};
  EXPECT_EQ(port.Exchange(where, 1, CMD_READ_PARAM, 0x01, 0x00, 0), EXCH_PORT_ERROR);
  EXPECT_EQ(port.m_portFailure.nKind, PORT_NET_SETTINGS);
  EXPECT_NE(Utf8FromCp1251(DescribePortFailure(1, port.m_portFailure)).find("tcp://"),
            std::string::npos);
}

}  // namespace
