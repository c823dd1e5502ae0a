// The text a user reads when a COM port cannot be opened.
#pragma once

#include <string>

#include "instrument_port.h"
#include "serial_line.h"

// One Windows-1251 line naming the COM port and its device, the reason in plain words and
// the system's own text, e.g. "COM1 (/dev/ttyUSB0): нет доступа (Permission denied). ..."
// A missing permission also names the fix: joining the group that owns the device (on
// POSIX; usually dialout) where that gives access, else what would (a udev rule giving the
// device a group, the owner); a busy port names the programs holding it where they are known.
// Programs that merely have the device open are named after them (DescribeAlsoOpen). A port
// number of 0 (a device a plan names by itself) leaves "COMn" out: "/dev/ttyUSB0: ...". Empty
// for PORT_FAILURE_NONE.
std::string DescribePortFailure(int port, const PortFailure& f);

// "Устройство открыто также программой name (PID n)." ("программами" for several),
// Windows-1251, for the programs of PortFailure::strOpenBy; empty when there are none.
std::string DescribeAlsoOpen(const std::string& open_by);

// Why the exchange's port could not be opened, for the user (DescribePortFailure of the port
// the exchange named); empty for every other result.
std::string PortFailureText(const ExchangeFrames& exchange, int result);
