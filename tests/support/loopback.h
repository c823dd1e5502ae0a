// TCP ports of the loopback for tests that start servers of their own.
#pragma once

// A TCP port of 127.0.0.1 that nothing listens on at the moment; 0 when none was found.
int FreeLoopbackPort();

// Whether something listens on TCP `port` of 127.0.0.1 (from /proc/net/tcp, without
// connecting, which a server would take for a client).
bool LoopbackListens(int port);
