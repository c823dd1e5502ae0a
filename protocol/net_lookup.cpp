#include "net_lookup.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// winsock2.h before the headers that build on it.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on
#else
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "clock.h"

namespace {

// One getaddrinfo call for a TCP connection; `system_error` gets the system's error code
// that goes with a failure.
int GetAddresses(const std::string& host, const std::string& service, addrinfo*& found,
                 int& system_error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
#ifdef _WIN32
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  system_error = rc != 0 ? WSAGetLastError() : 0;
#else
  hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc == EAI_BADFLAGS || rc == EAI_NONAME) {
    // A loopback literal on a host whose only address is loopback: try without AI_ADDRCONFIG.
    hints.ai_flags = AI_NUMERICSERV;
    rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  }
  system_error = rc == EAI_SYSTEM ? errno : 0;
#endif
  return rc;
}

// What the lookup's thread and the waiting connect share.
struct Lookup {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool bDone = false;
  bool bAbandoned = false;  // the connect stopped waiting: the thread frees what it finds
  int nResult = 0;
  int nSystemError = 0;
  addrinfo* list = nullptr;
};

}  // namespace

CNetLookup::CNetLookup(const std::string& host, uint16_t port, int64_t deadline_ns) {
  auto lookup = std::make_shared<Lookup>();
  std::thread([lookup, host, service = std::to_string(port)] {
    addrinfo* found = nullptr;
    int system_error = 0;
    const int rc = GetAddresses(host, service, found, system_error);
    const std::lock_guard<std::mutex> lock(lookup->mutex);
    if (lookup->bAbandoned) {
      if (rc == 0) freeaddrinfo(found);
      return;
    }
    lookup->nResult = rc;
    lookup->nSystemError = system_error;
    lookup->list = rc == 0 ? found : nullptr;
    lookup->bDone = true;
    lookup->done_cv.notify_all();
  }).detach();

  std::unique_lock<std::mutex> lock(lookup->mutex);
  const std::chrono::nanoseconds left(std::max<int64_t>(deadline_ns - MonotonicNs(), 0));
  if (!lookup->done_cv.wait_for(lock, left, [&] { return lookup->bDone; })) {
    lookup->bAbandoned = true;
    return;  // NET_LOOKUP_LATE
  }
  m_nResult = lookup->nResult;
  m_nSystemError = lookup->nSystemError;
  m_addresses = lookup->list;
  m_nStatus = m_nResult == 0 ? NET_LOOKUP_FOUND : NET_LOOKUP_FAILED;
}

CNetLookup::~CNetLookup() {
  if (m_addresses != nullptr) freeaddrinfo(m_addresses);
}
