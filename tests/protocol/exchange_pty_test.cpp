// Whole exchanges over a real pseudo-terminal, with parampoll-sim as the instrument.
//
// Expected frames are written out byte by byte here (checksums worked out by hand), so the
// protocol code is never its own judge.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "instrument_port.h"
#include "serial_line.h"
#include "sim_log.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "wait_for.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Names parameterised cases after their table row.
template <class Case>
std::string CaseName(const testing::TestParamInfo<Case>& row) {
  return row.param.name;
}

Bytes Prefix(const uint8_t* buffer, size_t n) {
  return Bytes(buffer, buffer + n);
}

// The simulator on port 1 and a port object reading it through the platform's serial line.
struct SimPort {
  explicit SimPort(std::vector<std::string> args) : sim(std::move(args)), where{1, sim.device()} {}

  // One read-parameter exchange; returns its result and stores its wall time.
  int Exchange(int net, int z, int r) {
    const auto start = std::chrono::steady_clock::now();
    const int result = port.Exchange(where, net, CMD_READ_PARAM, z, r, 0);
    ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return result;
  }

  Bytes Request() const { return Prefix(port.m_txFrame, static_cast<size_t>(port.m_nTxLen)); }
  Bytes Received(size_t n) const { return Prefix(port.m_rxFrame, n); }

  // Length of the longest prefix of the reply buffer equal to `frame`.
  size_t MatchingPrefix(const Bytes& frame) const {
    size_t n = 0;
    while (n < frame.size() && port.m_rxFrame[n] == frame[n]) ++n;
    return n;
  }

  // True when the buffer holds zeros from `from` to the end of the cleared area: nothing
  // beyond the expected bytes was read.
  bool ZeroFrom(size_t from, size_t to = 128) const {
    for (size_t i = from; i < to; ++i) {
      if (port.m_rxFrame[i] != 0) return false;
    }
    return true;
  }

  bool Logged(const char* direction, const Bytes& frame) const {
    return sim.LogText().find(std::string(direction) + " " + SimLogHex(frame) + "\n") !=
           std::string::npos;
  }

  SimProcess sim;
  PortAddress where;
  int beeps = 0;
  CInstrumentPort port{DefaultSerialLine(), [this] { ++beeps; }};
  double ms = 0;
};

// Puts the device into a cooked line discipline (echo, canonical input, CR/NL mapping, bit 7
// stripped, XON/XOFF, output processing), so only the port's own set-up can make the bytes
// pass unchanged.
void SpoilLineSettings(const std::string& device) {
  int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0) << device;
  termios tio{};
  ASSERT_EQ(tcgetattr(fd, &tio), 0);
  tio.c_iflag |= ICRNL | INLCR | ISTRIP | IXON | IXOFF | INPCK | PARMRK | BRKINT;
  tio.c_oflag |= OPOST | ONLCR | OCRNL;
  tio.c_lflag |= ECHO | ECHOE | ICANON | ISIG | IEXTEN;
  tio.c_cflag = (tio.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | PARENB;
  EXPECT_EQ(tcsetattr(fd, TCSANOW, &tio), 0);
  close(fd);
}

// ---- a normal exchange for each kind of value ----

struct ValueCase {
  const char* name;
  std::vector<std::string> sim_args;  // empty: the simulator's demo table
  int net, z, r;
  Bytes request;
  Bytes reply;
  int result;
};

void PrintTo(const ValueCase& c, std::ostream* os) {
  *os << c.name;
}

class NormalExchange : public testing::TestWithParam<ValueCase> {};

TEST_P(NormalExchange, FramesPassByteExact) {
  const ValueCase& c = GetParam();
  SimPort t(c.sim_args);
  ASSERT_TRUE(t.sim.ok());

  EXPECT_EQ(t.Exchange(c.net, c.z, c.r), c.result);
  EXPECT_EQ(t.Request(), c.request);
  EXPECT_EQ(t.port.m_nRxLen, static_cast<int>(c.reply.size()));
  EXPECT_EQ(t.Received(c.reply.size()), c.reply);
  EXPECT_TRUE(t.ZeroFrom(c.reply.size()));
  EXPECT_TRUE(t.Logged("rx", c.request)) << t.sim.LogText();
  EXPECT_TRUE(t.Logged("tx", c.reply)) << t.sim.LogText();
  EXPECT_EQ(t.sim.Answered(), 1);
  EXPECT_EQ(t.beeps, 0);
  // The read ended on the 40 ms silence after the reply, not on the 200 ms bound.
  EXPECT_GT(t.ms, 40);
  EXPECT_LT(t.ms, 190);
}

