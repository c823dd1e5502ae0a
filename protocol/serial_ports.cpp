// The platform-free half of the serial device list and the port map.
#include "serial_ports.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <utility>

#include "cp1251.h"

namespace {

// The by-id directory is tried before the by-path one when a port's stable name is chosen.
constexpr std::string_view kByIdDir = "/dev/serial/by-id/";
constexpr std::string_view kByPathDir = "/dev/serial/by-path/";

// substr clamps to the string's length, so a prefix longer than the string compares unequal and
// yields false rather than throwing.
bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Orders "ttyS2" before "ttyS10": runs of digits compare by value.
bool NaturalLess(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
    const bool db = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
    if (da && db) {
      size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      std::string_view na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
      while (na.size() > 1 && na[0] == '0') na.remove_prefix(1);
      while (nb.size() > 1 && nb[0] == '0') nb.remove_prefix(1);
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  // When one name runs out first, the one with fewer characters left is smaller. Equal remainders
  // give false, which keeps the order strict for std::sort.
  return a.size() - i < b.size() - j;
}

// Every link is searched for a by-id name before any by-path name is accepted. A link equal to the
// bare directory is skipped. With neither kind present, the kernel node is used.
std::string StableNameOf(const SerialDeviceRecord& r) {
  for (std::string_view dir : {kByIdDir, kByPathDir}) {
    for (const std::string& link : r.links) {
      if (StartsWith(link, dir) && link.size() > dir.size()) return link;
    }
  }
  return r.strNode;
}

// The kernel's names of the common UART types (serial_core.h).
std::string UartName(int type) {
  // Types without a name here are shown as their number: type 9 gives "9".
  switch (type) {
    case 1:
      return "8250";
    case 2:
      return "16450";
    case 3:
      return "16550";
    case 4:
      return "16550A";
    case 5:
      return "Cirrus";
    case 6:
      return "16650";
    case 7:
      return "16650V2";
    case 8:
      return "16750";
    default:
      return std::to_string(type);
  }
}

// A trailing '\r' is also removed, so a map file with CRLF line ends decodes like one with LF.
std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

}  // namespace

std::vector<SerialPortInfo> SerialPortsOf(const std::vector<SerialDeviceRecord>& records) {
  std::vector<SerialPortInfo> ports;
  for (const SerialDeviceRecord& r : records) {
    // A record needs both a node and a bus to be listed, and a UART type of 0 drops it as well.
    if (r.strNode.empty() || r.strBus.empty()) continue;  // consoles, pseudo-terminals
    if (r.nUartType == 0) continue;                       // a UART port with no UART behind
    SerialPortInfo p;
    p.strNode = r.strNode;
    p.strStableName = StableNameOf(r);
    p.strMaker = r.strVendor;
    p.strModel = r.strModel;
    p.strSerial = r.strSerial;
    // The vendor:model pair is shown only when both ids are known, so a half pair never appears as
    // "1234:".
    if (!r.strVendorId.empty() && !r.strModelId.empty()) {
      p.strIds = r.strVendorId + ":" + r.strModelId;
    }
    p.strDriver = r.strDriver;
    p.nUartType = r.nUartType;
    ports.push_back(std::move(p));
  }
  // Ports are ordered by node name with NaturalLess, so ttyS10 comes after ttyS9.
  std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
    return NaturalLess(a.strNode, b.strNode);
  });
  return ports;
}

bool ListSerialPorts(std::vector<SerialPortInfo>& ports, std::string& error) {
  std::vector<SerialDeviceRecord> records;
  if (!ReadSerialDeviceRecords(records, error)) return false;
  ports = SerialPortsOf(records);
  return true;
}

