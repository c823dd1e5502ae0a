// The telnet layer of RFC 2217 lines and the network device names, over bytes alone.
//
// Expected streams are written out byte by byte: 255 IAC, 251 WILL, 252 WONT, 253 DO, 254 DONT,
// 250 SB, 240 SE; option 0 BINARY, 1 ECHO, 3 SGA, 44 COM-PORT-OPTION.
#include "telnet_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net_device.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Names parameterised cases after their table row.
template <class Case>
std::string CaseName(const testing::TestParamInfo<Case>& row) {
  return row.param.name;
}

struct ReceiveCase {
  const char* name;
  std::vector<Bytes> pieces;  // the stream as the socket delivers it
  Bytes data;                 // the line's bytes among it
  Bytes replies;              // what the client answers
  std::vector<Bytes> notices;  // COM-PORT subnegotiations: command, then the value
};

class TelnetReceive : public testing::TestWithParam<ReceiveCase> {};

TEST_P(TelnetReceive, SeparatesDataNegotiationAndNotices) {
  const ReceiveCase& c = GetParam();
  CTelnetReceiver r;
  Bytes data;
  for (const Bytes& piece : c.pieces) {
    Bytes out(piece.size() + 1, 0xEE);
    const size_t n = r.Feed(piece.data(), piece.size(), out.data());
    ASSERT_LE(n, piece.size());
    EXPECT_EQ(out[piece.size()], 0xEE) << "wrote past its room";
    data.insert(data.end(), out.begin(), out.begin() + static_cast<long>(n));
  }
  EXPECT_EQ(data, c.data);
  EXPECT_EQ(r.Replies(), c.replies);
  std::vector<Bytes> notices;
  for (const ComPortNotice& n : r.Notices()) {
    Bytes b{n.nCommand};
    b.insert(b.end(), n.value.begin(),
             n.value.begin() + static_cast<long>(std::min(n.nValueLen, n.value.size())));
    notices.push_back(b);
  }
  EXPECT_EQ(notices, c.notices);
}

