// The termios line on a real pseudo-terminal: device names, exclusive use, line settings,
// and a port that cannot be opened.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "instrument_port.h"
#include "serial_line.h"

namespace {

// A pty pair made by the test; the slave's path is mapped to a COM port number.
class PtyPort {
 public:
  explicit PtyPort(int port) : port_(port) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    termios raw{};  // no echo of what the test writes
    if (tcgetattr(master_, &raw) != 0) return;
    cfmakeraw(&raw);
    if (tcsetattr(master_, TCSANOW, &raw) != 0) return;
    slave_ = ptsname(master_);
    setenv(Var().c_str(), slave_.c_str(), 1);
  }
  ~PtyPort() {
    unsetenv(Var().c_str());
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return !slave_.empty(); }
  int master() const { return master_; }
  const std::string& slave() const { return slave_; }

 private:
  std::string Var() const { return "PARAMPOLL_COM" + std::to_string(port_); }
  int port_;
  int master_ = -1;
  std::string slave_;
};

TEST(PortDeviceName, MapsPortNumbers) {
  unsetenv("PARAMPOLL_COM1");
  unsetenv("PARAMPOLL_COM12");
  EXPECT_EQ(PortDeviceName(1), "/dev/ttyS0");
  EXPECT_EQ(PortDeviceName(9), "/dev/ttyS8");
  EXPECT_EQ(PortDeviceName(12), "/dev/ttyS11");
  EXPECT_EQ(PortDeviceName(0), "/dev/ttyS-1");  // no such device: the open fails
  EXPECT_EQ(PortDeviceName(INT_MIN), "/dev/ttyS-2147483649");
  setenv("PARAMPOLL_COM12", "/dev/ttyUSB0", 1);
  EXPECT_EQ(PortDeviceName(12), "/dev/ttyUSB0");
  setenv("PARAMPOLL_COM12", "", 1);  // empty counts as unset
  EXPECT_EQ(PortDeviceName(12), "/dev/ttyS11");
  unsetenv("PARAMPOLL_COM12");
}

TEST(SerialLine, MissingDeviceBeepsOnceAndLeavesTheReplyPart) {
  setenv("PARAMPOLL_COM3", "/nonexistent/parampoll-tty", 1);
  int beeps = 0;
  CInstrumentPort port(DefaultSerialLine(), [&] { ++beeps; });
  port.m_nPortNumber = 3;
  port.m_rxFrame[0] = 0x5A;  // as if an earlier exchange had left something
  port.m_nRxLen = 10;
  EXPECT_EQ(port.Exchange(1, CMD_READ_PARAM, 0, 0, 0), EXCH_PORT_ERROR);
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(port.m_nRxLen, 10);
  EXPECT_EQ(port.m_rxFrame[0], 0x5A);
  EXPECT_EQ(port.m_nTxLen, 8);
  unsetenv("PARAMPOLL_COM3");
}

TEST(SerialLine, RefusesASecondOpenerWhileOpen) {
  PtyPort pty(4);
  ASSERT_TRUE(pty.ok()) << "cannot make a pseudo-terminal";
  auto first = NewPlatformSerialLine();
  auto second = NewPlatformSerialLine();
  ASSERT_TRUE(first->Open(4));
  EXPECT_FALSE(second->Open(4));  // refused for root as well: the lock is not TIOCEXCL alone
  first->Close();
  EXPECT_TRUE(second->Open(4));  // free again once closed
  second->Close();
}

TEST(SerialLine, SetsTheLineUpFromScratch) {
  PtyPort pty(5);
  ASSERT_TRUE(pty.ok()) << "cannot make a pseudo-terminal";
  // Leave the tty in a cooked, echoing, flow-controlled state first.
  termios cooked{};
  ASSERT_EQ(tcgetattr(pty.master(), &cooked), 0);
  cooked.c_lflag |= ECHO | ICANON | ISIG;
  cooked.c_iflag |= IXON | IXOFF | ICRNL;
  cooked.c_oflag |= OPOST | ONLCR;
  cooked.c_cflag |= CRTSCTS | PARENB;
  cfsetspeed(&cooked, B115200);
  ASSERT_EQ(tcsetattr(pty.master(), TCSANOW, &cooked), 0);

  auto line = NewPlatformSerialLine();
  ASSERT_TRUE(line->Open(5));
  termios t{};
  ASSERT_EQ(tcgetattr(pty.master(), &t), 0);  // a pty master reads the slave's settings
  line->Close();
  EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | INPCK), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_NE(t.c_cflag & CREAD, 0u);
  EXPECT_NE(t.c_cflag & CLOCAL, 0u);  // modem-status lines ignored
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
}

TEST(SerialLine, WritesTheRequestAndStartsWithAnEmptyInput) {
  PtyPort pty(6);
  ASSERT_TRUE(pty.ok()) << "cannot make a pseudo-terminal";
  // Bytes that arrived before the exchange are not taken as its reply.
  const uint8_t stale[] = {0x00, 0x01, 0x06, 0x00, 0x10, 0x00, 0x00, 0x41, 0x42, 0x9A};
  ASSERT_EQ(write(pty.master(), stale, sizeof stale), static_cast<ssize_t>(sizeof stale));
  CInstrumentPort port(DefaultSerialLine());
  port.m_nPortNumber = 6;
  EXPECT_EQ(port.Exchange(1, CMD_READ_PARAM, 0x11, 0x13, 0), EXCH_NO_REPLY);
  uint8_t sent[16] = {};
  EXPECT_EQ(read(pty.master(), sent, sizeof sent), 8);
  const uint8_t expected[] = {0x00, 0x01, 0x04, 0x00, 0x10, 0x11, 0x13, 0x39};
  EXPECT_EQ(0, memcmp(sent, expected, 8));
}

}  // namespace
