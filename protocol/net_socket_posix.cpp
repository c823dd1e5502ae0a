// The network lines' TCP connection on POSIX sockets.
//
// The socket is non-blocking; every wait is a ppoll on it and on a pipe the object owns, into
// which Interrupt() writes a byte that stays until ClearInterrupt().
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <string>

#include "cp1251.h"
#include "net_lookup.h"
#include "net_socket.h"
#include "system_error_text.h"

namespace {

// Fills every field of `f` except strDevice and always returns false, so callers can write `return
// Fail(...)`. An empty `text` takes the system's text for `error`.
bool Fail(PortFailure& f, int kind, int error, std::string text = {}) {
  f.nKind = kind;
  f.nSystemError = error;
  f.strSystemText = text.empty() ? SystemErrorText(error) : std::move(text);
  return false;
}

// Only refusal and time-out get their own kinds. Any other connect error, e.g. ENETUNREACH, is
// reported as PORT_NET_CLOSED.
int KindOfConnectError(int error) {
  switch (error) {
    case ECONNREFUSED:
      return PORT_NET_REFUSED;
    case ETIMEDOUT:
      return PORT_NET_TIMEOUT;
    default:
      return PORT_NET_CLOSED;
  }
}

// Waits for `events` on fd and for the interrupt pipe `wake_fd` (unless -1) until the
// deadline; returns fd's revents, 0 on time-out, and sets `interrupted`.
short WaitFor(int fd, short events, int wake_fd, int64_t deadline_ns, bool& interrupted) {
  interrupted = false;
  for (;;) {
    // The time left is recomputed on each pass, so retries after EINTR never stretch the wait past
    // the deadline.
    const int64_t left = deadline_ns - MonotonicNs();
    if (left <= 0) return 0;
    // A negative `wake_fd` (-1) is ignored by poll, so only `fd` is watched.
    pollfd pfd[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
    // Splits the nanoseconds left into seconds and nanoseconds: for example, 1'500'000'000 becomes
    // 1 s and 500'000'000 ns.
    timespec ts{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
    const int rc = ppoll(pfd, 2, &ts, nullptr);
    if (rc > 0) {
      // Readiness and the interrupt can be reported together. The caller decides which of them
      // wins.
      interrupted = (pfd[1].revents & POLLIN) != 0;
      return pfd[0].revents;
    }
    if (rc == 0) return 0;
    // A poll failure other than EINTR is returned as POLLERR, so callers see it as an event and
    // not as a time-out.
    if (errno != EINTR) return POLLERR;
  }
}

}  // namespace

// `fd` is -1 while not connected. `wake[0]` is the pipe's read end and `wake[1]` its write end;
// both stay -1 when the pipe could not be made, and then Interrupt does nothing and Interrupted is
// false.
struct CNetSocket::Impl {
  int fd = -1;
  int wake[2] = {-1, -1};
};

CNetSocket::CNetSocket() : m_impl(std::make_unique<Impl>()) {
  // With a non-blocking pipe, Interrupt never blocks when the pipe is full, and ClearInterrupt's
  // drain stops at EAGAIN.
  if (::pipe2(m_impl->wake, O_CLOEXEC | O_NONBLOCK) != 0) m_impl->wake[0] = m_impl->wake[1] = -1;
}

CNetSocket::~CNetSocket() {
  Close();
  for (int fd : m_impl->wake) {
    if (fd >= 0) ::close(fd);
  }
}

bool CNetSocket::Connected() const {
  return m_impl->fd >= 0;
}

void CNetSocket::Close() {
  if (m_impl->fd < 0) return;
  ::close(m_impl->fd);
  m_impl->fd = -1;
}

bool CNetSocket::Connect(const std::string& host, uint16_t port, int timeout_ms,
                         PortFailure& failure) {
  Close();
  // One deadline covers the name lookup and every connection attempt together.
  const int64_t deadline = MonotonicNs() + int64_t{timeout_ms} * NS_PER_MS;
  const CNetLookup lookup(host, port, deadline);
  if (lookup.Status() == NET_LOOKUP_LATE) {
    return Fail(failure, PORT_NET_TIMEOUT, ETIMEDOUT,
                Cp1251FromUtf8("имя не найдено за " + std::to_string(timeout_ms) + " мс"));
  }
  // EAI_SYSTEM means the cause is in errno, carried here by SystemError(). Other codes take
  // gai_strerror's text.
  if (lookup.Status() != NET_LOOKUP_FOUND) {
    const int rc = lookup.Result();
    return Fail(failure, PORT_NET_UNRESOLVED, lookup.SystemError(),
                rc == EAI_SYSTEM ? SystemErrorText(lookup.SystemError())
                                 : Cp1251FromSystemText(gai_strerror(rc)));
  }
  // Starts as ETIMEDOUT, so an empty address list or a deadline that passes before the first
  // attempt is reported as a time-out.
  int last_error = ETIMEDOUT;
  for (const addrinfo* a = lookup.Addresses(); a != nullptr && MonotonicNs() < deadline;
       a = a->ai_next) {
    const int fd =
        ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    int error = 0;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      error = errno;
      // A non-blocking connect in progress completes when the socket turns writable. SO_ERROR then
      // holds the outcome, 0 on success. The wait passes -1, so Interrupt does not cut a connect
      // short.
      if (error == EINPROGRESS) {
        bool interrupted = false;
        const short ev = WaitFor(fd, POLLOUT, -1, deadline, interrupted);
        if (ev == 0) {
          error = ETIMEDOUT;
        } else {
          socklen_t len = sizeof error;
          if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
        }
      }
    }
    if (error == 0) {
      // Requests are small and wait for their reply: no coalescing delay.
      const int one = 1;
      (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      m_impl->fd = fd;
      return true;
    }
    ::close(fd);
    last_error = error;
  }
  return Fail(failure, KindOfConnectError(last_error), last_error);
}

bool CNetSocket::SendAll(const uint8_t* data, size_t len, int64_t deadline_ns,
                         PortFailure& failure) {
  if (m_impl->fd < 0) return Fail(failure, PORT_NET_CLOSED, ENOTCONN);
  size_t done = 0;
  while (done < len) {
    // MSG_NOSIGNAL makes a broken connection return EPIPE instead of raising SIGPIPE.
    const ssize_t n = ::send(m_impl->fd, data + done, len - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    const int error = errno;
    if (n < 0 && error == EINTR) continue;
    if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
      bool interrupted = false;
      // Waits for buffer room without the interrupt pipe. Any event, POLLERR included, loops back
      // to send, which then reports the error itself.
      const short ev = WaitFor(m_impl->fd, POLLOUT, -1, deadline_ns, interrupted);
      if (ev == 0) return Fail(failure, PORT_NET_TIMEOUT, ETIMEDOUT);
      continue;
    }
    return Fail(failure, PORT_NET_CLOSED, error);
  }
  return true;
}

int CNetSocket::Receive(uint8_t* buf, size_t cap, size_t& got, int64_t deadline_ns,
                        bool watch_interrupt, PortFailure& failure) {
  // `got` is reset so that every result other than NET_RECEIVED leaves it at 0.
  got = 0;
  if (m_impl->fd < 0) {
    Fail(failure, PORT_NET_CLOSED, ENOTCONN);
    return NET_BROKEN;
  }
  for (;;) {
    // Bytes already buffered are taken before any wait, so a deadline of 0 still returns them.
    const ssize_t n = ::recv(m_impl->fd, buf, cap, 0);
    if (n > 0) {
      // Acknowledged at once, not up to 40 ms later: a server that sends with Nagle's rule
      // holds a reply's next piece until the last one is acknowledged, and a delayed
      // acknowledgement would be a pause inside the reply. Linux clears the flag as it goes.
      const int one = 1;
      (void)::setsockopt(m_impl->fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
      got = static_cast<size_t>(n);
      return NET_RECEIVED;
    }
    // A return of 0 means the server shut the connection down in order.
    if (n == 0) {
      Fail(failure, PORT_NET_CLOSED, 0, Cp1251FromUtf8("сервер закрыл соединение"));
      return NET_BROKEN;
    }
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EAGAIN && error != EWOULDBLOCK) {
      Fail(failure, PORT_NET_CLOSED, error);
      return NET_BROKEN;
    }
    // Checked before waiting: with a deadline already past, WaitFor would report a time-out even
    // though an interrupt is pending.
    if (watch_interrupt && Interrupted()) return NET_WAIT_INTERRUPTED;
    bool interrupted = false;
    const short ev = WaitFor(m_impl->fd, POLLIN, watch_interrupt ? m_impl->wake[0] : -1,
                             deadline_ns, interrupted);
    // Data, a hang-up or an error that arrives with the interrupt is read first. The pipe's byte
    // stays, so the next call reports the interrupt.
    if (interrupted && !(ev & (POLLIN | POLLHUP | POLLERR))) return NET_WAIT_INTERRUPTED;
    if (ev == 0) return NET_WAIT_TIMEOUT;
  }
}

bool CNetSocket::AcksAtOnce() const {
  // Always true here, because Receive sets TCP_QUICKACK after every receive.
  return true;  // TCP_QUICKACK after every receive
}

void CNetSocket::Interrupt() {
  if (m_impl->wake[1] < 0) return;
  // errno is saved and restored because Interrupt may run inside a signal handler.
  const int saved_errno = errno;
  const char byte = 1;
  // When the pipe is full, EAGAIN ends the loop; the bytes already in it keep the interrupt
  // visible.
  while (::write(m_impl->wake[1], &byte, 1) < 0 && errno == EINTR) {
  }
  errno = saved_errno;
}

void CNetSocket::ClearInterrupt() {
  if (m_impl->wake[0] < 0) return;
  char drain[64];
  for (;;) {
    const ssize_t n = ::read(m_impl->wake[0], drain, sizeof drain);
    // Reads until EAGAIN or end of file, so the pipe is empty and Interrupted returns false
    // afterwards.
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    return;
  }
}

bool CNetSocket::Interrupted() const {
  if (m_impl->wake[0] < 0) return false;
  pollfd pfd{m_impl->wake[0], POLLIN, 0};
  int rc;
  do {
    // A zero timeout checks for the byte without consuming it.
    rc = ::poll(&pfd, 1, 0);
  } while (rc < 0 && errno == EINTR);
  return rc > 0 && (pfd.revents & POLLIN) != 0;
}