const ReceiveCase kReceiveCases[] = {
    {"PlainBytes", {{0x00, 0x01, 0x41}}, {0x00, 0x01, 0x41}, {}, {}},
    {"DoubledIacIsOneDataByte", {{0x41, 255, 255, 0x42}}, {0x41, 0xFF, 0x42}, {}, {}},
    {"DoubledIacSplitAcrossPieces", {{0x41, 255}, {255, 0x42}}, {0x41, 0xFF, 0x42}, {}, {}},
    {"ReplyWithFfChecksumAndZ",
     {{0x00, 0x01, 0x06, 0x00, 0x10, 255, 255, 0x00, 0x41, 255}, {255}},
     {0x00, 0x01, 0x06, 0x00, 0x10, 0xFF, 0x00, 0x41, 0xFF},
     {},
     {}},
    // ser2net's greeting: WILL SGA, DO SGA, WILL ECHO, DONT ECHO, DO BINARY, WILL BINARY,
    // DO COM-PORT. SGA and BINARY are agreed to, ECHO refused, COM-PORT taken on.
    {"Ser2netGreeting",
     {{255, 251, 3, 255, 253, 3, 255, 251, 1, 255, 254, 1, 255, 253, 0, 255, 251, 0, 255, 253,
       44}},
     {},
     {255, 253, 3, 255, 251, 3, 255, 254, 1, 255, 251, 0, 255, 253, 0, 255, 251, 44},
     {}},
    {"UnknownOptionsRefused", {{255, 253, 24, 255, 251, 31}}, {}, {255, 252, 24, 255, 254, 31}, {}},
    // Asked again in the same state: no second answer, so no loop.
    {"RepeatedRequestAnsweredOnce", {{255, 251, 3, 255, 251, 3, 255, 253, 0, 255, 253, 0}},
     {},
     {255, 253, 3, 255, 251, 0},
     {}},
    // Refusals of what is off are not answered; WONT of what was on is acknowledged.
    {"RefusalsOfWhatIsOffNotAnswered", {{255, 252, 1, 255, 254, 5}}, {}, {}, {}},
    {"DisableAcknowledgedOnce", {{255, 251, 0, 255, 252, 0, 255, 252, 0}},
     {},
     {255, 253, 0, 255, 254, 0},
     {}},
    {"CommandSplitAfterIac", {{0x41, 255}, {251}, {3, 0x42}}, {0x41, 0x42}, {255, 253, 3}, {}},
    {"OtherCommandsIgnored", {{0x41, 255, 241, 255, 249, 255, 240, 0x42}}, {0x41, 0x42}, {}, {}},
    {"ComPortAnswer",
     {{255, 250, 44, 101, 0x00, 0x00, 0x25, 0x80, 255, 240}},
     {},
     {},
     {{101, 0x00, 0x00, 0x25, 0x80}}},
    {"SubnegotiationSplitWithEscapedFf",
     {{0x41, 255, 250}, {44, 101, 0x00, 0x00, 255}, {255, 0x80, 255}, {240, 0x42}},
     {0x41, 0x42},
     {},
     {{101, 0x00, 0x00, 0xFF, 0x80}}},
    {"OtherOptionsSubnegotiationIgnored", {{255, 250, 24, 1, 255, 240, 0x43}}, {0x43}, {}, {}},
    {"CommandInsideSubnegotiationEndsIt",
     {{255, 250, 44, 101, 0x00, 255, 251, 3, 0x44}},
     {0x44},
     {255, 253, 3},
     {}},
    {"LongSubnegotiationKeptInPart",
     {{255, 250, 44, 107, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 255, 240, 0x45}},
     {0x45},
     {},
     {{107, 1, 2, 3, 4, 5, 6, 7, 8}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, TelnetReceive, testing::ValuesIn(kReceiveCases),
                         CaseName<ReceiveCase>);

TEST(TelnetReceiver, OwnRequestsAnsweredAreNotAnsweredBack) {
  CTelnetReceiver r;
  r.OfferLocal(TELOPT_COM_PORT);
  r.AskRemote(TELOPT_BINARY);
  r.OfferLocal(TELOPT_COM_PORT);  // already asked: nothing more
  EXPECT_EQ(r.Replies(), (Bytes{255, 251, 44, 255, 253, 0}));
  r.Replies().clear();
  const Bytes answer = {255, 253, 44, 255, 251, 0};
  uint8_t data[8];
  EXPECT_EQ(r.Feed(answer.data(), answer.size(), data), 0u);
  EXPECT_TRUE(r.Replies().empty());
  EXPECT_TRUE(r.LocalEnabled(TELOPT_COM_PORT));
  EXPECT_TRUE(r.RemoteEnabled(TELOPT_BINARY));
  EXPECT_FALSE(r.LocalRefused(TELOPT_COM_PORT));
}

TEST(TelnetReceiver, RefusedOfferIsTold) {
  CTelnetReceiver r;
  r.OfferLocal(TELOPT_COM_PORT);
  r.Replies().clear();
  const Bytes refusal = {255, 254, 44};
  uint8_t data[4];
  r.Feed(refusal.data(), refusal.size(), data);
  EXPECT_TRUE(r.Replies().empty());
  EXPECT_TRUE(r.LocalRefused(TELOPT_COM_PORT));
  EXPECT_FALSE(r.LocalEnabled(TELOPT_COM_PORT));
}

struct EscapeCase {
  const char* name;
  Bytes data;
  Bytes wire;
};

class TelnetEscape : public testing::TestWithParam<EscapeCase> {};

TEST_P(TelnetEscape, DoublesIacAndTheReceiverUndoesIt) {
  const EscapeCase& c = GetParam();
  Bytes wire;
  AppendTelnetData(c.data.data(), c.data.size(), wire);
  EXPECT_EQ(wire, c.wire);
  CTelnetReceiver r;
  Bytes back(wire.size());
  back.resize(r.Feed(wire.data(), wire.size(), back.data()));
  EXPECT_EQ(back, c.data);
}

const EscapeCase kEscapeCases[] = {
    {"Empty", {}, {}},
    {"NoIac", {0x00, 0x01, 0x04, 0x00, 0x10, 0x00, 0x00, 0x15},
     {0x00, 0x01, 0x04, 0x00, 0x10, 0x00, 0x00, 0x15}},
    // Z and R 0xFF, and the checksum 0x13 of 00 01 04 00 10 FF FF.
    {"ZAndRFf", {0x00, 0x01, 0x04, 0x00, 0x10, 0xFF, 0xFF, 0x13},
     {0x00, 0x01, 0x04, 0x00, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x13}},
    {"ChecksumFf", {0x00, 0x01, 0x04, 0x00, 0x10, 0xEA, 0x00, 0xFF},
     {0x00, 0x01, 0x04, 0x00, 0x10, 0xEA, 0x00, 0xFF, 0xFF}},
    {"LetterYaRunOfFf", {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
};

INSTANTIATE_TEST_SUITE_P(Cases, TelnetEscape, testing::ValuesIn(kEscapeCases),
                         CaseName<EscapeCase>);

TEST(TelnetComPort, CommandsAreFramedAndEscaped) {
  Bytes wire;
  const uint8_t baud[] = {0x00, 0x00, 0x25, 0x80};
  AppendComPortCommand(COMPORT_SET_BAUDRATE, baud, sizeof baud, wire);
  const uint8_t ff = 0xFF;
  AppendComPortCommand(COMPORT_PURGE_DATA, &ff, 1, wire);
  EXPECT_EQ(wire, (Bytes{255, 250, 44, 1, 0x00, 0x00, 0x25, 0x80, 255, 240,  //
                         255, 250, 44, 12, 255, 255, 255, 240}));
}

struct NameCase {
  const char* name;
  const char* device;
  bool valid;
  int scheme;
  const char* host;
  int port;
  int delay;
};

class NetDeviceName : public testing::TestWithParam<NameCase> {};

TEST_P(NetDeviceName, IsTakenApart) {
  const NameCase& c = GetParam();
  NetDevice d;
  std::string error;
  EXPECT_EQ(NetSchemeOf(c.device), c.scheme);
  ASSERT_EQ(ParseNetDevice(c.device, d, error), c.valid) << error;
  EXPECT_EQ(ProbeNetDevice(c.device).nKind, c.valid ? PORT_FAILURE_NONE : PORT_NET_BAD_NAME);
  if (!c.valid) {
    EXPECT_FALSE(error.empty());
    return;
  }
  EXPECT_EQ(d.nScheme, c.scheme);
  EXPECT_EQ(d.strHost, c.host);
  EXPECT_EQ(d.nPort, c.port);
  EXPECT_EQ(d.nDelayMs, c.delay);
}

const NameCase kNameCases[] = {
    {"Tcp", "tcp://gw.plant:4001", true, NET_TCP, "gw.plant", 4001, 0},
    {"Rfc2217", "rfc2217://127.0.0.1:2217", true, NET_RFC2217, "127.0.0.1", 2217, 0},
    {"SchemeAnyCase", "TCP://host:1", true, NET_TCP, "host", 1, 0},
    {"Ipv6Literal", "tcp://[::1]:2000", true, NET_TCP, "::1", 2000, 0},
    {"Delay", "rfc2217://host:4001?delay=150", true, NET_RFC2217, "host", 4001, 150},
    {"TrailingSlash", "tcp://host:4001/", true, NET_TCP, "host", 4001, 0},
    {"NoPort", "tcp://host", false, NET_TCP, "", 0, 0},
    {"PortZero", "tcp://host:0", false, NET_TCP, "", 0, 0},
    {"PortTooLarge", "tcp://host:65536", false, NET_TCP, "", 0, 0},
    {"PortSigned", "tcp://host:+80", false, NET_TCP, "", 0, 0},
    {"NoHost", "tcp://:4001", false, NET_TCP, "", 0, 0},
    {"Ipv6WithoutBrackets", "tcp://::1:2000", false, NET_TCP, "", 0, 0},
    {"Ipv6Unclosed", "tcp://[::1:2000", false, NET_TCP, "", 0, 0},
    {"DelayTooLarge", "tcp://host:1?delay=5001", false, NET_TCP, "", 0, 0},
    {"DelayNotANumber", "tcp://host:1?delay=fast", false, NET_TCP, "", 0, 0},
    {"UnknownParameter", "tcp://host:1?baud=9600", false, NET_TCP, "", 0, 0},
    {"SpaceInHost", "tcp://a b:1", false, NET_TCP, "", 0, 0},
    {"LocalPath", "/dev/ttyUSB0", false, NET_NONE, "", 0, 0},
    {"WindowsPort", "\\\\.\\COM3", false, NET_NONE, "", 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, NetDeviceName, testing::ValuesIn(kNameCases),
                         CaseName<NameCase>);

}  // namespace
