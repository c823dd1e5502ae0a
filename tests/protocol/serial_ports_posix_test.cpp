// A port mapped to a stable name, on real pseudo-terminals and a fixture /dev tree: the line
// follows the link to whatever node it points at, absent devices are marked, a port is called
// busy only when it would be refused, and a busy port names the program holding it. The
// device list against the kernel's own view.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "cp1251.h"
#include "port_failure.h"
#include "posix_device.h"
#include "pty.h"
#include "serial_ports.h"
#include "temp_dir.h"

namespace {

void Link(const std::string& target, const std::string& link) {
  unlink(link.c_str());
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link << ": " << std::strerror(errno);
}

// Makes `dir` and its parents.
void MakeDirs(const std::string& dir) {
  for (size_t slash = dir.find('/', 1); slash != std::string::npos;
       slash = dir.find('/', slash + 1)) {
    mkdir(dir.substr(0, slash).c_str(), 0755);
  }
  mkdir(dir.c_str(), 0755);
}

// The first byte the line wrote on the master, or -1 when nothing came within a second.
int ByteWrittenTo(const Pty& pty) {
  pollfd pfd{pty.master(), POLLIN, 0};
  if (poll(&pfd, 1, 1000) != 1) return -1;
  unsigned char b = 0;
  return read(pty.master(), &b, 1) == 1 ? b : -1;
}

// An adapter unplugged and plugged in again under another node: its by-id link moves from
// one pty to the other, and the port, mapped to the link, goes with it. While the link is
// gone the port is absent.
TEST(MappedPort, FollowsItsStableNameAcrossUnplugging) {
  TempDir dev;
  const std::string by_id = dev.path() + "/serial/by-id";
  MakeDirs(by_id);
  const std::string link = by_id + "/usb-Sim_Adapter_0001-if00-port0";
  CPortMap map;
  map.Set(2, {link, Cp1251FromUtf8("Sim Adapter, № 0001")});
  CPortDevices devices;
  devices.SetMap(map);

  Pty first, second;
  ASSERT_TRUE(first.ok() && second.ok());
  auto line = NewPlatformSerialLine();
  const uint8_t byte = 0x5A;

  struct Step {
    const char* name;
    const Pty* target;  // nullptr: unplugged
  };
  const Step steps[] = {
      {"plugged in", &first}, {"unplugged", nullptr}, {"back, new node", &second}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    unlink(link.c_str());
    if (s.target != nullptr) Link(s.target->slave(), link);

    const PortDeviceState state = InspectPortDevice(devices, 2);
    EXPECT_EQ(state.nSource, PORT_SOURCE_MAP);
    EXPECT_EQ(state.strDevice, link);
    EXPECT_EQ(state.bPresent, s.target != nullptr);
    const std::string tip = Utf8FromCp1251(PortToolTip(devices, 2));
    EXPECT_NE(tip.find("COM2: " + link), std::string::npos) << tip;
    EXPECT_NE(tip.find("Sim Adapter, № 0001"), std::string::npos) << tip;

    if (s.target == nullptr) {
      EXPECT_FALSE(line->Open(devices.Device(2)));
      EXPECT_EQ(line->LastFailure().nKind, PORT_NOT_FOUND);
      EXPECT_EQ(line->LastFailure().strDevice, link);
      EXPECT_NE(tip.find("устройство отсутствует"), std::string::npos) << tip;
      continue;
    }
    EXPECT_EQ(state.strCurrent, s.target->slave());
    EXPECT_NE(tip.find("-> " + s.target->slave()), std::string::npos) << tip;
    EXPECT_EQ(tip.find("отсутствует"), std::string::npos) << tip;
    ASSERT_TRUE(line->Open(devices.Device(2)))
        << Utf8FromCp1251(DescribePortFailure(2, line->LastFailure()));
    line->Write(&byte, 1);
    line->Close();
    EXPECT_EQ(ByteWrittenTo(*s.target), byte);  // reached the pty the link points at now
  }
}

TEST(ExpandDeviceName, FindsBareNamesUnderSerialById) {
  TempDir dev;
  MakeDirs(dev.path() + "/serial/by-id");
  const std::string link = dev.path() + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A9X1-if00-port0";
  Link("../../ttyUSB0", link);  // a dangling link still names the adapter
  const struct {
    std::string given, expected;
  } cases[] = {
      {"usb-FTDI_FT232R_USB_UART_A9X1-if00-port0", link},
      {"usb-unknown-adapter", "usb-unknown-adapter"},  // left for the open to report
      {"ttyUSB0", "ttyUSB0"},                          // not an adapter's stable name
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"./local-link", "./local-link"},
      {"by-id/usb-FTDI_FT232R_USB_UART_A9X1-if00-port0",  // a path, kept as given
       "by-id/usb-FTDI_FT232R_USB_UART_A9X1-if00-port0"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(ExpandDeviceName(c.given, dev.path()), c.expected);
  }
}

// The line refused by another program's lock names that program as holding the port, and
// one that merely has the device open too as information only.
TEST(BusyPort, NamesTheProgramHoldingIt) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  DeviceHolder opener(pty.slave(), DeviceHold::kOpen);
  ASSERT_TRUE(opener.ok());
  DeviceHolder holder(pty.slave());
  ASSERT_TRUE(holder.ok());
  const std::string pid_text = "(PID " + std::to_string(holder.pid()) + ")";
  const std::string opener_text = "(PID " + std::to_string(opener.pid()) + ")";

