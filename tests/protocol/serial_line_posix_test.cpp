// The termios line on a real pseudo-terminal: device names, exclusive use, line settings,
// ports that cannot be opened and why, and interrupting a line that waits.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "instrument_port.h"
#include "pty.h"
#include "serial_line.h"
#include "serial_ports.h"
#include "temp_dir.h"

namespace {

TEST(PortDevices, MapPortNumbersToThePlatformsNames) {
  CPortDevices devices;
  EXPECT_EQ(devices.Device(1), "/dev/ttyS0");
  EXPECT_EQ(devices.Device(9), "/dev/ttyS8");
  EXPECT_EQ(devices.Device(12), "/dev/ttyS11");
  EXPECT_EQ(devices.Device(0), "/dev/ttyS-1");  // no such device: the open fails
  EXPECT_EQ(devices.Device(INT_MIN), "/dev/ttyS-2147483649");
  devices.SetGiven(12, "/dev/ttyUSB0");
  EXPECT_EQ(devices.Device(12), "/dev/ttyUSB0");
  devices.SetGiven(12, "");  // empty takes it back
  EXPECT_EQ(devices.Device(12), "/dev/ttyS11");
}

TEST(SerialLine, MissingDeviceBeepsOnceAndLeavesTheReplyPart) {
  int beeps = 0;
  CInstrumentPort port(DefaultSerialLine(), [&] { ++beeps; });
  const PortAddress where{3, "/nonexistent/parampoll-tty"};
  port.m_rxFrame[0] = 0x5A;  // as if an earlier exchange had left something
  port.m_nRxLen = 10;
  EXPECT_EQ(port.Exchange(where, 1, CMD_READ_PARAM, 0, 0, 0), EXCH_PORT_ERROR);
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(port.m_nRxLen, 10);
  EXPECT_EQ(port.m_rxFrame[0], 0x5A);
  EXPECT_EQ(port.m_nTxLen, 8);
  EXPECT_EQ(port.m_portFailure.nKind, PORT_NOT_FOUND);
  EXPECT_EQ(port.m_portFailure.nSystemError, ENOENT);
  EXPECT_EQ(port.m_portFailure.strDevice, "/nonexistent/parampoll-tty");
  EXPECT_EQ(port.m_portFailure.strSystemText, std::strerror(ENOENT));  // C locale: ASCII
}

TEST(SerialLine, RefusesASecondOpenerWhileOpen) {
  Pty pty;
  ASSERT_TRUE(pty.ok()) << "cannot make a pseudo-terminal";
  auto first = NewPlatformSerialLine();
  auto second = NewPlatformSerialLine();
  ASSERT_TRUE(first->Open(pty.slave()));
  EXPECT_EQ(first->LastFailure().nKind, PORT_FAILURE_NONE);
  EXPECT_FALSE(
      second->Open(pty.slave()));  // refused for root as well: the lock is not TIOCEXCL alone
  EXPECT_EQ(second->LastFailure().nKind, PORT_BUSY);
  EXPECT_EQ(second->LastFailure().nSystemError, EWOULDBLOCK);
  EXPECT_EQ(second->LastFailure().strDevice, pty.slave());
  first->Close();
  EXPECT_TRUE(second->Open(pty.slave()));                     // free again once closed
  EXPECT_EQ(second->LastFailure().nKind, PORT_FAILURE_NONE);  // the earlier reason is gone
  EXPECT_TRUE(second->LastFailure().strDevice.empty());
  second->Close();
}

TEST(SerialLine, SetsTheLineUpFromScratch) {
  Pty pty;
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
  ASSERT_TRUE(line->Open(pty.slave()));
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
  Pty pty;
  ASSERT_TRUE(pty.ok()) << "cannot make a pseudo-terminal";
  // Bytes that arrived before the exchange are not taken as its reply.
  const uint8_t stale[] = {0x00, 0x01, 0x06, 0x00, 0x10, 0x00, 0x00, 0x41, 0x42, 0x9A};
  ASSERT_EQ(write(pty.master(), stale, sizeof stale), static_cast<ssize_t>(sizeof stale));
  CInstrumentPort port(DefaultSerialLine());
  const PortAddress where{6, pty.slave()};
  EXPECT_EQ(port.Exchange(where, 1, CMD_READ_PARAM, 0x11, 0x13, 0), EXCH_NO_REPLY);
  uint8_t sent[16] = {};
  EXPECT_EQ(read(pty.master(), sent, sizeof sent), 8);
  const uint8_t expected[] = {0x00, 0x01, 0x04, 0x00, 0x10, 0x11, 0x13, 0x39};
  EXPECT_EQ(0, memcmp(sent, expected, 8));
}

// ---- what is no serial port, and why a port cannot be opened ----

// A path to try as a port, made in `dir`; `untouched` then checks that nothing was written
// to it or taken from it.
struct OpenFailureCase {
  const char* name;
  std::function<std::string(const TempDir& dir)> make;
  int kind;
  int system_error;
  std::function<void(const std::string& path)> untouched;
};

const std::string kFileBytes("\x00\x01\x04\x00\x10\x00\x00\x15 not a port\r\n\xFF", 21);

std::string MakeFile(const TempDir& dir, mode_t mode) {
  const std::string path = dir.File("file");
  WriteFileBytes(path, kFileBytes);
  EXPECT_EQ(chmod(path.c_str(), mode), 0);
  return path;
}

void FileUnchanged(const std::string& path) {
  EXPECT_EQ(ReadFileBytes(path), kFileBytes);
}

// Bytes sitting in a FIFO that the test holds open at both ends, so a write by the line
// would add to them and a read would take some away. The descriptor stays open until the
// test ends.
const std::string kFifoBytes = "queued";
int g_fifo_fd = -1;

std::string MakeFifo(const TempDir& dir) {
  const std::string path = dir.File("fifo");
  EXPECT_EQ(mkfifo(path.c_str(), 0666), 0);
  g_fifo_fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
  EXPECT_GE(g_fifo_fd, 0);
  EXPECT_EQ(write(g_fifo_fd, kFifoBytes.data(), kFifoBytes.size()),
            static_cast<ssize_t>(kFifoBytes.size()));
  return path;
}

void FifoUnchanged(const std::string&) {
  char buf[64] = {};
  const ssize_t n = read(g_fifo_fd, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), kFifoBytes);
  close(g_fifo_fd);
  g_fifo_fd = -1;
}

