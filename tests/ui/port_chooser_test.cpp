// The port chooser over devices made for the test (pseudo-terminals, files, links, absent
// paths), its map file in a configuration folder of the test's own, and a poll through a port
// mapped only by the chooser.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "child_process.h"
#include "cp1251.h"
#include "log_lines.h"
#include "port_chooser.h"
#include "pty.h"
#include "resource.h"
#include "serial_ports.h"
#include "sim_process.h"
#include "ui_test_support.h"

void PrintTo(const CPortMap& map, std::ostream* os) {
  *os << '"' << EncodePortMap(map) << '"';
}

namespace {

using testing::HasSubstr;

std::string Text(const QLabel* label) {
  return label->text().toStdString();
}

// An adapter as the system's device list describes it; `stable` names `node` for good.
SerialPortInfo Adapter(const std::string& node, const std::string& stable, const char* serial) {
  SerialPortInfo port;
  port.strNode = node;
  port.strStableName = stable;
  port.strMaker = "FTDI";
  port.strModel = "FT232R USB UART";
  port.strSerial = serial;
  port.strIds = "0403:6001";
  port.strDriver = "ftdi_sio";
  return port;
}

int IndexStartingWith(QComboBox* choice, const std::string& text) {
  return choice->findText(QString::fromStdString(text), Qt::MatchStartsWith);
}

// Each test has a configuration folder of its own.
class PortChooserTest : public UiTest {
 protected:
  void SetUp() override {
    EnsureQtApplication();
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME")) savedXdg_ = xdg;
    setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
  }
  void TearDown() override {
    UiTest::TearDown();
    if (savedXdg_) {
      setenv("XDG_CONFIG_HOME", savedXdg_->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  }

  // Lists `devices_`, counting the times it is asked.
  PortLister Lister() {
    return [this](std::vector<SerialPortInfo>& ports, std::string&) {
      ++lists_;
      ports = devices_;
      return true;
    };
  }

  CPortChooser* OpenChooser(CPollWindow& w) {
    w.OpenPortChooser();
    CPortChooser* chooser = w.PortChooser();
    EXPECT_NE(chooser, nullptr);
    if (chooser != nullptr) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(chooser));
    }
    return chooser;
  }

  static bool WaitClosed(CPollWindow& w) {
    return QTest::qWaitFor([&] { return w.PortChooser() == nullptr; }, 5000);
  }