INSTANTIATE_TEST_SUITE_P(
    ValueKinds, NormalExchange,
    testing::Values(
        ValueCase{"Signature",
                  {},
                  1,
                  0x00,
                  0x00,
                  {0x00, 0x01, 0x04, 0x00, 0x10, 0x00, 0x00, 0x15},
                  {0x00, 0x01, 0x15, 0x00, 0x10, 0x00, 0x00, 0xCA, 0xC0, 0xCB, 0xC4, 0xCE, 0xD0,
                   0xC8, 0xCD, 0x2D, 0xD1, 0xC8, 0xCC, 0x20, 0x56, 0x31, 0x2E, 0x30, 0x09},
                  EXCH_OK},
        ValueCase{"Ieee",
                  {},
                  1,
                  0x01,
                  0x00,
                  {0x00, 0x01, 0x04, 0x00, 0x10, 0x01, 0x00, 0x16},
                  {0x00, 0x01, 0x08, 0x00, 0x10, 0x01, 0x00, 0xDB, 0x0F, 0x49, 0x40, 0x8D},
                  EXCH_OK},
        ValueCase{"Kdfp",
                  {},
                  1,
                  0x02,
                  0x00,
                  {0x00, 0x01, 0x04, 0x00, 0x10, 0x02, 0x00, 0x17},
                  {0x00, 0x01, 0x08, 0x00, 0x10, 0x02, 0x00, 0x2A, 0x1B, 0x2C, 0x87, 0x13},
                  EXCH_OK},
        ValueCase{"Ascii",
                  {},
                  1,
                  0x03,
                  0x00,
                  {0x00, 0x01, 0x04, 0x00, 0x10, 0x03, 0x00, 0x18},
                  {0x00, 0x01, 0x08, 0x00, 0x10, 0x03, 0x00, 0x56, 0x31, 0x2E, 0x32, 0x03},
                  EXCH_OK},
        ValueCase{"InstrumentError",
                  {},
                  1,
                  0x04,
                  0x00,
                  {0x00, 0x01, 0x04, 0x00, 0x10, 0x04, 0x00, 0x19},
                  {0x00, 0x01, 0x05, 0x00, 0x40, 0x04, 0x00, 0x1F, 0x69},
                  0x1F},
        ValueCase{"UnknownParameter",
                  {},
                  1,
                  0x09,
                  0x09,
                  {0x00, 0x01, 0x04, 0x00, 0x10, 0x09, 0x09, 0x27},
                  {0x00, 0x01, 0x05, 0x00, 0x40, 0x09, 0x09, 0x02, 0x5A},
                  2},
        ValueCase{"OwnTableOtherNet",
                  {"--net", "7", "--param", "20,30,float:-1.5"},
                  7,
                  0x20,
                  0x30,
                  {0x00, 0x07, 0x04, 0x00, 0x10, 0x20, 0x30, 0x6B},
                  {0x00, 0x07, 0x08, 0x00, 0x10, 0x20, 0x30, 0x00, 0x00, 0xC0, 0xBF, 0xEE},
                  EXCH_OK}),
    CaseName<ValueCase>);

// ---- faulty replies and the read's timing rules ----

// The reply every case below starts from: Z=1, R=0, IEEE 3.1415927.
const Bytes kPiReply = {0x00, 0x01, 0x08, 0x00, 0x10, 0x01, 0x00, 0xDB, 0x0F, 0x49, 0x40, 0x8D};