std::string MakeSocket(const TempDir& dir) {
  const std::string path = dir.File("socket");
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
  close(fd);  // the socket file stays
  return path;
}

void Nothing(const std::string&) {}

class OpenFailure : public testing::TestWithParam<OpenFailureCase> {};

void PrintTo(const OpenFailureCase& c, std::ostream* os) {
  *os << c.name;
}

TEST_P(OpenFailure, TellsWhyAndTouchesNothing) {
  const OpenFailureCase& c = GetParam();
  TempDir dir;
  const std::string path = c.make(dir);
  int beeps = 0;
  CInstrumentPort port(DefaultSerialLine(), [&] { ++beeps; });
  const PortAddress where{7, path};

  EXPECT_EQ(port.Exchange(where, 1, CMD_READ_PARAM, 0, 0, 0), EXCH_PORT_ERROR);
  EXPECT_EQ(beeps, 1);
  const PortFailure& f = port.m_portFailure;
  EXPECT_EQ(f.nKind, c.kind);
  EXPECT_EQ(f.nSystemError, c.system_error) << std::strerror(f.nSystemError);
  EXPECT_EQ(f.strDevice, path);
  EXPECT_EQ(f.strSystemText, std::strerror(c.system_error));
  EXPECT_TRUE(f.strGroup.empty());
  EXPECT_EQ(DefaultSerialLine().LastFailure().nKind, c.kind);
  c.untouched(path);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, OpenFailure,
    testing::Values(
        OpenFailureCase{"Missing", [](const TempDir& d) { return d.File("tty"); }, PORT_NOT_FOUND,
                        ENOENT, Nothing},
        OpenFailureCase{"UnderARegularFile",
                        [](const TempDir& d) { return MakeFile(d, 0644) + "/tty"; }, PORT_NOT_FOUND,
                        ENOTDIR, Nothing},
        OpenFailureCase{"RegularFile", [](const TempDir& d) { return MakeFile(d, 0666); },
                        PORT_NOT_TERMINAL, ENOTTY, FileUnchanged},
        // Not a port comes first, not the missing write permission.
        OpenFailureCase{"ReadOnlyFile", [](const TempDir& d) { return MakeFile(d, 0444); },
                        PORT_NOT_TERMINAL, ENOTTY, FileUnchanged},
        OpenFailureCase{"Directory", [](const TempDir& d) { return d.path(); }, PORT_NOT_TERMINAL,
                        EISDIR,
                        [](const std::string& path) {
                          EXPECT_EQ(rmdir(path.c_str()), 0) << "no longer empty";
                        }},
        OpenFailureCase{"Fifo", MakeFifo, PORT_NOT_TERMINAL, ENOTTY, FifoUnchanged},
        OpenFailureCase{"Socket", MakeSocket, PORT_NOT_TERMINAL, ENOTTY, Nothing},
        // A character device, but no terminal.
        OpenFailureCase{"DevNull", [](const TempDir&) { return std::string("/dev/null"); },
                        PORT_NOT_TERMINAL, ENOTTY, Nothing}),
    [](const testing::TestParamInfo<OpenFailureCase>& row) { return std::string(row.param.name); });

