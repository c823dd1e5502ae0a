/*
 * Finds loopback ports for tests: a free one by letting the kernel choose a port for a socket that
 * is bound and then closed, and a listening one by reading the kernel's TCP table as text.
 */
#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  // Port 0 in the address lets bind choose one; getsockname then reads which it took.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

bool LoopbackListens(int port) {
  char local[32];
  // The local address is matched as text, the port as four uppercase hex digits: 8080 is written
  // 1F90.
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::ifstream in("/proc/net/tcp");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, addr, remote, state;
    // Columns are read in order: slot, local address, remote address, state; the header line
    // matches neither test.
    fields >> slot >> addr >> remote >> state;
    if (addr == local && state == "0A") return true;
  }
  return false;
}
