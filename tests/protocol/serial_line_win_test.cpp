// The Win32 serial line under wine, against parampoll-sim on pseudo-terminals.
//
// scripts/test-windows.sh starts one simulator per behaviour and maps wine's COM ports to
// them before the wine session starts; PARAMPOLL_WIN_SIM_DIR names the directory where each
// simulator (com1 ... com4) keeps its log and its reply count:
//   COM1  --net 3, parameters 7F,80 (IEEE 3.1415927), 0D,0A (raw bytes), 11,13 (counter)
//   COM2  silent
//   COM3  a pause of 60 ms after the first 5 bytes of a reply
//   COM4  every reply 250 ms late
//   COM5  one byte every 8 ms (a 12-byte reply takes some 100 ms to arrive)
//   COM6  a burst of 400 bytes in one write
//   COM9  no device (not mapped)
// Expected frames are written out byte by byte (checksums worked out by hand).
//
// What wine cannot show, and these tests therefore do not claim:
// - share mode 0 is not enforced on wine's COM ports: a second opener of a port that is open
//   is not refused, so "port busy" (ERROR_ACCESS_DENIED on Windows) is not tested here:
//   only a real Windows shows a busy port reported as busy and not as "no permission";
// - a pseudo-terminal has no DTR or RTS lines, so the lines being off is not observable;
// - wine's 200 ms read limit can run late by some 15 ms while bytes are still arriving, so
//   no test depends on where within that margin a read ends.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "instrument_port.h"
#include "serial_line.h"
#include "serial_ports.h"
#include "sim_log.h"
#include "temp_dir.h"
#include "wait_for.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string SimFile(int port, const char* name) {
  const char* dir = std::getenv("PARAMPOLL_WIN_SIM_DIR");
  return std::string(dir != nullptr ? dir : ".") + "\\com" + std::to_string(port) + "\\" + name;
}

// Replies the simulator on `port` has sent completely.
int Answered(int port) {
  return std::atoi(ReadFileBytes(SimFile(port, "count")).c_str());
}

// Requests the simulator on `port` received, as logged ("rx <hex>").
bool LoggedRequest(int port, const Bytes& frame) {
  return ReadFileBytes(SimFile(port, "sim.log")).find("rx " + SimLogHex(frame) + "\n") !=
         std::string::npos;
}

struct Port {
  explicit Port(int number) : where{number, CPortDevices().Device(number)} {}
  int Exchange(int net, int z, int r) { return port.Exchange(where, net, CMD_READ_PARAM, z, r, 0); }
  Bytes Received(size_t n) const { return Bytes(port.m_rxFrame, port.m_rxFrame + n); }
  Bytes Request() const { return Bytes(port.m_txFrame, port.m_txFrame + port.m_nTxLen); }
  bool ZeroFrom(size_t from, size_t to = 128) const {
    for (size_t i = from; i < to; ++i) {
      if (port.m_rxFrame[i] != 0) return false;
    }
    return true;
  }

  PortAddress where;
  int beeps = 0;
  CInstrumentPort port{DefaultSerialLine(), [this] { ++beeps; }};
};

class SimulatorsMapped : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("PARAMPOLL_WIN_SIM_DIR"), nullptr)
        << "run through scripts/test-windows.sh, which starts the simulators";
  }
};

// ---- replies passed byte for byte ----

struct ExchangeCase {
  const char* name;
  int z, r;
  Bytes request;
  Bytes reply;
};

TEST_F(SimulatorsMapped, RequestsAndRepliesPassUnchanged) {
  // Control characters (CR, LF, XON, XOFF, ETX, DEL) and bytes above 7F in both directions:
  // any line discipline, flow control or 7-bit setting would change or swallow them.
  const ExchangeCase cases[] = {
      {"float",
       0x7F,
       0x80,
       {0x00, 0x03, 0x04, 0x00, 0x10, 0x7F, 0x80, 0x16},
       {0x00, 0x03, 0x08, 0x00, 0x10, 0x7F, 0x80, 0xDB, 0x0F, 0x49, 0x40, 0x8D}},
      {"control bytes",
       0x0D,
       0x0A,
       {0x00, 0x03, 0x04, 0x00, 0x10, 0x0D, 0x0A, 0x2E},
       {0x00, 0x03, 0x0C, 0x00, 0x10, 0x0D, 0x0A, 0x0D, 0x0A, 0x11, 0x13, 0x03, 0x7F, 0x80, 0xFF,
        0x72}},
      {"xon xoff address",
       0x11,
       0x13,
       {0x00, 0x03, 0x04, 0x00, 0x10, 0x11, 0x13, 0x3B},
       {0x00, 0x03, 0x08, 0x00, 0x10, 0x11, 0x13, 0x00, 0x00, 0x80, 0x3F, 0xFE}},
  };
  Port t(1);
  int answered = Answered(1);
  for (const ExchangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(t.Exchange(3, c.z, c.r), EXCH_OK);
    EXPECT_EQ(t.Request(), c.request);
    EXPECT_TRUE(LoggedRequest(1, c.request));
    EXPECT_EQ(t.port.m_nRxLen, static_cast<int>(c.reply.size()));
    EXPECT_EQ(t.Received(c.reply.size()), c.reply);
    EXPECT_TRUE(t.ZeroFrom(c.reply.size()));  // nothing after the reply was read
    EXPECT_EQ(Answered(1), ++answered);
  }
  EXPECT_EQ(t.beeps, 0);
}

