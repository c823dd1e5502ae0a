// The network lines' TCP connection on Winsock (ws2_32).
//
// The socket is non-blocking (WSAEventSelect); every wait is a WSAWaitForMultipleEvents on
// the socket's event and on a manual-reset interrupt event that Interrupt() sets and
// ClearInterrupt() resets (SetEvent is safe from any thread, a console control handler's
// included). Winsock is started once per process, on the first socket object.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// winsock2.h before the headers that build on it.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <memory>
#include <string>

#include "cp1251.h"
#include "net_lookup.h"
#include "net_socket.h"
#include "system_text_win.h"

namespace {

bool Fail(PortFailure& f, int kind, int error, std::string text = {}) {
  f.nKind = kind;
  f.nSystemError = error;
  f.strSystemText =
      text.empty() ? Cp1251FromWin32Error(static_cast<unsigned long>(error)) : std::move(text);
  return false;
}

int KindOfConnectError(int error) {
  switch (error) {
    case WSAECONNREFUSED:
      return PORT_NET_REFUSED;
    case WSAETIMEDOUT:
      return PORT_NET_TIMEOUT;
    default:
      return PORT_NET_CLOSED;
  }
}

bool StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

DWORD MsUntil(int64_t deadline_ns) {
  const int64_t left = deadline_ns - MonotonicNs();
  if (left <= 0) return 0;
  return static_cast<DWORD>((left + NS_PER_MS - 1) / NS_PER_MS);
}

}  // namespace

struct CNetSocket::Impl {
  SOCKET s = INVALID_SOCKET;
  WSAEVENT ready = WSA_INVALID_EVENT;  // the socket's network events
  HANDLE interrupt = nullptr;          // set by Interrupt(), cleared by ClearInterrupt()
  bool acks_at_once = false;           // SIO_TCP_SET_ACK_FREQUENCY took effect
};

CNetSocket::CNetSocket() : m_impl(std::make_unique<Impl>()) {
  StartWinsock();
  m_impl->ready = WSACreateEvent();
  m_impl->interrupt = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CNetSocket::~CNetSocket() {
  Close();
  if (m_impl->ready != WSA_INVALID_EVENT) WSACloseEvent(m_impl->ready);
  if (m_impl->interrupt != nullptr) CloseHandle(m_impl->interrupt);
}

bool CNetSocket::Connected() const {
  return m_impl->s != INVALID_SOCKET;
}

void CNetSocket::Close() {
  if (m_impl->s == INVALID_SOCKET) return;
  closesocket(m_impl->s);
  m_impl->s = INVALID_SOCKET;
  if (m_impl->ready != WSA_INVALID_EVENT) WSAResetEvent(m_impl->ready);
}

bool CNetSocket::Connect(const std::string& host, uint16_t port, int timeout_ms,
                         PortFailure& failure) {
  Close();
  if (!StartWinsock()) return Fail(failure, PORT_OTHER, WSASYSNOTREADY);
  const int64_t deadline = MonotonicNs() + int64_t{timeout_ms} * NS_PER_MS;
  const CNetLookup lookup(host, port, deadline);
  if (lookup.Status() != NET_LOOKUP_FOUND) {
    const int error = lookup.SystemError() != 0 ? lookup.SystemError() : lookup.Result();
    if (lookup.Status() == NET_LOOKUP_LATE || error == WSAETIMEDOUT) {
      return Fail(failure, PORT_NET_TIMEOUT, WSAETIMEDOUT,
                  Cp1251FromUtf8("имя не найдено за " + std::to_string(timeout_ms) + " мс"));
    }
    return Fail(failure, PORT_NET_UNRESOLVED, error);
  }
  int last_error = WSAETIMEDOUT;
  for (const addrinfo* a = lookup.Addresses(); a != nullptr && MonotonicNs() < deadline;
       a = a->ai_next) {
    SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) {
      last_error = WSAGetLastError();
      continue;
    }
    WSAResetEvent(m_impl->ready);
    // Non-blocking from here on, the event set for what every later wait looks for.
    WSAEventSelect(s, m_impl->ready, FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE);
    int error = 0;
    if (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
      error = WSAGetLastError();
      if (error == WSAEWOULDBLOCK) {
        error = WSAETIMEDOUT;
        for (;;) {
          const DWORD w =
              WSAWaitForMultipleEvents(1, &m_impl->ready, FALSE, MsUntil(deadline), FALSE);
          if (w != WSA_WAIT_EVENT_0) break;
          WSANETWORKEVENTS ev{};
          if (WSAEnumNetworkEvents(s, m_impl->ready, &ev) != 0) {
            error = WSAGetLastError();
            break;
          }
          if (ev.lNetworkEvents & FD_CONNECT) {
            error = ev.iErrorCode[FD_CONNECT_BIT];
            break;
          }
        }
      }
    }
    if (error == 0) {
      // Requests are small and wait for their reply: no coalescing delay.
      const BOOL one = TRUE;
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
      // Every segment acknowledged at once, not up to 200 ms later: a server that sends with
      // Nagle's rule holds a reply's next piece until the last one is acknowledged. Systems
      // (and wine) without the control keep their delayed acknowledgement (AcksAtOnce).
      DWORD frequency = 1;
      DWORD returned = 0;
      m_impl->acks_at_once = WSAIoctl(s, SIO_TCP_SET_ACK_FREQUENCY, &frequency, sizeof frequency,
                                      nullptr, 0, &returned, nullptr, nullptr) == 0;
      m_impl->s = s;
      return true;
    }
    closesocket(s);
    last_error = error;
  }
  return Fail(failure, KindOfConnectError(last_error), last_error);
}

