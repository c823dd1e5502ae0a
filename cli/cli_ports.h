// parampoll-cli --list-ports: the serial devices present and the device of each COM port.
#pragma once

#include <string>
#include <vector>

#include "serial_ports.h"

// The listing, UTF-8: each device by its stable name with the node it has now and what
// identifies it, then COM1..COM9 with the device each opens in `devices` and where that
// comes from, then
// the map file. `list_error` (Windows-1251) stands in for the devices when they could not
// be listed.
std::string PortListText(const CPortDevices& devices, const std::vector<SerialPortInfo>& ports,
                         const std::string& list_error, const std::string& map_file);