// ---- where a read ends ----

TEST_F(SimulatorsMapped, SilenceEndsTheReadWithNothing) {
  Port t(2);
  std::memset(t.port.m_rxFrame, 0xEE, 128);  // the exchange clears what it reads into
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(t.Exchange(1, 0x01, 0x00), EXCH_NO_REPLY);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  EXPECT_TRUE(t.ZeroFrom(0));
  EXPECT_EQ(t.port.m_nRxLen, 4);
  // The read waited for its time limit (and not for ever): about 200 ms.
  EXPECT_GE(ms, READ_TOTAL_TIMEOUT_MS - 10);
  EXPECT_TRUE(LoggedRequest(2, {0x00, 0x01, 0x04, 0x00, 0x10, 0x01, 0x00, 0x16}));
}

TEST_F(SimulatorsMapped, PauseOverFortyMsCutsTheReply) {
  Port t(3);
  EXPECT_EQ(t.Exchange(1, 0x01, 0x00), EXCH_BAD_FRAME);
  // Only the 5 bytes before the pause are taken.
  EXPECT_EQ(t.Received(5), (Bytes{0x00, 0x01, 0x08, 0x00, 0x10}));
  EXPECT_TRUE(t.ZeroFrom(5));
}

// A reply that comes after the read has ended is thrown away when the port is opened next,
// so it never passes for the reply of the next exchange.
TEST_F(SimulatorsMapped, LateReplyDoesNotReachTheNextExchange) {
  Port t(4);
  const int answered = Answered(4);
  EXPECT_EQ(t.Exchange(1, 0x01, 0x00), EXCH_NO_REPLY);
  // Waits until the late reply has been sent whole into the closed port.
  WaitFor([&] { return Answered(4) != answered; });
  ASSERT_EQ(Answered(4), answered + 1);
  EXPECT_EQ(t.Exchange(1, 0x01, 0x00), EXCH_NO_REPLY);
  EXPECT_TRUE(t.ZeroFrom(0));
}

// 400 bytes in one go: the one read takes exactly 300 of them.
TEST_F(SimulatorsMapped, BurstIsCutAtThreeHundredBytes) {
  Port t(6);
  EXPECT_EQ(t.Exchange(1, 0x01, 0x00), EXCH_BAD_FRAME);  // its checksum byte 399 never came
  EXPECT_EQ(t.port.m_nRxCount, static_cast<int>(READ_SIZE));
  // 00 net L L 10 Z R with L = 396 (8C 01), then filler: byte k is k mod 251 + 1.
  Bytes expected = {0x00, 0x01, 0x8C, 0x01, 0x10, 0x01, 0x00};
  for (int k = 7; k < 300; ++k) expected.push_back(static_cast<uint8_t>(k % 251 + 1));
  EXPECT_EQ(t.Received(300), expected);
  EXPECT_TRUE(t.ZeroFrom(300, FRAME_BUFFER_SIZE));
  EXPECT_EQ(t.port.m_nRxLen, 400);
}

// ---- a port that cannot be opened ----

TEST_F(SimulatorsMapped, MissingDeviceGivesThePortErrorAndOneBeep) {
  Port t(9);
  t.port.m_rxFrame[0] = 0x5A;  // the reply part is left as it was
  t.port.m_nRxLen = 77;
  EXPECT_EQ(t.Exchange(1, 0x01, 0x00), EXCH_PORT_ERROR);
  EXPECT_EQ(t.beeps, 1);
  EXPECT_EQ(t.port.m_rxFrame[0], 0x5A);
  EXPECT_EQ(t.port.m_nRxLen, 77);
  EXPECT_EQ(t.port.m_portFailure.nKind, PORT_NOT_FOUND);
  EXPECT_EQ(t.port.m_portFailure.strDevice, "\\\\.\\COM9");
  EXPECT_FALSE(t.port.m_portFailure.strSystemText.empty());
}