bool CNetSocket::SendAll(const uint8_t* data, size_t len, int64_t deadline_ns,
                         PortFailure& failure) {
  if (m_impl->s == INVALID_SOCKET) return Fail(failure, PORT_NET_CLOSED, WSAENOTCONN);
  size_t done = 0;
  while (done < len) {
    const int n = send(m_impl->s, reinterpret_cast<const char*>(data + done),
                       static_cast<int>(len - done), 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    const int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK) return Fail(failure, PORT_NET_CLOSED, error);
    // FD_WRITE is told again once the buffer has room after a WSAEWOULDBLOCK.
    if (WSAWaitForMultipleEvents(1, &m_impl->ready, FALSE, MsUntil(deadline_ns), FALSE) !=
        WSA_WAIT_EVENT_0) {
      return Fail(failure, PORT_NET_TIMEOUT, WSAETIMEDOUT);
    }
    WSANETWORKEVENTS ev{};
    WSAEnumNetworkEvents(m_impl->s, m_impl->ready, &ev);
  }
  return true;
}

int CNetSocket::Receive(uint8_t* buf, size_t cap, size_t& got, int64_t deadline_ns,
                        bool watch_interrupt, PortFailure& failure) {
  got = 0;
  if (m_impl->s == INVALID_SOCKET) {
    Fail(failure, PORT_NET_CLOSED, WSAENOTCONN);
    return NET_BROKEN;
  }
  for (;;) {
    const int n = recv(m_impl->s, reinterpret_cast<char*>(buf), static_cast<int>(cap), 0);
    if (n > 0) {
      got = static_cast<size_t>(n);
      return NET_RECEIVED;
    }
    if (n == 0) {
      Fail(failure, PORT_NET_CLOSED, 0, Cp1251FromUtf8("сервер закрыл соединение"));
      return NET_BROKEN;
    }
    const int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK) {
      Fail(failure, PORT_NET_CLOSED, error);
      return NET_BROKEN;
    }
    if (watch_interrupt && Interrupted()) return NET_WAIT_INTERRUPTED;
    HANDLE events[2] = {m_impl->ready, m_impl->interrupt};
    const DWORD count = watch_interrupt && m_impl->interrupt != nullptr ? 2 : 1;
    const DWORD w = WSAWaitForMultipleEvents(count, events, FALSE, MsUntil(deadline_ns), FALSE);
    if (w == WSA_WAIT_EVENT_0) {
      // Resets the event; FD_READ is told again after the next recv while bytes remain.
      WSANETWORKEVENTS ev{};
      WSAEnumNetworkEvents(m_impl->s, m_impl->ready, &ev);
      continue;
    }
    if (w == WSA_WAIT_EVENT_0 + 1) return NET_WAIT_INTERRUPTED;
    return NET_WAIT_TIMEOUT;
  }
}

bool CNetSocket::AcksAtOnce() const {
  return m_impl->acks_at_once;
}

void CNetSocket::Interrupt() {
  if (m_impl->interrupt != nullptr) SetEvent(m_impl->interrupt);
}

void CNetSocket::ClearInterrupt() {
  if (m_impl->interrupt != nullptr) ResetEvent(m_impl->interrupt);
}

bool CNetSocket::Interrupted() const {
  return m_impl->interrupt != nullptr && WaitForSingleObject(m_impl->interrupt, 0) == WAIT_OBJECT_0;
}
