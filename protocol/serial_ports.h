// The serial devices of this computer, and which of them each COM port stands for.
//
// COM1 to COM9 are the tool's names for its ports. On Linux a port opens the device named by
// PARAMPOLL_COM<n> when that is set, else the device the user's port map gives it, else
// /dev/ttyS<n-1> (CPortDevices). A map entry is normally an adapter's stable name under
// /dev/serial/by-id, which udev points at whatever ttyUSB or ttyACM number the adapter has at the
// moment, so a port keeps its adapter across unplugging.
//
// Device paths, makers and models are the system's bytes (UTF-8 on Linux); the texts made
// for the user are Windows-1251.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "serial_line.h"

// One tty as the system's device database reports it.
struct SerialDeviceRecord {
  std::string strSysName;          // "ttyUSB0"
  std::string strNode;             // "/dev/ttyUSB0"
  std::vector<std::string> links;  // "/dev/serial/by-id/...", "/dev/serial/by-path/..."
  std::string strBus;              // "usb", "pci", "pnp", "platform"; empty: a virtual tty
  std::string strDriver;           // "ftdi_sio", "cdc_acm", "serial8250", ...
  std::string strVendor;           // maker
  std::string strModel;
  std::string strSerial;
  std::string strVendorId;  // USB vendor and product ids, four hexadecimal digits each
  std::string strModelId;
  int nUartType = -1;  // ports of a UART driver: the kernel's UART type, 0 when no UART
                       // answers behind the port; -1 for every other device
};

// One serial device that can carry an instrument, as the user picks it.
struct SerialPortInfo {
  std::string strNode;        // the device node at the moment: "/dev/ttyUSB0"
  std::string strStableName;  // the name that stays: by-id link, else by-path, else the node
  std::string strMaker;
  std::string strModel;
  std::string strSerial;
  std::string strIds;  // "0403:6001"; empty when not a USB device
  std::string strDriver;
  int nUartType = -1;  // as in SerialDeviceRecord
};

// The devices among `records` that can be serial ports, sorted by node name: real ttys
// behind a bus, UART ports only when a UART answers, no virtual consoles or
// pseudo-terminals.
std::vector<SerialPortInfo> SerialPortsOf(const std::vector<SerialDeviceRecord>& records);

// Every tty of the system from the device database (libudev, loaded on first use). False
// with the reason, Windows-1251, when the database cannot be read.
bool ReadSerialDeviceRecords(std::vector<SerialDeviceRecord>& records, std::string& error);

// The serial devices present now: ReadSerialDeviceRecords, then SerialPortsOf.
bool ListSerialPorts(std::vector<SerialPortInfo>& ports, std::string& error);

// One line naming a device for the user, Windows-1251: maker, model, serial number and ids,
// e.g. "FTDI FT232R USB UART, s/n A9X1, 0403:6001". The node when nothing else is known.
std::string DescribeSerialPort(const SerialPortInfo& port);

// The COM ports the tool offers.
inline constexpr int kFirstMappedPort = 1;
inline constexpr int kLastMappedPort = 9;

// Which device each COM port stands for, as the user chose it.
struct PortMapping {
  std::string strDevice;  // path of the device, normally its stable name; empty: not mapped
  std::string strAbout;   // how the device was described when chosen, Windows-1251
  bool operator==(const PortMapping&) const = default;
};

class CPortMap {
 public:
  // The mapping of port `n`; an empty one for ports outside 1..9.
  const PortMapping& Get(int n) const;
  // Sets port `n` (1..9); an empty device removes the mapping. Ports outside 1..9 are
  // ignored.
  void Set(int n, PortMapping mapping);
  bool Empty() const;
  bool operator==(const CPortMap&) const = default;

 private:
  std::array<PortMapping, kLastMappedPort> m_ports;
};

// The map's file form: a comment line, then for each mapped port "COM<n>=<device>" and,
// when there is a description, "COM<n>.about=<description>". Unknown or bad lines are
// skipped, so a file from a later version still gives what it can.
std::string EncodePortMap(const CPortMap& map);
CPortMap DecodePortMap(std::string_view text);

// Where the device of port `n` comes from.
enum PortSource : int {
  PORT_SOURCE_DEFAULT = 0,  // the platform's own name for the port
  PORT_SOURCE_ENVIRONMENT,  // PARAMPOLL_COM<n>, or a device the command line gave the port
  PORT_SOURCE_MAP,          // the user's port map
};

// Which device each COM port opens. A front end builds one at its start (LoadPortDevices in
// port_map_file.h) and passes it down; the serial line opens the device it is given. In
// order: a device given for the port (PARAMPOLL_COM<n> as it stood at the start, or the
// headless poller's --device), then the user's port map, then the platform's own name.
class CPortDevices {
 public:
  // PARAMPOLL_COM1 .. PARAMPOLL_COM9 as the environment has them now; no map.
  static CPortDevices FromEnvironment();

  // `port` opens `device`, ahead of the map; an empty device takes that back.
  void SetGiven(int port, std::string device);
  void SetMap(const CPortMap& map) { m_map = map; }
  const CPortMap& Map() const { return m_map; }

  // The device given for `port` or the map's, and which of them; empty with
  // PORT_SOURCE_DEFAULT when neither names one.
  std::string Mapped(int port, int* source = nullptr) const;
  // The device `port` opens: Mapped, else the platform's own name.
  std::string Device(int port, int* source = nullptr) const;

 private:
  std::map<int, std::string> m_given;
  CPortMap m_map;
};

// A device name as the user typed it: a bare name found under /dev/serial/by-id (below
// `dev_root`, "/dev" normally) becomes that link's path; anything else is kept.
std::string ExpandDeviceName(const std::string& name, const std::string& dev_root = "/dev");

// What stands behind port `n` of `devices` now.
struct PortDeviceState {
  int nSource = PORT_SOURCE_DEFAULT;
  std::string strDevice;   // the device the port opens
  std::string strCurrent;  // the node a link points at now; empty when the device is no
                           // link or is absent
  bool bPresent = false;
};
PortDeviceState InspectPortDevice(const CPortDevices& devices, int n);

// Why `device` would not open: absent, no permission (with what would give access), busy,
// no terminal, or another refusal of the open. Busy means what refuses the line: another
// program's lock on the device, or its exclusive mode (TIOCEXCL), which only an open shows;
// the device is opened for that as the line opens it, without a lock, settings or a byte
// written. PORT_FAILURE_NONE when nothing stands in the way, with the programs that merely
// have the device open too in strOpenBy.
PortFailure ProbePortDevice(const std::string& device);

// The programs that have `device` open or locked, "name (PID n)" joined by ", ", found in
// `proc_root` ("/proc" normally); empty when none can be seen. Processes of other users are
// seen only through their locks.
std::string FindPortHolders(const std::string& device, const std::string& proc_root = "/proc");

// The tool tip of one entry of the port list, Windows-1251: the device the port opens, where
// that comes from, the node the link points at, and a mark when the device is absent.
std::string PortToolTip(const CPortDevices& devices, int n);