// Parts are joined with ", ". Maker and model share the first part. The driver is named only when
// there is neither maker nor model. With no parts at all, the bare node name is returned.
std::string DescribeSerialPort(const SerialPortInfo& port) {
  std::string name = port.strMaker;
  if (!port.strModel.empty()) name += (name.empty() ? "" : " ") + port.strModel;
  std::vector<std::string> parts;
  if (!name.empty()) parts.push_back(Cp1251FromSystemText(name));
  if (!port.strSerial.empty()) {
    parts.push_back(Cp1251FromUtf8("№ ") + Cp1251FromSystemText(port.strSerial));
  }
  if (!port.strIds.empty()) parts.push_back(port.strIds);
  if (port.nUartType > 0) parts.push_back("UART " + UartName(port.nUartType));
  if (name.empty() && !port.strDriver.empty()) {
    parts.push_back(Cp1251FromUtf8("драйвер ") + Cp1251FromSystemText(port.strDriver));
  }
  if (parts.empty()) return Cp1251FromSystemText(port.strNode);
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

// A port outside the mapped range gets a shared empty mapping instead of indexing past the array.
const PortMapping& CPortMap::Get(int n) const {
  static const PortMapping kNone;
  if (n < kFirstMappedPort || n > kLastMappedPort) return kNone;
  return m_ports[static_cast<size_t>(n - kFirstMappedPort)];
}

void CPortMap::Set(int n, PortMapping mapping) {
  if (n < kFirstMappedPort || n > kLastMappedPort) return;
  // A mapping without a device is cleared whole, so its about text is dropped too; Set with an
  // empty device unmaps the port.
  if (mapping.strDevice.empty()) mapping = PortMapping{};
  m_ports[static_cast<size_t>(n - kFirstMappedPort)] = std::move(mapping);
}

bool CPortMap::Empty() const {
  return std::all_of(m_ports.begin(), m_ports.end(),
                     [](const PortMapping& m) { return m.strDevice.empty(); });
}

// Only ports with a device are written, and each about line follows its device line.
std::string EncodePortMap(const CPortMap& map) {
  std::string text = "# parampoll: COM ports and the devices they open\n";
  for (int n = kFirstMappedPort; n <= kLastMappedPort; ++n) {
    const PortMapping& m = map.Get(n);
    if (m.strDevice.empty()) continue;
    const std::string key = "COM" + std::to_string(n);
    text += key + "=" + m.strDevice + "\n";
    if (!m.strAbout.empty()) text += key + ".about=" + m.strAbout + "\n";
  }
  return text;
}

CPortMap DecodePortMap(std::string_view text) {
  CPortMap map;
  // Sized so a port's digit indexes the array directly. About texts are gathered apart, because an
  // about line may come before its device line.
  std::array<std::string, kLastMappedPort + 1> about;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a newline; the rest of the text is consumed then.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string_view::npos) continue;
    std::string key = Trim(line.substr(0, eq));
    const std::string value = Trim(line.substr(eq + 1));
    // The length check rules out a bare "COM", which would leave no digit to read.
    if (!StartsWith(key, "COM") || key.size() < 4) continue;
    const bool is_about = key.size() > 6 && key.substr(key.size() - 6) == ".about";
    if (is_about) key.resize(key.size() - 6);
    // One digit from 1 to 9 and nothing else.
    if (key.size() != 4 || key[3] < '1' || key[3] > '9') continue;
    const int n = key[3] - '0';
    if (is_about) {
      about[static_cast<size_t>(n)] = value;
    } else if (value.find('\0') == std::string::npos) {
      map.Set(n, PortMapping{value, map.Get(n).strAbout});
    }
  }
  // About texts are applied only to ports that ended up with a device; an about text for an
  // unmapped port is dropped.
  for (int n = kFirstMappedPort; n <= kLastMappedPort; ++n) {
    if (!map.Get(n).strDevice.empty() && !about[static_cast<size_t>(n)].empty()) {
      map.Set(n, PortMapping{map.Get(n).strDevice, about[static_cast<size_t>(n)]});
    }
  }
  return map;
}

CPortDevices CPortDevices::FromEnvironment() {
  CPortDevices devices;
  for (int port = kFirstMappedPort; port <= kLastMappedPort; ++port) {
    const std::string var = "PARAMPOLL_COM" + std::to_string(port);
    // An empty variable goes through SetGiven and removes the given device rather than storing an
    // empty one.
    if (const char* env = std::getenv(var.c_str()); env != nullptr) devices.SetGiven(port, env);
  }
  return devices;
}

void CPortDevices::SetGiven(int port, std::string device) {
  if (device.empty())
    m_given.erase(port);
  else
    m_given[port] = std::move(device);
}

// A device given by the environment wins over the map. The source reports DEFAULT when neither has
// one, and the returned string is then empty.
std::string CPortDevices::Mapped(int port, int* source) const {
  if (const auto given = m_given.find(port); given != m_given.end()) {
    if (source != nullptr) *source = PORT_SOURCE_ENVIRONMENT;
    return given->second;
  }
  const std::string& mapped = m_map.Get(port).strDevice;
  if (source != nullptr) *source = mapped.empty() ? PORT_SOURCE_DEFAULT : PORT_SOURCE_MAP;
  return mapped;
}

// An unmapped port falls back to the platform's own device name, while the source still says
// DEFAULT.
std::string CPortDevices::Device(int port, int* source) const {
  std::string device = Mapped(port, source);
  return device.empty() ? PlatformPortDeviceName(port) : device;
}

std::string PortToolTip(const CPortDevices& devices, int n) {
  const PortDeviceState state = InspectPortDevice(devices, n);
  std::string text = "COM" + std::to_string(n) + ": " + Cp1251FromSystemText(state.strDevice);
  // The resolved target is shown only when it differs from the configured name, that is, for a
  // symbolic link.
  if (!state.strCurrent.empty() && state.strCurrent != state.strDevice) {
    text += " -> " + Cp1251FromSystemText(state.strCurrent);
  }
  std::vector<std::string> notes;
  if (state.nSource == PORT_SOURCE_ENVIRONMENT) {
    notes.push_back(Cp1251FromUtf8("задано PARAMPOLL_COM") + std::to_string(n));
  } else if (state.nSource == PORT_SOURCE_MAP) {
    const std::string& about = devices.Map().Get(n).strAbout;
    if (!about.empty()) notes.push_back(about);
  }
  if (!state.bPresent) notes.push_back(Cp1251FromUtf8("устройство отсутствует"));
  // Notes are joined with "; " inside one pair of parentheses, for example "COM3: name (note1;
  // note2)".
  for (size_t i = 0; i < notes.size(); ++i) text += (i == 0 ? " (" : "; ") + notes[i];
  if (!notes.empty()) text += ")";
  return text;
}