// What a line opened by a user without privileges saw.
struct OpenOutcome {
  bool opened = false;
  int kind = -1;
  int system_error = -1;
  bool path_denied = false;
  std::string group;
  std::string owner, owner_group;  // where no group to join would help
  int mode = -1;
};

OpenOutcome TryOpen(const std::string& device) {
  auto line = NewPlatformSerialLine();
  OpenOutcome out;
  out.opened = line->Open(device);
  const PortFailure& f = line->LastFailure();
  out.kind = f.nKind;
  out.system_error = f.nSystemError;
  out.group = f.strGroup;
  out.path_denied = f.bPathDenied;
  out.owner = f.strOwner;
  out.owner_group = f.strOwnerGroup;
  out.mode = f.nMode;
  return out;
}

// Opens `device` on a fresh line as a user without privileges (root passes every permission
// check and TIOCEXCL).
OpenOutcome OpenUnprivileged(const std::string& device) {
  const std::string msg = AsUnprivilegedUser([&device] {
    const OpenOutcome out = TryOpen(device);
    // Names of the system's users and groups carry no blanks; "-" stands for an empty one.
    auto word = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
    return std::to_string(out.opened) + " " + std::to_string(out.kind) + " " +
           std::to_string(out.system_error) + " " + std::to_string(out.path_denied) + " " +
           std::to_string(out.mode) + " " + word(out.group) + " " + word(out.owner) + " " +
           word(out.owner_group);
  });
  OpenOutcome out;
  int opened = 0, path_denied = 0;
  char group[128] = "", owner[128] = "", owner_group[128] = "";
  if (std::sscanf(msg.c_str(), "%d %d %d %d %d %127s %127s %127s", &opened, &out.kind,
                  &out.system_error, &path_denied, &out.mode, group, owner, owner_group) != 8) {
    ADD_FAILURE() << "child said: " << msg;
  }
  auto unword = [](const char* s) { return std::string(s) == "-" ? std::string() : s; };
  out.opened = opened != 0;
  out.path_denied = path_denied != 0;
  out.group = unword(group);
  out.owner = unword(owner);
  out.owner_group = unword(owner_group);
  return out;
}

// The usual case on a desktop: the port belongs to a group the user is not in. Joining
// that group is the fix only when the group may read and write the device and is not root's;
// otherwise the failure carries the device's owner, group and mode, for the advice that fits.
TEST(PortFailure, NoPermissionNamesTheGroupToJoin) {
  struct Case {
    const char* name;
    mode_t mode;
    bool root_group;  // the device belongs to group 0 (only root can arrange that)
    bool named;
  };
  const Case cases[] = {
      {"group may read and write", 0060, false, true},  // as crw-rw---- root dialout
      {"group may only read", 0040, false, false},
      {"root's group", 0060, true, false},
      {"root's alone", 0600, true, false},  // crw------- root root: no rule gave it a group
  };
  const group* dialout = getgrnam("dialout");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.root_group && geteuid() != 0) continue;
    Pty pty;
    ASSERT_TRUE(pty.ok()) << "cannot make a pseudo-terminal";
    if (geteuid() == 0) {
      const gid_t gid = c.root_group ? 0 : (dialout != nullptr ? dialout->gr_gid : 20);
      ASSERT_EQ(chown(pty.slave().c_str(), 0, gid), 0);
    }
    // Neither the owner (unless root) nor others have access.
    ASSERT_EQ(chmod(pty.slave().c_str(), c.mode), 0);
    struct stat st {};
    ASSERT_EQ(stat(pty.slave().c_str(), &st), 0);
    const group* owner_group = getgrgid(st.st_gid);
    ASSERT_NE(owner_group, nullptr);
    const std::string group_name = owner_group->gr_name;
    const passwd* owner = getpwuid(st.st_uid);
    ASSERT_NE(owner, nullptr);
    const std::string owner_name = owner->pw_name;

    const OpenOutcome out = OpenUnprivileged(pty.slave());
    EXPECT_FALSE(out.opened);
    EXPECT_EQ(out.kind, PORT_NO_PERMISSION);
    EXPECT_EQ(out.system_error, EACCES);
    EXPECT_EQ(out.group, c.named ? group_name : "");
    EXPECT_FALSE(out.path_denied);
    if (c.named) {
      EXPECT_FALSE(out.group.empty());
    }
    EXPECT_EQ(out.owner, c.named ? "" : owner_name);
    EXPECT_EQ(out.owner_group, c.named ? "" : group_name);
    EXPECT_EQ(out.mode, c.named ? -1 : static_cast<int>(c.mode));
  }
}