  TempDir config_;
  std::optional<std::string> savedXdg_;
  std::vector<SerialPortInfo> devices_;
  int lists_ = 0;
};

// A device chosen for COM2 is saved, becomes the map ports open by, shows in the port list
// and in the chooser next time; once the adapter is gone the chooser keeps it, marked absent,
// and the port list says so.
TEST_F(PortChooserTest, ChoiceIsSavedUsedAndKeptWhenTheDeviceGoes) {
  Pty pty;
  const std::string link = dir_.File("usb-FTDI_FT232R_USB_UART_A9X1-if00-port0");
  ASSERT_EQ(symlink(pty.slave().c_str(), link.c_str()), 0);
  devices_ = {
      Adapter(pty.slave(), link, "A9X1"),
      Adapter(dir_.File("ttyUSB7"), dir_.File("usb-FTDI_FT232R_USB_UART_B2-if00-port0"), "B2")};
  CPollWindow& w = OpenWindow();
  w.SetPortLister(Lister());
  EXPECT_EQ(lists_, 0) << "the devices were listed before the chooser opened";

  CPortChooser* chooser = OpenChooser(w);
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(lists_, 1);
  EXPECT_EQ(chooser->windowModality(), Qt::WindowModal);
  for (int n = kFirstMappedPort; n <= kLastMappedPort; ++n) {
    EXPECT_EQ(chooser->Choice(n)->currentIndex(), 0) << "COM" << n << " is not at its default";
  }
  QComboBox* com2 = chooser->Choice(2);
  EXPECT_EQ(com2->itemText(0), Utf8("по умолчанию (/dev/ttyS1)"));
  const int index = IndexStartingWith(com2, link);
  ASSERT_GE(index, 1);
  EXPECT_THAT(com2->itemText(index).toStdString(),
              HasSubstr("FTDI FT232R USB UART, № A9X1, 0403:6001"));
  // The details name the node the adapter has now.
  EXPECT_THAT(com2->itemData(index, Qt::ToolTipRole).toString().toStdString(),
              HasSubstr(pty.slave()));
  com2->setCurrentIndex(index);
  EXPECT_THAT(Text(chooser->Status(2)), HasSubstr("откроется"));
  QTest::mouseClick(chooser->OkButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitClosed(w));

  CPortMap expected;
  expected.Set(2, PortMapping{link, DescribeSerialPort(devices_[0])});
  EXPECT_EQ(DecodePortMap(ReadFileBytes(config_.File("parampoll/ports"))), expected);
  EXPECT_EQ(w.Dlg().Devices().Map(), expected);
  auto* ports = Ctl<QComboBox>(IDC_PORT);
  EXPECT_THAT(ports->itemData(1, Qt::ToolTipRole).toString().toStdString(), HasSubstr(link));

  chooser = OpenChooser(w);
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(chooser->Choice(2)->currentIndex(), index);
  EXPECT_EQ(chooser->ChosenMap(), expected);
  chooser->reject();
  ASSERT_TRUE(WaitClosed(w));

  // The adapter is unplugged: its link goes, and the list no longer has it.
  ASSERT_EQ(unlink(link.c_str()), 0);
  devices_.erase(devices_.begin());
  chooser = OpenChooser(w);
  ASSERT_NE(chooser, nullptr);
  const std::string kept = chooser->Choice(2)->currentText().toStdString();
  EXPECT_THAT(kept, HasSubstr(link));
  EXPECT_THAT(kept, HasSubstr("FTDI FT232R USB UART"));
  EXPECT_THAT(kept, HasSubstr("(отсутствует)"));
  EXPECT_THAT(Text(chooser->Status(2)), HasSubstr("нет такого устройства"));
  EXPECT_EQ(chooser->ChosenMap(), expected);
  chooser->reject();
  ASSERT_TRUE(WaitClosed(w));
  EXPECT_EQ(w.Dlg().Devices().Map(), expected) << "cancel changed the map";

  ports->showPopup();
  const std::string tip = ports->itemData(1, Qt::ToolTipRole).toString().toStdString();
  EXPECT_THAT(tip, HasSubstr(link));
  EXPECT_THAT(tip, HasSubstr("устройство отсутствует"));
  ports->hidePopup();
  EXPECT_EQ(lists_, 3);
}

// PARAMPOLL_COM<n> wins over the map: its row cannot be changed, says why, and looks at the
// variable's device; what the map holds for that port stays.
TEST_F(PortChooserTest, RowSetByTheEnvironmentIsDisabled) {
  const std::string variable_device = dir_.File("tty-from-variable");
  CPortMap map;
  map.Set(4, PortMapping{dir_.File("tty-from-map"), "about"});
  CPortDevices devices;
  devices.SetGiven(4, variable_device);
  devices.SetMap(map);
  CPortChooser chooser({}, {}, devices);
  for (int n = kFirstMappedPort; n <= kLastMappedPort; ++n) {
    EXPECT_EQ(chooser.Choice(n)->isEnabled(), n != 4) << "COM" << n;
  }
  const std::string status = Text(chooser.Status(4));
  EXPECT_THAT(status, HasSubstr("PARAMPOLL_COM4"));
  EXPECT_THAT(status, HasSubstr(variable_device + "): нет такого устройства"));
  EXPECT_EQ(chooser.ChosenMap(), map);
}

// A network port is typed into a port's box; its status tells what can be told without a
// connection, a name that is no valid network port is refused, and OK saves what was typed.
TEST_F(PortChooserTest, NetworkPortIsTypedIn) {
  CPortDevices devices;
  CPortChooser chooser({Adapter("/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI-A1", "A1")}, {},
                       devices);
  QComboBox* com3 = chooser.Choice(3);
  ASSERT_TRUE(com3->isEditable());
  com3->setEditText(QStringLiteral("rfc2217://gw.plant:4001?delay=150"));
  EXPECT_THAT(Text(chooser.Status(3)),
              HasSubstr("COM3 (rfc2217://gw.plant:4001?delay=150): сетевой порт"));
  chooser.Choice(4)->setEditText(QStringLiteral("tcp://gw.plant"));
  EXPECT_THAT(Text(chooser.Status(4)),
              HasSubstr("COM4 (tcp://gw.plant): неверное имя сетевого порта (не указан номер"));
  chooser.Choice(4)->setEditText(QStringLiteral("  tcp://[::1]:2000 "));
  EXPECT_THAT(Text(chooser.Status(4)), HasSubstr("COM4 (tcp://[::1]:2000): сетевой порт"));
  // An entry picked from the list still stands for its device.
  chooser.Choice(5)->setCurrentIndex(1);

  chooser.accept();
  const CPortMap& saved = devices.Map();
  EXPECT_EQ(saved.Get(3).strDevice, "rfc2217://gw.plant:4001?delay=150");
  EXPECT_EQ(saved.Get(4).strDevice, "tcp://[::1]:2000");
  EXPECT_EQ(saved.Get(5).strDevice, "/dev/serial/by-id/usb-FTDI-A1");
  EXPECT_TRUE(saved.Get(6).strDevice.empty());
  EXPECT_EQ(devices.Device(3), "rfc2217://gw.plant:4001?delay=150");

  // Opened again, the typed port is an entry of its own, not marked absent.
  CPortChooser again({}, {}, devices);
  EXPECT_EQ(again.Choice(3)->currentText().toStdString(), "rfc2217://gw.plant:4001?delay=150");
  EXPECT_EQ(again.ChosenMap(), saved);
}

enum class Target { kAbsent, kRegularFile, kFreePty, kHeldBySimulator, kLockedByAnotherProgram };

struct StatusCase {
  const char* name;
  Target target;
  const char* expected;
  const char* absent = nullptr;       // a text the status must not have
  const char* not_holding = nullptr;  // a program the status must not name as holding the port
};

void PrintTo(const StatusCase& c, std::ostream* os) {
  *os << c.name;
}

class PortStatusTest : public PortChooserTest, public testing::WithParamInterface<StatusCase> {};

// Choosing a device tells at once whether the port would open, and why not.
TEST_P(PortStatusTest, FollowsTheChoice) {
  const StatusCase& c = GetParam();
  std::string device;
  std::unique_ptr<Pty> pty;
  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<DeviceHolder> locker;
  switch (c.target) {
    case Target::kAbsent:
      device = dir_.File("ttyUSB9");
      break;
    case Target::kRegularFile:
      device = dir_.File("plain-file");
      WriteFileBytes(device, "not a port");
      break;
    case Target::kFreePty:
      pty = std::make_unique<Pty>();
      device = pty->slave();
      break;
    case Target::kHeldBySimulator:
      sim = std::make_unique<SimProcess>();
      ASSERT_TRUE(sim->ok());
      device = sim->device();
      break;
    case Target::kLockedByAnotherProgram:
      sim = std::make_unique<SimProcess>();
      ASSERT_TRUE(sim->ok());
      device = sim->device();
      locker = std::make_unique<DeviceHolder>(device);
      ASSERT_TRUE(locker->ok());
      break;
  }
  CPortDevices devices;
  CPortChooser chooser({Adapter(device, device, "S1")}, {}, devices);
  const std::string before = Text(chooser.Status(1));
  EXPECT_THAT(before, HasSubstr("/dev/ttyS0"));
  chooser.Choice(1)->setCurrentIndex(1);
  const std::string status = Text(chooser.Status(1));
  EXPECT_THAT(status, HasSubstr("COM1 (" + device + "): "));
  EXPECT_THAT(status, HasSubstr(c.expected));
  if (c.absent != nullptr) {
    EXPECT_THAT(status, testing::Not(HasSubstr(c.absent)));
  }
  if (c.not_holding != nullptr) {
    const size_t held = status.find("Порт держит: ");
    ASSERT_NE(held, std::string::npos) << status;
    const std::string holders = status.substr(held, status.find(". ", held) - held);
    EXPECT_THAT(holders, testing::Not(HasSubstr(c.not_holding)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, PortStatusTest,
    testing::Values(StatusCase{"Absent", Target::kAbsent, "нет такого устройства"},
                    StatusCase{"RegularFile", Target::kRegularFile, "это не последовательный порт"},
                    StatusCase{"FreePty", Target::kFreePty, "порт свободен и откроется"},
                    // The simulator keeps its pty open without a lock or exclusive mode:
                    // polls on the port succeed, and the chooser names it as information.
                    StatusCase{"HeldBySimulator", Target::kHeldBySimulator,
                               "порт откроется. Устройство открыто также программой "
                               "parampoll-sim (PID ",
                               "занят"},
                    // Named as holding it: the program with the lock, not the simulator.
                    StatusCase{"LockedByAnotherProgram", Target::kLockedByAnotherProgram,
                               "порт занят другой программой", nullptr, "parampoll-sim"}),
    CaseName());

// "Обновить" lists the devices again; a choice made before stays, even when its device is
// gone, and the list's error shows only while there is one.
TEST_F(PortChooserTest, RefreshKeepsTheChoices) {
  const SerialPortInfo first = Adapter(dir_.File("ttyUSB0"), dir_.File("usb-first"), "F1");
  const SerialPortInfo second = Adapter(dir_.File("ttyUSB1"), dir_.File("usb-second"), "S2");
  CPortDevices devices;
  CPortChooser chooser({first}, Cp1251FromUtf8("список устройств неполон"), devices);
  chooser.SetLister(Lister());
  EXPECT_TRUE(chooser.ListError()->isVisibleTo(&chooser));
  EXPECT_EQ(chooser.ListError()->text(), Utf8("список устройств неполон"));
  chooser.Choice(5)->setCurrentIndex(IndexStartingWith(chooser.Choice(5), first.strStableName));
  ASSERT_EQ(chooser.ChosenMap().Get(5).strDevice, first.strStableName);

  devices_ = {second};
  QTest::mouseClick(chooser.RefreshButton(), Qt::LeftButton);
  EXPECT_EQ(lists_, 1);
  EXPECT_FALSE(chooser.ListError()->isVisibleTo(&chooser));
  EXPECT_EQ(chooser.ChosenMap().Get(5).strDevice, first.strStableName);
  EXPECT_EQ(chooser.ChosenMap().Get(5).strAbout, DescribeSerialPort(first));
  EXPECT_THAT(chooser.Choice(5)->currentText().toStdString(), HasSubstr("(отсутствует)"));
  EXPECT_EQ(chooser.Choice(6)->currentIndex(), 0);
  EXPECT_GE(IndexStartingWith(chooser.Choice(6), second.strStableName), 1);
  EXPECT_EQ(IndexStartingWith(chooser.Choice(6), first.strStableName), -1);
}

// A map file that cannot be written: the box names the file and the cause, the chooser stays
// with its choice, and the ports open as before.
TEST_F(PortChooserTest, SaveFailureKeepsTheChooserOpen) {
  const std::string not_a_folder = dir_.File("not-a-folder");
  WriteFileBytes(not_a_folder, "");
  setenv("XDG_CONFIG_HOME", not_a_folder.c_str(), 1);
  const SerialPortInfo adapter = Adapter(dir_.File("ttyUSB0"), dir_.File("usb-adapter"), "A1");
  CPortDevices devices;
  CPortChooser chooser({adapter}, {}, devices);
  ASSERT_TRUE(ShowAndActivate(&chooser));
  chooser.Choice(1)->setCurrentIndex(1);
  QTest::mouseClick(chooser.OkButton(), Qt::LeftButton);

  auto* box = chooser.findChild<QMessageBox*>();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  EXPECT_THAT(box->text().toStdString(), HasSubstr(not_a_folder + "/parampoll/ports"));
  EXPECT_TRUE(chooser.isVisible());
  EXPECT_EQ(chooser.ChosenMap().Get(1).strDevice, adapter.strStableName);
  EXPECT_TRUE(devices.Map().Empty());
  box->close();
}

// End to end: the simulator reaches COM3 through the chooser alone, picked from the context
// menu, and a send on COM3 shows its reply.
TEST_F(PortChooserTest, PortMappedByTheChooserPolls) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  devices_ = {Adapter(sim.device(), sim.device(), "SIM1")};
  WriteSettings("tolvekcfg 1001BABAAAAAAAIODA0000");  // COM1, network number 1, Z 0, R 0
  CPollWindow& w = OpenWindow();
  w.SetPortLister(Lister());
  ChooseFromContextMenu(&w, Utf8("Порты..."));
  CPortChooser* chooser = w.PortChooser();
  ASSERT_NE(chooser, nullptr);
  QComboBox* com3 = chooser->Choice(3);
  com3->setCurrentIndex(IndexStartingWith(com3, sim.device()));
  ASSERT_GE(com3->currentIndex(), 1);
  QTest::mouseClick(chooser->OkButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitClosed(w));
  ASSERT_EQ(std::getenv("PARAMPOLL_COM3"), nullptr);

  ASSERT_TRUE(ShowAndActivate(&w));
  Ctl<QComboBox>(IDC_PORT)->setCurrentIndex(2);
  auto* type = Ctl<QComboBox>(IDC_DATA_TYPE);
  type->setCurrentIndex(type->count() - 1);  // the signature is a string
  QTest::mouseClick(w.Control(IDC_SEND), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return sim.Answered() >= 1; }, 5000));
  EXPECT_EQ(Ctl<QLineEdit>(IDC_VALUE)->text(), Utf8("КАЛДОРИН-СИМ V1.0"));
}

}  // namespace