  const std::string holders = FindPortHolders(pty.slave());
  EXPECT_NE(holders.find(pid_text), std::string::npos) << holders;
  EXPECT_NE(holders.find(opener_text), std::string::npos) << holders;

  auto line = NewPlatformSerialLine();
  EXPECT_FALSE(line->Open(pty.slave()));
  EXPECT_EQ(line->LastFailure().nKind, PORT_BUSY);
  const std::string text = Utf8FromCp1251(DescribePortFailure(5, line->LastFailure()));
  EXPECT_NE(text.find("порт занят другой программой"), std::string::npos) << text;
  EXPECT_NE(text.find("Порт держит: "), std::string::npos) << text;
  EXPECT_NE(text.find(pid_text), std::string::npos) << text;
  const size_t held = text.find("Порт держит: ");
  const size_t also = text.find("Устройство открыто также программой ");
  ASSERT_NE(also, std::string::npos) << text;
  EXPECT_LT(held, also);
  EXPECT_EQ(text.substr(held, also - held).find(opener_text), std::string::npos) << text;
  EXPECT_NE(text.find(opener_text, also), std::string::npos) << text;

  const PortFailure probed = ProbePortDevice(pty.slave());
  EXPECT_EQ(probed.nKind, PORT_BUSY);
  EXPECT_NE(probed.strHolder.find(pid_text), std::string::npos) << probed.strHolder;
  EXPECT_EQ(probed.strHolder.find(opener_text), std::string::npos) << probed.strHolder;
  EXPECT_NE(probed.strOpenBy.find(opener_text), std::string::npos) << probed.strOpenBy;
  EXPECT_EQ(probed.strOpenBy.find(pid_text), std::string::npos) << probed.strOpenBy;
}