// A folder on the way keeps the user from the device: no group of the device would help.
TEST(PortFailure, AClosedFolderOnTheWayIsNoMatterOfGroups) {
  Pty pty;
  ASSERT_TRUE(pty.ok()) << "cannot make a pseudo-terminal";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);  // this user's own: closed to nobody
  const std::string link = dir.File("ttyUSB0");
  ASSERT_EQ(symlink(pty.slave().c_str(), link.c_str()), 0);
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(dir.path().c_str(), 0), 0);
  }
  const OpenOutcome out = OpenUnprivileged(link);
  if (geteuid() != 0) chmod(dir.path().c_str(), 0700);
  EXPECT_FALSE(out.opened);
  EXPECT_EQ(out.kind, PORT_NO_PERMISSION);
  EXPECT_TRUE(out.path_denied);
  EXPECT_EQ(out.group, "");
}

// Another program holds the tty with TIOCEXCL: the open itself is refused.
TEST(PortFailure, ExclusiveHolderMakesThePortBusy) {
  Pty pty;
  ASSERT_TRUE(pty.ok()) << "cannot make a pseudo-terminal";
  ASSERT_EQ(chmod(pty.slave().c_str(), 0666), 0);
  const int holder = open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(ioctl(holder, TIOCEXCL), 0);
  const OpenOutcome held = OpenUnprivileged(pty.slave());
  EXPECT_FALSE(held.opened);
  EXPECT_EQ(held.kind, PORT_BUSY);
  EXPECT_EQ(held.system_error, EBUSY);
  ASSERT_EQ(ioctl(holder, TIOCNXCL), 0);  // the flag belongs to the tty, not to the holder
  close(holder);
  const OpenOutcome freed = OpenUnprivileged(pty.slave());
  EXPECT_TRUE(freed.opened);
  EXPECT_EQ(freed.kind, PORT_FAILURE_NONE);
}

// ---- interrupting a line that waits ----

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

TEST(Interrupt, EndsAReadThatHasReceivedNothing) {
  Pty pty;
  ASSERT_TRUE(pty.ok()) << "cannot make a pseudo-terminal";
  auto line = NewPlatformSerialLine();
  ASSERT_TRUE(line->Open(pty.slave()));
  EXPECT_FALSE(line->Interrupted());
  uint8_t buf[READ_SIZE];

  std::thread interrupter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    line->Interrupt();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(line->Read(buf, sizeof buf), 0u);
  const double interrupted_ms = MsSince(start);
  interrupter.join();
  EXPECT_LT(interrupted_ms, 150);  // the silent instrument would have held it 200 ms
  EXPECT_TRUE(line->Interrupted());

  // Still interrupted: the next read does not wait at all.
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(line->Read(buf, sizeof buf), 0u);
  EXPECT_LT(MsSince(start), 150);

  // Cleared: the 200 ms rule is back.
  line->ClearInterrupt();
  EXPECT_FALSE(line->Interrupted());
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(line->Read(buf, sizeof buf), 0u);
  EXPECT_GE(MsSince(start), 190);
  line->Close();
}