struct FaultCase {
  const char* name;
  const char* fault;
  int result;
  Bytes received;  // exactly what must be in the buffer; zeros follow it
  int rx_len;      // m_nRxLen afterwards
  double min_ms, max_ms;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class FaultyReply : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultyReply, ReadAndCheckHandleIt) {
  const FaultCase& c = GetParam();
  SimPort t({"--param", "1,0,float:3.1415927", "--fault", c.fault});
  ASSERT_TRUE(t.sim.ok());

  EXPECT_EQ(t.Exchange(1, 0x01, 0x00), c.result);
  EXPECT_EQ(t.Received(c.received.size()), c.received);
  EXPECT_TRUE(t.ZeroFrom(c.received.size(), FRAME_BUFFER_SIZE));
  EXPECT_EQ(t.port.m_nRxLen, c.rx_len);
  EXPECT_EQ(t.port.RxBytesInBuffer(), std::min(c.rx_len, FRAME_BUFFER_SIZE));
  EXPECT_GE(t.ms, c.min_ms);
  EXPECT_LE(t.ms, c.max_ms);
  EXPECT_EQ(t.beeps, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultyReply,
    testing::Values(
        // Nothing comes: the read gives up 200 ms after it began.
        FaultCase{"Silent", "silent", EXCH_NO_REPLY, {}, 4, 190, 450},
        FaultCase{"BadChecksum",
                  "bad-checksum",
                  EXCH_BAD_FRAME,
                  {0x00, 0x01, 0x08, 0x00, 0x10, 0x01, 0x00, 0xDB, 0x0F, 0x49, 0x40, 0x8E},
                  12,
                  40,
                  190},
        FaultCase{"ForeignNet",
                  "foreign-net",
                  EXCH_BAD_FRAME,
                  {0x00, 0x02, 0x08, 0x00, 0x10, 0x01, 0x00, 0xDB, 0x0F, 0x49, 0x40, 0x8E},
                  12,
                  40,
                  190},
        FaultCase{
            "Truncated", "truncate:5", EXCH_BAD_FRAME, {0x00, 0x01, 0x08, 0x00, 0x10}, 12, 40, 190},
        // Two bytes leave the length field 0: as good as no reply.
        FaultCase{"TwoBytesOnly", "truncate:2", EXCH_NO_REPLY, {0x00, 0x01}, 4, 40, 190},
        FaultCase{"LengthZero",
                  "length:0",
                  EXCH_NO_REPLY,
                  {0x00, 0x01, 0x00, 0x00, 0x10, 0x01, 0x00, 0xDB, 0x0F, 0x49, 0x40, 0x85},
                  4,
                  40,
                  190},
        // Announces 2004 bytes, more than the buffer: judged bad without reading past it.
        FaultCase{"LengthBeyondBuffer",
                  "length:2000",
                  EXCH_BAD_FRAME,
                  {0x00, 0x01, 0xD0, 0x07, 0x10, 0x01, 0x00, 0xDB, 0x0F, 0x49, 0x40, 0x5C},
                  2004,
                  40,
                  190},
        FaultCase{"LengthMaximum",
                  "length:65535",
                  EXCH_BAD_FRAME,
                  {0x00, 0x01, 0xFF, 0xFF, 0x10, 0x01, 0x00, 0xDB, 0x0F, 0x49, 0x40, 0x83},
                  65539,
                  40,
                  190}),
    CaseName<FaultCase>);

// True once the simulator has sent `n` replies completely.
bool WaitForAnswered(const SimProcess& sim, int n) {
  return WaitFor([&] { return sim.Answered() >= n; });
}

// A 128-byte reply starting 150 ms after the request: only what arrives before the read's
// 200 ms bound is taken, about 48 bytes. A busy machine now and then wakes the simulator or
// the reader some milliseconds late, which moves the cut by as many bytes, so the test judges
// the majority of seven replies; a bound off by 20 ms gets nearly every one of them wrong.
TEST(ExchangeTiming, LateReplyKeepsOnlyWhatArrivesWithin200ms) {
  Bytes frame = {0x00, 0x01, 0x7C, 0x00, 0x10, 0x01, 0x00};
  std::string data;
  for (int k = 1; k <= 120; ++k) {
    char cell[3];
    std::snprintf(cell, sizeof cell, "%02X", k);
    data += cell;
    frame.push_back(static_cast<uint8_t>(k));
  }
  frame.push_back(0x00);  // checksum: never received, and no prefix can match it
  SimPort t({"--param", "1,0,hex:" + data, "--fault", "late:150"});
  ASSERT_TRUE(t.sim.ok());
  constexpr int kReplies = 7;
  int within = 0;
  std::string seen;  // bytes kept and milliseconds taken, per reply
  for (int i = 1; i <= kReplies; ++i) {
    SCOPED_TRACE("reply " + std::to_string(i));
    const int result = t.Exchange(1, 0x01, 0x00);
    const size_t got = t.MatchingPrefix(frame);
    // However late anything ran: a prefix of the reply and nothing after it, and the read
    // never ends before its bound.
    EXPECT_TRUE(t.ZeroFrom(got, FRAME_BUFFER_SIZE)) << "bytes after the first " << got;
    EXPECT_GE(t.ms, 190);
    if (got >= 4) {
      EXPECT_EQ(t.port.m_nRxLen, 128);
    }
    if (result == EXCH_BAD_FRAME && got >= 40 && got <= 55 && t.ms <= 250) ++within;
    seen += " " + std::to_string(got) + "/" + std::to_string(static_cast<int>(t.ms)) + "ms";
    // The rest of the reply is still on its way; the next request goes after it.
    ASSERT_TRUE(WaitForAnswered(t.sim, i));
  }
  EXPECT_GT(within, kReplies / 2) << within << " of " << kReplies
                                  << " replies cut at 40..55 bytes; kept:" << seen;
}

// A pause inside the reply, placed between the 40 ms silence that ends a read and what a
// read that waited 20 ms or 60 ms would do instead. Now and then a busy machine shifts
// one silence by about 10 ms either way, so each case judges the majority of five replies;
// a rule off by 20 ms gets nearly every one of them wrong.
struct SilenceCase {
  const char* name;
  int pause_ms;  // after byte 9; one byte time (about 1 ms) adds to the silence
  bool cut;      // the read ends in the pause
};

void PrintTo(const SilenceCase& c, std::ostream* os) {
  *os << c.name;
}

class InterByteSilence : public testing::TestWithParam<SilenceCase> {};

TEST_P(InterByteSilence, DecidesWhereTheReadEnds) {
  const SilenceCase& c = GetParam();
  SimPort t({"--param", "1,0,float:3.1415927", "--fault", "pause:9:" + std::to_string(c.pause_ms)});
  ASSERT_TRUE(t.sim.ok());
  constexpr int kReplies = 5;
  int cut = 0;
  for (int i = 1; i <= kReplies; ++i) {
    SCOPED_TRACE("reply " + std::to_string(i));
    const int result = t.Exchange(1, 0x01, 0x00);
    if (result == EXCH_OK) {
      EXPECT_EQ(t.Received(kPiReply.size()), kPiReply);
    } else {
      // Cut in the pause: the first nine bytes exactly, nothing after them, and the length
      // their length field announced.
      ++cut;
      EXPECT_EQ(result, EXCH_BAD_FRAME);
      EXPECT_EQ(t.Received(9), Bytes(kPiReply.begin(), kPiReply.begin() + 9));
      EXPECT_TRUE(t.ZeroFrom(9, FRAME_BUFFER_SIZE));
      EXPECT_EQ(t.port.m_nRxLen, 12);
      EXPECT_EQ(t.port.RxBytesInBuffer(), 12);
    }
    // The rest of a cut reply is still on its way; the next request goes after it.
    ASSERT_TRUE(WaitForAnswered(t.sim, i));
  }
  if (c.cut) {
    EXPECT_GT(cut, kReplies / 2) << cut << " of " << kReplies << " replies cut";
  } else {
    EXPECT_LE(cut, kReplies / 2) << cut << " of " << kReplies << " replies cut";
  }
}

INSTANTIATE_TEST_SUITE_P(Pauses, InterByteSilence,
                         testing::Values(SilenceCase{"About30msKeepsTheReply", 29, false},
                                         SilenceCase{"About50msCutsTheReply", 49, true}),
                         CaseName<SilenceCase>);

// 400 bytes in one go: the one read takes exactly 300 of them.
TEST(ExchangeTiming, BurstIsCutAtThreeHundredBytes) {
  SimPort t({"--param", "1,0,float:3.1415927", "--fault", "burst:400"});
  ASSERT_TRUE(t.sim.ok());

  EXPECT_EQ(t.Exchange(1, 0x01, 0x00), EXCH_BAD_FRAME);  // its checksum byte 399 never came
  Bytes expected = {0x00, 0x01, 0x8C, 0x01, 0x10, 0x01, 0x00};
  for (int k = 7; k < 300; ++k) expected.push_back(static_cast<uint8_t>(k % 251 + 1));
  EXPECT_EQ(t.Received(300), expected);
  EXPECT_TRUE(t.ZeroFrom(300, FRAME_BUFFER_SIZE));
  EXPECT_EQ(t.port.m_nRxLen, 400);
}

// ---- bytes that a line discipline would touch ----

struct RequestBytesCase {
  const char* name;
  int net, z, r;
  Bytes request;
};

void PrintTo(const RequestBytesCase& c, std::ostream* os) {
  *os << c.name;
}

class ControlBytesInRequest : public testing::TestWithParam<RequestBytesCase> {};

TEST_P(ControlBytesInRequest, ReachTheInstrumentUnchanged) {
  const RequestBytesCase& c = GetParam();
  char param[32];
  std::snprintf(param, sizeof param, "%02X,%02X,hex:0D0A", c.z, c.r);
  SimPort t({"--net", std::to_string(c.net), "--param", param});
  ASSERT_TRUE(t.sim.ok());
  SpoilLineSettings(t.sim.device());

  EXPECT_EQ(t.Exchange(c.net, c.z, c.r), EXCH_OK);
  EXPECT_EQ(t.Request(), c.request);
  EXPECT_TRUE(t.Logged("rx", c.request)) << t.sim.LogText();
  EXPECT_EQ(t.sim.Answered(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    LineDiscipline, ControlBytesInRequest,
    testing::Values(
        RequestBytesCase{
            "CrXoffLf", 0x0D, 0x13, 0x0A, {0x00, 0x0D, 0x04, 0x00, 0x10, 0x13, 0x0A, 0x3E}},
        RequestBytesCase{
            "XonEtxDel", 0x11, 0x03, 0x7F, {0x00, 0x11, 0x04, 0x00, 0x10, 0x03, 0x7F, 0xA7}},
        RequestBytesCase{
            "HighBytes", 0xFF, 0x80, 0xC0, {0x00, 0xFF, 0x04, 0x00, 0x10, 0x80, 0xC0, 0x53}},
        RequestBytesCase{
            "XonChecksum", 0x0A, 0x11, 0xE2, {0x00, 0x0A, 0x04, 0x00, 0x10, 0x11, 0xE2, 0x11}}),
    CaseName<RequestBytesCase>);

TEST(ControlBytesInReply, ReachThePortUnchanged) {
  SimPort t({"--param", "1,0,hex:0D0A1113037F80FFC000041A1C151617120F081B9B8D"});
  ASSERT_TRUE(t.sim.ok());
  SpoilLineSettings(t.sim.device());

  const Bytes reply = {0x00, 0x01, 0x1A, 0x00, 0x10, 0x01, 0x00, 0x0D, 0x0A, 0x11,
                       0x13, 0x03, 0x7F, 0x80, 0xFF, 0xC0, 0x00, 0x04, 0x1A, 0x1C,
                       0x15, 0x16, 0x17, 0x12, 0x0F, 0x08, 0x1B, 0x9B, 0x8D, 0x10};
  EXPECT_EQ(t.Exchange(1, 0x01, 0x00), EXCH_OK);
  EXPECT_EQ(t.port.m_nRxLen, static_cast<int>(reply.size()));
  EXPECT_EQ(t.Received(reply.size()), reply);
  EXPECT_TRUE(t.ZeroFrom(reply.size()));
}

// ---- several exchanges on one port ----

// Each exchange opens and closes the port again; a fresh reply comes each time, a request
// for another network number goes unanswered, and the simulator's count agrees.
TEST(RepeatedExchanges, EachGetsItsOwnReply) {
  SimPort t({});
  ASSERT_TRUE(t.sim.ok());
  struct Step {
    int net;
    int result;
    Bytes value;  // the counter's IEEE bytes; empty when nothing is answered
  };
  const Step steps[] = {
      {1, EXCH_OK, {0x00, 0x00, 0x80, 0x3F}},  // 1.0
      {2, EXCH_NO_REPLY, {}},
      {1, EXCH_OK, {0x00, 0x00, 0x00, 0x40}},  // 2.0
      {1, EXCH_OK, {0x00, 0x00, 0x40, 0x40}},  // 3.0
  };
  int answered = 0;
  int index = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE("exchange " + std::to_string(++index) + ", net " + std::to_string(s.net));
    EXPECT_EQ(t.Exchange(s.net, 0x01, 0x01), s.result);
    if (!s.value.empty()) {
      ++answered;
      EXPECT_EQ(t.port.m_nRxLen, 12);
      EXPECT_EQ(t.Received(7), (Bytes{0x00, 0x01, 0x08, 0x00, 0x10, 0x01, 0x01}));
      EXPECT_EQ(Prefix(t.port.m_rxFrame + 7, 4), s.value);
    } else {
      EXPECT_TRUE(t.ZeroFrom(0));
    }
    EXPECT_EQ(t.sim.Answered(), answered);
  }
  EXPECT_EQ(t.beeps, 0);
}

// ---- an interrupted line ----

// While the line is interrupted an exchange sends no request and waits for no reply; once
// cleared, the next exchange is answered as usual.
TEST(InterruptedLine, ExchangeSendsNothingAndReturnsAtOnce) {
  SimProcess sim({"--param", "1,0,float:3.1415927"});
  ASSERT_TRUE(sim.ok());
  auto line = NewPlatformSerialLine();
  CInstrumentPort port(*line);
  const PortAddress where{1, sim.device()};

  line->Interrupt();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port.Exchange(where, 1, CMD_READ_PARAM, 0x01, 0x00, 0), EXCH_NO_REPLY);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(ms, 150);
  EXPECT_EQ(port.m_portFailure.nKind, PORT_FAILURE_NONE);  // the port itself was fine

  line->ClearInterrupt();
  EXPECT_EQ(port.Exchange(where, 1, CMD_READ_PARAM, 0x01, 0x00, 0), EXCH_OK);
  EXPECT_EQ(Prefix(port.m_rxFrame, kPiReply.size()), kPiReply);
  // The simulator answers requests in order, so one request logged and one reply sent
  // means the first exchange wrote nothing.
  const std::string log = sim.LogText();
  size_t requests = 0;
  for (size_t at = log.find("rx "); at != std::string::npos; at = log.find("rx ", at + 1)) {
    ++requests;
  }
  EXPECT_EQ(requests, 1u) << log;
  EXPECT_EQ(sim.Answered(), 1);
}

// ---- the simulator itself ----

// Leading bytes that cannot start a frame, and an impossible length, are skipped.
TEST(Simulator, SkipsGarbageBeforeARequest) {
  SimProcess sim({"--param", "1,0,float:3.1415927"});
  ASSERT_TRUE(sim.ok());
  ISerialLine& line = DefaultSerialLine();
  ASSERT_TRUE(line.Open(sim.device()));
  const Bytes sent = {0xFF, 0x7E, 0x00, 0x00, 0x01, 0x04, 0x00, 0x10, 0x01, 0x00, 0x16};
  line.Write(sent.data(), sent.size());
  uint8_t buf[READ_SIZE] = {};
  const size_t got = line.Read(buf, sizeof buf);
  line.Close();
  EXPECT_EQ(Prefix(buf, got), kPiReply);
  EXPECT_NE(sim.LogText().find("skip FF 7E 00\n"), std::string::npos) << sim.LogText();
}

// ---- several instruments on one line ----

// One exchange on a bus: the network number asked, and what must come back.
struct BusStep {
  int net, z, r;
  int result;
  Bytes reply;  // empty: nothing comes
};

// Runs `steps` in order on `t`, one exchange each: the right instrument answers each, with
// exactly its reply, logged under its network number; the count is of all replies.
void RunBusSteps(SimPort& t, const std::vector<BusStep>& steps) {
  int answered = 0;
  int index = 0;
  for (const BusStep& s : steps) {
    SCOPED_TRACE("exchange " + std::to_string(++index) + ", net " + std::to_string(s.net));
    EXPECT_EQ(t.Exchange(s.net, s.z, s.r), s.result);
    if (s.reply.empty()) {
      EXPECT_TRUE(t.ZeroFrom(0));
    } else {
      ++answered;
      EXPECT_EQ(t.Received(s.reply.size()), s.reply);
      EXPECT_TRUE(t.ZeroFrom(s.reply.size()));
      const std::string tx = "net " + std::to_string(s.net) + " tx";
      EXPECT_TRUE(t.Logged(tx.c_str(), s.reply)) << t.sim.LogText();
    }
    EXPECT_EQ(t.sim.Answered(), answered);
  }
}

// Three instruments: options before the first --net are the first one's (200: a table of
// its own, no signature); 7 has the demo table and a signature of its own; 1 the demo table
// as a lone instrument has it. Counters are each instrument's own.
TEST(SimulatorBus, EachInstrumentAnswersAtItsOwnNumber) {
  SimPort t({"--param", "1,0,float:-1.5", "--net", "200", "--net", "7", "--signature",
             "ПРИБОР-7 №2", "--net", "1"});
  ASSERT_TRUE(t.sim.ok());
  const Bytes demo_signature = {0x00, 0x01, 0x15, 0x00, 0x10, 0x00, 0x00, 0xCA, 0xC0,
                                0xCB, 0xC4, 0xCE, 0xD0, 0xC8, 0xCD, 0x2D, 0xD1, 0xC8,
                                0xCC, 0x20, 0x56, 0x31, 0x2E, 0x30, 0x09};  // "КАЛДОРИН-СИМ V1.0"
  const Bytes own_signature = {0x00, 0x07, 0x0F, 0x00, 0x10, 0x00, 0x00, 0xCF, 0xD0, 0xC8,
                               0xC1, 0xCE, 0xD0, 0x2D, 0x37, 0x20, 0xB9, 0x32, 0x5B};
  const Bytes own_value = {0x00, 0xC8, 0x08, 0x00, 0x10, 0x01, 0x00, 0x00, 0x00, 0xC0, 0xBF, 0x60};
  const Bytes unknown = {0x00, 0xC8, 0x05, 0x00, 0x40, 0x00, 0x00, 0x02, 0x0F};
  const Bytes one_at_7 = {0x00, 0x07, 0x08, 0x00, 0x10, 0x01, 0x01, 0x00, 0x00, 0x80, 0x3F, 0xE0};
  const Bytes one_at_1 = {0x00, 0x01, 0x08, 0x00, 0x10, 0x01, 0x01, 0x00, 0x00, 0x80, 0x3F, 0xDA};
  const Bytes two_at_7 = {0x00, 0x07, 0x08, 0x00, 0x10, 0x01, 0x01, 0x00, 0x00, 0x00, 0x40, 0x61};
  RunBusSteps(t, {{1, 0x00, 0x00, EXCH_OK, demo_signature},
                  {7, 0x00, 0x00, EXCH_OK, own_signature},  // "ПРИБОР-7 №2"
                  {200, 0x01, 0x00, EXCH_OK, own_value},    // -1.5
                  {200, 0x00, 0x00, 2, unknown},            // no demo table there
                  {2, 0x00, 0x00, EXCH_NO_REPLY, {}},
                  {7, 0x01, 0x01, EXCH_OK, one_at_7},
                  {1, 0x01, 0x01, EXCH_OK, one_at_1},  // 1.0 again: a counter of its own
                  {7, 0x01, 0x01, EXCH_OK, two_at_7}});
  EXPECT_EQ(t.beeps, 0);
}

// A silent instrument and one that spoils its checksum: the others still answer, before
// and after them.
TEST(SimulatorBus, FaultsStayWithTheirInstrument) {
  SimPort t(
      {"--net", "1", "--net", "2", "--fault", "silent", "--net", "3", "--fault", "bad-checksum"});
  ASSERT_TRUE(t.sim.ok());
  const Bytes pi_at_3 = {0x00, 0x03, 0x08, 0x00, 0x10, 0x01, 0x00, 0xDB, 0x0F, 0x49, 0x40, 0x90};
  RunBusSteps(t, {{1, 0x01, 0x00, EXCH_OK, kPiReply},
                  {2, 0x01, 0x00, EXCH_NO_REPLY, {}},
                  {3, 0x01, 0x00, EXCH_BAD_FRAME, pi_at_3},  // checksum 8F, plus one
                  {2, 0x01, 0x00, EXCH_NO_REPLY, {}},
                  {1, 0x01, 0x00, EXCH_OK, kPiReply}});
}

// Command lines a bus cannot have: refused as a usage error (status 2) before any line
// is opened, saying why.
TEST(SimulatorBus, RefusesWhatNoBusCanHave) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--net", "5", "--net", "6", "--net", "5"}, "network number 5 given twice"},
      {{"--net", "1", "--net", "1"}, "network number 1 given twice"},
      {{"--net", "1", "--signature", "漢字"}, "Windows-1251 lacks: '漢'"},
      {{"--signature", "\xD0"}, "not UTF-8"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    std::vector<std::string> args = {PARAMPOLL_SIM_PATH, "--link", dir.File("tty")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.says);
    ChildSetup setup;
    setup.err_file = dir.File("err");
    const pid_t pid = StartChild(args, setup);
    ASSERT_GT(pid, 0);
    const int status = EndChild(pid, "parampoll-sim", std::chrono::seconds(10));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "wait status " << status;
    EXPECT_NE(ReadFileBytes(dir.File("err")).find(c.says), std::string::npos)
        << ReadFileBytes(dir.File("err"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.File("tty"))));
  }
}

}  // namespace