// The probe calls a port busy exactly when the line would be refused: another program's lock
// or exclusive mode. A program that merely has the device open is named, and the port opens.
// Probe and line are tried by a user without privileges, whom exclusive mode refuses (root
// passes it); the names are read by this process, which sees every program's open files.
TEST(ProbePortDevice, CallsAPortBusyOnlyWhenTheLineWouldBeRefused) {
  struct Case {
    const char* name;
    std::optional<DeviceHold> hold;
    int kind;
  };
  const Case cases[] = {
      {"nobody else", std::nullopt, PORT_FAILURE_NONE},
      {"open in another program", DeviceHold::kOpen, PORT_FAILURE_NONE},
      {"locked by another program", DeviceHold::kLock, PORT_BUSY},
      {"exclusive in another program", DeviceHold::kExclusive, PORT_BUSY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_EQ(chmod(pty.slave().c_str(), 0666), 0);
    std::optional<DeviceHolder> holder;
    if (c.hold) {
      holder.emplace(pty.slave(), *c.hold);
      ASSERT_TRUE(holder->ok());
    }
    const std::string device = pty.slave();
    const std::string seen = AsUnprivilegedUser([&device] {
      const PortFailure probed = ProbePortDevice(device);
      auto line = NewPlatformSerialLine();
      const bool opened = line->Open(device);
      const int refused = line->LastFailure().nKind;
      line->Close();
      return std::to_string(probed.nKind) + " " + std::to_string(opened) + " " +
             std::to_string(refused);
    });
    int probed = -1, opened = -1, refused = -1;
    ASSERT_EQ(std::sscanf(seen.c_str(), "%d %d %d", &probed, &opened, &refused), 3) << seen;
    EXPECT_EQ(probed, c.kind);
    EXPECT_EQ(opened != 0, c.kind == PORT_FAILURE_NONE);
    EXPECT_EQ(refused, c.kind);

    if (!holder || c.hold == DeviceHold::kExclusive) continue;
    const std::string pid_text = "(PID " + std::to_string(holder->pid()) + ")";
    const PortFailure named = ProbePortDevice(device);
    if (c.hold == DeviceHold::kOpen) {
      EXPECT_EQ(named.nKind, PORT_FAILURE_NONE);
      EXPECT_NE(named.strOpenBy.find(pid_text), std::string::npos) << named.strOpenBy;
      EXPECT_EQ(named.strHolder, "");
      EXPECT_EQ(DescribePortFailure(1, named), "");
    } else {
      EXPECT_EQ(named.nKind, PORT_BUSY);
      EXPECT_NE(named.strHolder.find(pid_text), std::string::npos) << named.strHolder;
    }
  }
}

// A device of root's alone: root:root with mode 0600. No group to join gives access,
// so the advice is no usermod but what would help.
TEST(ProbePortDevice, AdvisesNoGroupForADeviceOfRootAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a device to root";
  Pty pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_EQ(chown(pty.slave().c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(pty.slave().c_str(), 0600), 0);
  const std::string device = pty.slave();
  const std::string text = AsUnprivilegedUser(
      [&device] { return Utf8FromCp1251(DescribePortFailure(1, ProbePortDevice(device))); });
  EXPECT_NE(text.find("нет доступа"), std::string::npos) << text;
  EXPECT_NE(text.find("root:root с правами 0600"), std::string::npos) << text;
  EXPECT_NE(text.find("правило udev"), std::string::npos) << text;
  EXPECT_NE(text.find("владелец (root)"), std::string::npos) << text;
  EXPECT_EQ(text.find("usermod"), std::string::npos) << text;
  EXPECT_EQ(text.find("dialout $USER"), std::string::npos) << text;
}

// Why a device would not open.
TEST(ProbePortDevice, TellsWhyADeviceWouldNotOpen) {
  TempDir dir;
  WriteFileBytes(dir.File("file"), "x");
  Pty free_pty;
  ASSERT_TRUE(free_pty.ok());
  const struct {
    std::string device;
    int kind;
  } cases[] = {
      {dir.File("absent"), PORT_NOT_FOUND},
      {dir.File("file"), PORT_NOT_TERMINAL},
      {dir.path(), PORT_NOT_TERMINAL},
      {free_pty.slave(), PORT_FAILURE_NONE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    const PortFailure f = ProbePortDevice(c.device);
    EXPECT_EQ(f.nKind, c.kind);
    if (c.kind != PORT_FAILURE_NONE) {
      EXPECT_EQ(f.strDevice, c.device);
    }
  }
}

// A user added to a group after logging in: the group database lists them, the session has
// not got the group. Shown on root, whose database groups include gid 0, in a child that
// drops every group it has.
TEST(JoinedGroupSinceLogin, TellsAMembershipTheSessionLacks) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop the process's groups";
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setegid(65534) != 0) _exit(10);
    const bool lacks_root_group = JoinedGroupSinceLogin(0);
    const bool unknown_group = JoinedGroupSinceLogin(65533);  // root is listed in no such group
    const bool has_own_group = JoinedGroupSinceLogin(65534);  // the session has it
    _exit((lacks_root_group ? 0 : 1) | (unknown_group ? 2 : 0) | (has_own_group ? 4 : 0));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a joined group not seen, 2: a group it is not in, "
                                       "4: a group the session has, 10: setup failed";
}

std::string ReadTrimmed(const std::string& file) {
  std::ifstream in(file);
  std::string s;
  std::getline(in, s);
  return s;
}

// The device list against the kernel's view in /sys/class/tty: every tty is reported, UART
// ports carry the type the kernel gives them, and only UART ports with a UART are listed.
TEST(ReadSerialDeviceRecords, AgreesWithTheKernel) {
  std::vector<SerialDeviceRecord> records;
  std::string error;
  ASSERT_TRUE(ReadSerialDeviceRecords(records, error)) << Utf8FromCp1251(error);
  ASSERT_FALSE(records.empty());
  std::vector<SerialPortInfo> listed = SerialPortsOf(records);
  for (const SerialDeviceRecord& r : records) {
    SCOPED_TRACE(r.strSysName);
    const std::string sys = "/sys/class/tty/" + r.strSysName;
    struct stat st {};
    EXPECT_EQ(stat(sys.c_str(), &st), 0);
    const std::string type = ReadTrimmed(sys + "/type");
    if (!type.empty()) {
      EXPECT_EQ(r.nUartType, std::stoi(type));
    }
    const bool is_listed = std::any_of(listed.begin(), listed.end(), [&](const SerialPortInfo& p) {
      return p.strNode == r.strNode;
    });
    if (r.nUartType == 0) {
      EXPECT_FALSE(is_listed);
    }
    if (r.strSysName.rfind("tty", 0) == 0 && r.strSysName.size() > 3 &&
        std::isdigit(static_cast<unsigned char>(r.strSysName[3]))) {
      EXPECT_FALSE(is_listed) << "a virtual console";
    }
  }
}

}  // namespace