namespace {

// The window polls an adapter mapped by its stable name; the adapter is pulled out (the
// simulator ends, its pty goes, the link dangles) and put back as another pty behind the same
// link. While it is gone each poll shows the port error with the reason in the value's tool
// tip and polling goes on; once it is back values come again, and the log has a line for
// every poll.
TEST_F(PortChooserTest, MappedAdapterPulledOutAndPutBackWhilePolling) {
  TempDir dev;
  const std::string link = dev.File("usb-Sim_Adapter_0001-if00-port0");
  auto plug_in = [&](const SimProcess& sim) {
    const std::string tmp = link + ".new";
    unlink(tmp.c_str());
    return symlink(sim.device().c_str(), tmp.c_str()) == 0 &&
           rename(tmp.c_str(), link.c_str()) == 0;
  };
  auto first = std::make_unique<SimProcess>();
  ASSERT_TRUE(first->ok());
  ASSERT_TRUE(plug_in(*first));
  CPortMap map;
  map.Set(3, {link, Cp1251FromUtf8("Sim Adapter, № 0001")});
  portDevices_.SetMap(map);

  CPollWindow& w = OpenWindow();
  Ctl<QComboBox>(IDC_PORT)->setCurrentIndex(2);
  Ctl<QLineEdit>(IDC_NET_NUMBER)->setText(QStringLiteral("1"));
  Ctl<QLineEdit>(IDC_Z)->setText(QStringLiteral("1"));
  Ctl<QLineEdit>(IDC_R)->setText(QStringLiteral("1"));  // the simulator's counter: 1, 2, 3...
  Ctl<QComboBox>(IDC_DATA_TYPE)->setCurrentIndex(0);
  Ctl<QLineEdit>(IDC_PERIOD)->setText(QStringLiteral("100"));
  ClickCheckBox(Ctl<QCheckBox>(IDC_PERIODIC));
  ClickCheckBox(Ctl<QCheckBox>(IDC_LOG_TO_FILE));
  QTest::mouseClick(w.Control(IDC_SEND), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return first->Answered() >= 3; }, 5000));

  const int first_answered_before = first->Answered();
  first.reset();  // pulled out
  const QString port_error = Utf8("Ошибка COM порта");
  auto* value = Ctl<QLineEdit>(IDC_VALUE);
  ASSERT_TRUE(QTest::qWaitFor([&] { return value->text() == port_error; }, 5000));
  EXPECT_THAT(value->toolTip().toStdString(), HasSubstr(link));
  EXPECT_THAT(value->toolTip().toStdString(), HasSubstr("нет такого устройства"));
  QTest::qWait(500);  // a few polls while it is gone
  EXPECT_TRUE(w.IsTimerActive(TIMER_POLL));

  SimProcess second;
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(plug_in(second));
  ASSERT_TRUE(QTest::qWaitFor([&] { return second.Answered() >= 3; }, 5000));
  QTest::mouseClick(w.Control(IDC_STOP), Qt::LeftButton);
  EXPECT_FALSE(w.IsTimerActive(TIMER_POLL));
  EXPECT_EQ(value->toolTip(), QString());  // a value clears the reason

  const std::vector<std::string> records = RecordLines(ReadFileBytes(w.Dlg().Engine().LogFile()));
  const std::string error_text = Cp1251FromUtf8("Ошибка COM порта");
  int values = 0, errors = 0, other = 0;
  bool error_seen = false, value_after_error = false;
  for (const std::string& line : records) {
    const std::string last = line.substr(line.rfind('\t') + 1);
    if (last == error_text) {
      ++errors;
      error_seen = true;
    } else if (!last.empty() && last.find_first_not_of("0123456789,") == std::string::npos) {
      ++values;  // the counter, with the log's decimal comma
      value_after_error = value_after_error || error_seen;
    } else {
      ++other;  // a reply cut short as the simulator ended
    }
  }
  // Every answered request has its line; the first simulator may have answered one more
  // request between the count read above and its end, or been stopped inside a reply.
  EXPECT_GE(values, first_answered_before + second.Answered());
  EXPECT_LE(values, first_answered_before + 1 + second.Answered());
  EXPECT_LE(other, 1);
  EXPECT_GE(errors, 2);
  EXPECT_TRUE(value_after_error);
}

}  // namespace
