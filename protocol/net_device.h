// Serial lines carried over the network by a serial device server, named like devices.
//
//   tcp://HOST:PORT          raw TCP: the bytes of the line pass unchanged
//   rfc2217://HOST:PORT      telnet with the COM-PORT-OPTION (RFC 2217): the client sets the
//                            line's parameters and purges its buffers
//
// HOST is a name, an IPv4 address or an IPv6 address in brackets ("[::1]:2000"). A query part
// "?delay=N" (N ms, 0..5000) is the network's delay allowance: it is added to the 200 ms a
// reply has to begin and to the time a connection may take, e.g. "tcp://gw:4001?delay=150".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "serial_line.h"

enum NetScheme : int {
  NET_NONE = 0,  // a local device
  NET_TCP,
  NET_RFC2217,
};

inline constexpr int kMaxNetDelayMs = 5000;
// Time a connection may take to be made (and an RFC 2217 server to answer the line's
// settings), before the delay allowance.
inline constexpr int NET_CONNECT_TIMEOUT_MS = 1000;

struct NetDevice {
  int nScheme = NET_NONE;
  std::string strHost;  // without the brackets of an IPv6 literal
  uint16_t nPort = 0;
  int nDelayMs = 0;  // the delay allowance
};

// The scheme a device name begins with; NET_NONE for every local device.
int NetSchemeOf(std::string_view device);
inline bool IsNetworkDevice(std::string_view device) {
  return NetSchemeOf(device) != NET_NONE;
}

// Splits a network device name. False with what is wrong (Windows-1251) when the name has a
// network scheme but no valid host, port or query.
bool ParseNetDevice(std::string_view device, NetDevice& out, std::string& error);

// What can be told of a network device without connecting to it: PORT_NET_BAD_NAME with the
// reason when its name is not valid, else PORT_FAILURE_NONE. Nobody connects to see whether a
// server answers: it may take one client at a time, and polling may be that client.
PortFailure ProbeNetDevice(const std::string& device);
