// A host name's addresses for a TCP connection, looked up with the system's getaddrinfo
// (POSIX or Winsock, which start it with WSAStartup first).
//
// A name server that does not answer can hold getaddrinfo for many seconds, longer than any
// poll may take: the lookup runs on a thread of its own, and one that has not finished by the
// deadline is left to finish alone, freeing what it finds.
#pragma once

#include <cstdint>
#include <string>

struct addrinfo;

enum NetLookupStatus : int {
  NET_LOOKUP_FOUND = 0,
  NET_LOOKUP_FAILED,  // getaddrinfo failed: Result() and SystemError() tell why
  NET_LOOKUP_LATE,    // the deadline passed before the lookup finished
};

class CNetLookup {
 public:
  // Looks `host` up for TCP port `port`, waiting until the monotonic `deadline_ns` at most.
  CNetLookup(const std::string& host, uint16_t port, int64_t deadline_ns);
  ~CNetLookup();
  CNetLookup(const CNetLookup&) = delete;
  CNetLookup& operator=(const CNetLookup&) = delete;

  int Status() const { return m_nStatus; }
  // After NET_LOOKUP_FAILED: getaddrinfo's result, and the system's error code that goes with
  // it (POSIX: errno after EAI_SYSTEM, else 0; Windows: WSAGetLastError()); 0 otherwise.
  int Result() const { return m_nResult; }
  int SystemError() const { return m_nSystemError; }
  // After NET_LOOKUP_FOUND the addresses to try in turn, else nullptr; the object owns them.
  const addrinfo* Addresses() const { return m_addresses; }

 private:
  int m_nStatus = NET_LOOKUP_LATE;
  int m_nResult = 0;
  int m_nSystemError = 0;
  addrinfo* m_addresses = nullptr;
};
