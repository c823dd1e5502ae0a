// What stands behind a port's device on Linux: a name under /dev/serial/by-id, and the node
// a stable name points at now.
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "net_device.h"
#include "serial_ports.h"

std::string ExpandDeviceName(const std::string& name, const std::string& dev_root) {
  if (name.empty() || name.find('/') != std::string::npos) return name;
  const std::string link = dev_root + "/serial/by-id/" + name;
  struct stat st {};
  return lstat(link.c_str(), &st) == 0 ? link : name;
}

PortDeviceState InspectPortDevice(const CPortDevices& devices, int n) {
  PortDeviceState s;
  s.strDevice = devices.Device(n, &s.nSource);
  if (IsNetworkDevice(s.strDevice)) {
    s.bPresent = ProbeNetDevice(s.strDevice).nKind == PORT_FAILURE_NONE;
    return s;
  }
  struct stat st {};
  s.bPresent = stat(s.strDevice.c_str(), &st) == 0;
  struct stat lst {};
  if (s.bPresent && lstat(s.strDevice.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char real[PATH_MAX];
    if (realpath(s.strDevice.c_str(), real) != nullptr) s.strCurrent = real;
  }
  return s;
}
