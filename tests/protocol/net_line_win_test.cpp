// The network lines of the Windows build under wine, on Winsock, against ser2net on the
// host's loopback with a native simulator behind it.
//
// scripts/test-windows.sh starts the simulator (--net 1 with parameters 01,00 float 3.1415927,
// 05,00 hex FF 41 FF FF 42, FF,FF hex FF and EA,00 hex 00 FE) and ser2net in front of it, and
// names the ports: PARAMPOLL_WIN_NET_RAW (tcp://127.0.0.1:<port>), PARAMPOLL_WIN_NET_RFC2217
// (rfc2217://127.0.0.1:<port>) and PARAMPOLL_WIN_NET_NOBODY (a port nothing listens on).
// Expected frames are built here from the frame rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "instrument_port.h"
#include "serial_line.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes FrameOf(uint8_t z, uint8_t r, const Bytes& data) {
  const size_t length = data.size() + 4;
  Bytes f = {0x00, 0x01, static_cast<uint8_t>(length), 0x00, 0x10, z, r};
  for (uint8_t b : data) f.push_back(b);
  unsigned sum = 0;
  for (uint8_t b : f) sum += b;
  f.push_back(static_cast<uint8_t>(sum));
  return f;
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

struct Row {
  uint8_t z, r;
  Bytes data;
};

const Row kRows[] = {
    {0x01, 0x00, {0xDB, 0x0F, 0x49, 0x40}},
    {0x05, 0x00, {0xFF, 0x41, 0xFF, 0xFF, 0x42}},
    {0xFF, 0xFF, {0xFF}},
    {0xEA, 0x00, {0x00, 0xFE}},  // both checksums FF
};

class NetLineWin : public testing::TestWithParam<const char*> {};

TEST_P(NetLineWin, RepliesPassWithFfBothWays) {
  const std::string url = Env(GetParam());
  if (url.empty()) GTEST_SKIP() << GetParam() << " not set: run by scripts/test-windows.sh";
  auto line = NewPlatformSerialLine();
  CInstrumentPort port(*line);
  const PortAddress where{1, url};
  for (int round = 0; round < 2; ++round) {
    for (const Row& row : kRows) {
      SCOPED_TRACE(testing::Message() << "Z=" << int{row.z} << " R=" << int{row.r});
      ASSERT_EQ(port.Exchange(where, 1, CMD_READ_PARAM, row.z, row.r, 0), EXCH_OK)
          << port.m_portFailure.strSystemText;
      EXPECT_EQ(Bytes(port.m_rxFrame, port.m_rxFrame + port.m_nRxCount),
                FrameOf(row.z, row.r, row.data));
    }
  }
  line->Release();
}

INSTANTIATE_TEST_SUITE_P(Ser2net, NetLineWin,
                         testing::Values("PARAMPOLL_WIN_NET_RAW", "PARAMPOLL_WIN_NET_RFC2217"));

TEST(NetLineWinFailure, NobodyListening) {
  const std::string url = Env("PARAMPOLL_WIN_NET_NOBODY");
  if (url.empty()) GTEST_SKIP() << "PARAMPOLL_WIN_NET_NOBODY not set";
  auto line = NewPlatformSerialLine();
  CInstrumentPort port(*line);
  const PortAddress where{1, url};
  EXPECT_EQ(port.Exchange(where, 1, CMD_READ_PARAM, 1, 0, 0), EXCH_PORT_ERROR);
  EXPECT_EQ(port.m_portFailure.nKind, PORT_NET_REFUSED) << port.m_portFailure.strSystemText;
}

TEST(NetLineWinFailure, BadNameIsAPortError) {
  auto line = NewPlatformSerialLine();
  CInstrumentPort port(*line);
  const PortAddress where{1, "rfc2217://[::1:2000"};
  EXPECT_EQ(port.Exchange(where, 1, CMD_READ_PARAM, 1, 0, 0), EXCH_PORT_ERROR);
  EXPECT_EQ(port.m_portFailure.nKind, PORT_NET_BAD_NAME);
}

}  // namespace
