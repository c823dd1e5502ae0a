// The serial device list from the device database's records, and the port map: its file
// form and its place between the environment and the platform's own port names.
#include "serial_ports.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cp1251.h"

namespace {

SerialDeviceRecord Record(std::string sysname, std::string bus, int uart_type = -1,
                          std::vector<std::string> links = {}) {
  SerialDeviceRecord r;
  r.strSysName = sysname;
  r.strNode = "/dev/" + sysname;
  r.strBus = std::move(bus);
  r.nUartType = uart_type;
  r.links = std::move(links);
  return r;
}

// What a typical machine reports: consoles and pseudo-terminals, UART ports with and without
// a UART, USB adapters with and without stable names.
TEST(SerialPortsOf, KeepsRealPortsSortedWithTheirStableNames) {
  SerialDeviceRecord ftdi = Record("ttyUSB10", "usb", -1,
                                   {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0",
                                    "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9X1-if00-port0"});
  ftdi.strVendor = "FTDI";
  ftdi.strModel = "FT232R USB UART";
  ftdi.strSerial = "A9X1";
  ftdi.strVendorId = "0403";
  ftdi.strModelId = "6001";
  ftdi.strDriver = "ftdi_sio";
  SerialDeviceRecord acm =
      Record("ttyACM0", "usb", -1, {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0"});
  acm.strDriver = "cdc_acm";
  SerialDeviceRecord uart = Record("ttyS0", "pnp", 4);
  uart.strDriver = "serial";
  const std::vector<SerialDeviceRecord> records = {
      Record("tty0", ""),              // virtual console: no bus
      Record("console", ""),           //
      Record("ttyS1", "platform", 0),  // a UART port with nothing behind it
      ftdi,
      Record("ttyUSB2", "usb"),  // no links at all: the node is its name
      uart,
      acm,
      Record("ttyS10", "platform", 4),
      Record("ptmx", ""),
  };
  const std::vector<SerialPortInfo> ports = SerialPortsOf(records);

  std::vector<std::string> nodes, stable;
  for (const SerialPortInfo& p : ports) {
    nodes.push_back(p.strNode);
    stable.push_back(p.strStableName);
  }
  EXPECT_EQ(nodes, (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyS10",
                                             "/dev/ttyUSB2", "/dev/ttyUSB10"}));
  EXPECT_EQ(stable,
            (std::vector<std::string>{
                "/dev/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0", "/dev/ttyS0", "/dev/ttyS10",
                "/dev/ttyUSB2", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9X1-if00-port0"}));

  struct DescribeCase {
    size_t index;
    const char* expected;  // UTF-8
  };
  const DescribeCase cases[] = {
      {4, "FTDI FT232R USB UART, № A9X1, 0403:6001"},
      {0, "драйвер cdc_acm"},
      {1, "UART 16550A, драйвер serial"},
      {3, "/dev/ttyUSB2"},
  };
  for (const DescribeCase& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(Utf8FromCp1251(DescribeSerialPort(ports[c.index])), c.expected);
  }
}

TEST(PortMapFile, RoundTripsAndReadsWhatItCanOfADamagedFile) {
  CPortMap map;
  map.Set(1, {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9X1-if00-port0",
              Cp1251FromUtf8("FTDI FT232R USB UART, № A9X1")});
  map.Set(9, {"/dev/ttyACM0", ""});
  map.Set(0, {"/dev/ttyS9", ""});   // outside 1..9: ignored
  map.Set(10, {"/dev/ttyS9", ""});  //
  EXPECT_EQ(DecodePortMap(EncodePortMap(map)), map);
  EXPECT_EQ(EncodePortMap(map),
            "# parampoll: COM ports and the devices they open\n"
            "COM1=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9X1-if00-port0\n"
            "COM1.about=" +
                Cp1251FromUtf8("FTDI FT232R USB UART, № A9X1") +
                "\n"
                "COM9=/dev/ttyACM0\n");

  const CPortMap read = DecodePortMap(
      "garbage without an equals sign\r\n"
      "# COM2=/dev/commented\n"
      "  COM3 = /dev/ttyUSB3 \r\n"
      "COM3.about=adapter three\n"
      "COM4.about=an about without a device\n"
      "COM0=/dev/zero-port\n"
      "COM10=/dev/ten\n"
      "COM5x=/dev/x\n"
      "com6=/dev/lower-case\n"
      "COM7=/dev/first\n"
      "COM7=/dev/second\n"
      "COM8=\n"
      "COM9=/dev/last-line-without-newline");
  CPortMap expected;
  expected.Set(3, {"/dev/ttyUSB3", "adapter three"});
  expected.Set(7, {"/dev/second", ""});
  expected.Set(9, {"/dev/last-line-without-newline", ""});
  EXPECT_EQ(read, expected);
  EXPECT_TRUE(DecodePortMap("").Empty());
}

// The environment wins over the map, the map over the platform's name; an empty variable
// counts as unset. The environment is read once, when the devices are made.
TEST(PortDevices, TakeTheEnvironmentThenTheMapThenThePlatformName) {
  const std::string platform_name = PlatformPortDeviceName(4);
  CPortMap map;
  map.Set(4, {"/dev/serial/by-id/usb-adapter", ""});

  struct Case {
    const char* env;  // nullptr: unset
    std::string device;
    int source;
  };
  const Case cases[] = {
      {nullptr, "/dev/serial/by-id/usb-adapter", PORT_SOURCE_MAP},
      {"", "/dev/serial/by-id/usb-adapter", PORT_SOURCE_MAP},
      {"/dev/ttyUSB7", "/dev/ttyUSB7", PORT_SOURCE_ENVIRONMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env == nullptr ? "unset" : c.env);
    if (c.env != nullptr) {
      setenv("PARAMPOLL_COM4", c.env, 1);
    } else {
      unsetenv("PARAMPOLL_COM4");
    }
    CPortDevices devices = CPortDevices::FromEnvironment();
    unsetenv("PARAMPOLL_COM4");  // read already: changing it now changes nothing
    devices.SetMap(map);
    int source = -1;
    EXPECT_EQ(devices.Mapped(4, &source), c.device);
    EXPECT_EQ(source, c.source);
    EXPECT_EQ(devices.Device(4), c.device);
  }
  const CPortDevices devices;
  int source = -1;
  EXPECT_EQ(devices.Mapped(4, &source), "");
  EXPECT_EQ(source, PORT_SOURCE_DEFAULT);
  EXPECT_EQ(devices.Device(4), platform_name);
}

}  // namespace