// What opens but is no serial port is refused before a byte goes to it, with the same
// failure for every kind: NUL is a character device like a COM port, and a file would take
// the request. (A serial port whose driver calls it a disk is not shown here: wine's COM
// ports are character devices.)
TEST(NotASerialPort, IsRefusedWithoutWritingToIt) {
  const TempDir dir;
  const std::string file = dir.File("log.txt");
  WriteFileBytes(file, "kept");
  struct Case {
    const char* name;
    std::string device;
  };
  const Case cases[] = {{"NUL", "\\\\.\\NUL"}, {"a file", file}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto line = NewLocalSerialLine();
    EXPECT_FALSE(line->Open(c.device));
    const PortFailure& f = line->LastFailure();
    EXPECT_EQ(f.nKind, PORT_NOT_TERMINAL);
    EXPECT_EQ(f.nSystemError, ERROR_BAD_DEVICE);
    EXPECT_EQ(f.strDevice, c.device);
    EXPECT_FALSE(f.strSystemText.empty());
    const uint8_t request[] = {0x00, 0x01, 0x04, 0x00, 0x10, 0x01, 0x00, 0x16};
    line->Write(request, sizeof request);  // the line is closed: nothing goes anywhere
    EXPECT_EQ(ReadFileBytes(file), "kept");
  }
}

TEST(PortDevices, AreTheWin32DevicesOfTheComPorts) {
  const CPortDevices devices;
  EXPECT_EQ(devices.Device(1), "\\\\.\\COM1");
  EXPECT_EQ(devices.Device(9), "\\\\.\\COM9");
  EXPECT_EQ(devices.Device(12), "\\\\.\\COM12");
}

// ---- the interrupt ----

// While the line is interrupted nothing is written and a read that received nothing ends at
// once; after ClearInterrupt the next exchange is answered.
TEST_F(SimulatorsMapped, InterruptedLineSendsNothing) {
  auto line = NewPlatformSerialLine();
  CInstrumentPort port(*line);
  const PortAddress where{1, CPortDevices().Device(1)};
  const int answered = Answered(1);
  const size_t log_size = ReadFileBytes(SimFile(1, "sim.log")).size();

  line->Interrupt();
  EXPECT_TRUE(line->Interrupted());
  EXPECT_EQ(port.Exchange(where, 3, CMD_READ_PARAM, 0x7F, 0x80, 0), EXCH_NO_REPLY);
  EXPECT_EQ(port.m_portFailure.nKind, PORT_FAILURE_NONE);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(ReadFileBytes(SimFile(1, "sim.log")).size(), log_size);  // no request came

  line->ClearInterrupt();
  EXPECT_FALSE(line->Interrupted());
  EXPECT_EQ(port.Exchange(where, 3, CMD_READ_PARAM, 0x7F, 0x80, 0), EXCH_OK);
  EXPECT_EQ(Answered(1), answered + 1);
}

// An interrupt from another thread (as from a console control handler) ends a read that is
// waiting for a silent instrument long before its time limit.
TEST_F(SimulatorsMapped, InterruptFromAnotherThreadEndsAWaitingRead) {
  auto line = NewPlatformSerialLine();
  ASSERT_TRUE(line->Open(CPortDevices().Device(2)));
  uint8_t buf[READ_SIZE];
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    line->Interrupt();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(line->Read(buf, sizeof buf), 0u);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  other.join();
  line->Close();
  line->ClearInterrupt();
  EXPECT_LT(ms, READ_TOTAL_TIMEOUT_MS - 50);
}

// A reply that has begun to arrive when the line is interrupted is read to its end by the
// usual rules, whether the interrupt comes while the read waits or before it starts. COM5's
// reply arrives from about 10 ms to 100 ms after the request; the interrupt comes 40 ms after
// it, with some bytes come and more on their way.
TEST_F(SimulatorsMapped, InterruptTakesAReplyOnItsWayWhole) {
  const Bytes request = {0x00, 0x01, 0x04, 0x00, 0x10, 0x01, 0x00, 0x16};
  // Checksum: 01 + 08 + 10 + 01 + DB + 0F + 49 + 40 = 18D, mod 256 8D.
  const Bytes reply = {0x00, 0x01, 0x08, 0x00, 0x10, 0x01, 0x00, 0xDB, 0x0F, 0x49, 0x40, 0x8D};
  struct Case {
    const char* name;
    bool interrupt_first;  // before the read starts, with the first bytes already waiting
  };
  for (const Case c : {Case{"interrupted while the reply arrives", false},
                       Case{"interrupted before the read, reply begun", true}}) {
    SCOPED_TRACE(c.name);
    const int answered = Answered(5);
    auto line = NewPlatformSerialLine();
    ASSERT_TRUE(line->Open(CPortDevices().Device(5)));
    line->Write(request.data(), request.size());
    auto interrupt = [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      line->Interrupt();
    };
    std::thread other;
    if (c.interrupt_first) {
      interrupt();
    } else {
      other = std::thread(interrupt);
    }
    uint8_t buf[READ_SIZE] = {};
    const size_t got = line->Read(buf, sizeof buf);
    if (other.joinable()) other.join();
    EXPECT_TRUE(line->Interrupted());
    line->Close();
    line->ClearInterrupt();
    EXPECT_EQ(Bytes(buf, buf + got), reply);
    // The reply was sent whole before the next case's request goes out.
    WaitFor([&] { return Answered(5) != answered; });
    EXPECT_EQ(Answered(5), answered + 1);
  }
}

}  // namespace