// A reply that has begun to arrive is read to its end, by the usual 40 ms rule.
TEST(Interrupt, TakesAReplyOnItsWayWhole) {
  const std::vector<uint8_t> reply = {0x00, 0x01, 0x08, 0x00, 0x10, 0x01,
                                      0x00, 0xDB, 0x0F, 0x49, 0x40, 0x8D};
  struct Case {
    const char* name;
    bool interrupt_first;  // before the read starts, with the first bytes already waiting
  };
  for (const Case c : {Case{"interrupted while the reply arrives", false},
                       Case{"interrupted before the read, reply begun", true}}) {
    SCOPED_TRACE(c.name);
    Pty pty;
    ASSERT_TRUE(pty.ok()) << "cannot make a pseudo-terminal";
    auto line = NewPlatformSerialLine();
    ASSERT_TRUE(line->Open(pty.slave()));
    // The instrument: four bytes, then the interrupt, then the rest of the reply. The rest
    // follows at once: only the 40 ms rule may end the read, not a slow test thread.
    auto begin = [&] {
      EXPECT_EQ(write(pty.master(), reply.data(), 4), 4);
      line->Interrupt();
    };
    auto rest = [&] {
      const auto n = static_cast<ssize_t>(reply.size() - 4);
      EXPECT_EQ(write(pty.master(), reply.data() + 4, static_cast<size_t>(n)), n);
    };
    if (c.interrupt_first) begin();
    std::thread instrument([&] {
      if (!c.interrupt_first) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the read waits
        begin();
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the read has begun
      }
      rest();
    });
    uint8_t buf[READ_SIZE] = {};
    const size_t got = line->Read(buf, sizeof buf);
    instrument.join();
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + got), reply);
    EXPECT_TRUE(line->Interrupted());
    line->Close();
  }
}

// Interrupted before it starts, a write sends nothing; interrupted while it waits for room
// on the line, it gives up.
TEST(Interrupt, WriteSendsNothingAndStopsWaiting) {
  Pty pty;
  ASSERT_TRUE(pty.ok()) << "cannot make a pseudo-terminal";
  auto line = NewPlatformSerialLine();
  ASSERT_TRUE(line->Open(pty.slave()));
  const uint8_t request[] = {0x00, 0x01, 0x04, 0x00, 0x10, 0x00, 0x00, 0x15};
  line->Interrupt();
  line->Write(request, sizeof request);
  pollfd far_end{pty.master(), POLLIN, 0};
  EXPECT_EQ(poll(&far_end, 1, 50), 0);  // nothing arrived
  line->ClearInterrupt();

  // Nobody reads the far end, so a megabyte fills the line and the write waits for room,
  // bounded only by 10 ms a byte.
  const std::vector<uint8_t> big(size_t{1} << 20, 0x55);
  std::thread interrupter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    line->Interrupt();
  });
  const auto start = std::chrono::steady_clock::now();
  line->Write(big.data(), big.size());
  const double ms = MsSince(start);
  interrupter.join();
  EXPECT_GE(ms, 40);  // it did wait for room until the interrupt came
  EXPECT_LT(ms, 1000);
  EXPECT_EQ(poll(&far_end, 1, 0), 1);  // and what fitted went out
  line->Close();
}

ISerialLine* g_signalled_line = nullptr;

void InterruptLine(int) {
  g_signalled_line->Interrupt();
}

// The use the interrupt is made for: a signal handler ends the wait.
TEST(Interrupt, WorksFromASignalHandler) {
  Pty pty;
  ASSERT_TRUE(pty.ok()) << "cannot make a pseudo-terminal";
  auto line = NewPlatformSerialLine();
  ASSERT_TRUE(line->Open(pty.slave()));
  g_signalled_line = line.get();
  struct sigaction action {
  }, previous{};
  action.sa_handler = InterruptLine;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  const pthread_t reader = pthread_self();
  std::thread signaller([reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pthread_kill(reader, SIGUSR1);  // lands in the reading thread, inside its wait
  });
  uint8_t buf[READ_SIZE];
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(line->Read(buf, sizeof buf), 0u);
  const double ms = MsSince(start);
  signaller.join();
  sigaction(SIGUSR1, &previous, nullptr);
  g_signalled_line = nullptr;
  EXPECT_LT(ms, 150);
  EXPECT_TRUE(line->Interrupted());
  line->Close();
}

}  // namespace
