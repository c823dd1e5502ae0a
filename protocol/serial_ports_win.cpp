// The serial device list on Windows: the COM devices the system defines. Windows names its
// ports itself, so a port needs no map there; the functions behave as on Linux otherwise.
#include <windows.h>

#include <string>
#include <vector>

#include "net_device.h"
#include "serial_ports.h"

namespace {

// Whether Windows defines `device` ("\\\\.\\COM3" or "COM3").
bool DeviceDefined(const std::string& device) {
  const std::string dos = device.rfind("\\\\.\\", 0) == 0 ? device.substr(4) : device;
  char target[512];
  return QueryDosDeviceA(dos.c_str(), target, sizeof target) != 0;
}

}  // namespace

bool ReadSerialDeviceRecords(std::vector<SerialDeviceRecord>& records, std::string& error) {
  (void)error;
  records.clear();
  wchar_t target[512];
  for (int n = 1; n <= 256; ++n) {
    const std::wstring name = L"COM" + std::to_wstring(n);
    if (QueryDosDeviceW(name.c_str(), target, 512) == 0) continue;
    SerialDeviceRecord r;
    r.strSysName = "COM" + std::to_string(n);
    r.strNode = "\\\\.\\" + r.strSysName;
    r.strBus = "windows";
    records.push_back(std::move(r));
  }
  return true;
}

std::string ExpandDeviceName(const std::string& name, const std::string& dev_root) {
  (void)dev_root;
  return name;
}

PortDeviceState InspectPortDevice(const CPortDevices& devices, int n) {
  PortDeviceState s;
  s.strDevice = devices.Device(n, &s.nSource);
  if (IsNetworkDevice(s.strDevice)) {
    s.bPresent = ProbeNetDevice(s.strDevice).nKind == PORT_FAILURE_NONE;
    return s;
  }
  s.bPresent = DeviceDefined(s.strDevice);
  return s;
}

PortFailure ProbePortDevice(const std::string& device) {
  if (IsNetworkDevice(device)) return ProbeNetDevice(device);
  PortFailure f;
  if (!DeviceDefined(device)) {
    f.nKind = PORT_NOT_FOUND;
    f.nSystemError = static_cast<int>(GetLastError());
    f.strDevice = device;
  }
  return f;
}

std::string FindPortHolders(const std::string& device, const std::string& proc_root) {
  (void)device;
  (void)proc_root;
  return {};
}
