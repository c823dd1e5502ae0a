// The serial line on POSIX termios.
//
// Every exchange opens the device, takes it exclusively, sets the line up from scratch, and
// closes it again. Exclusive use rests on two locks: TIOCEXCL refuses further opens of the
// tty (but not to root), and an advisory flock that every instance of this tool takes,
// root included. Only a terminal device is taken as a port.
//
// Interrupt() writes a byte into a pipe the object owns; reads and writes wait on that pipe
// as well as on the device, and the byte stays there until ClearInterrupt() takes it out.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "clock.h"
#include "posix_device.h"
#include "read_deadline.h"
#include "serial_line.h"
#include "serial_ports.h"
#include "system_error_text.h"

namespace {

// What a wait ended with: the device's revents (0 with `interrupted` false: time-out), and
// whether the interrupt pipe was found signalled.
struct Waited {
  short revents = 0;
  bool interrupted = false;
};

// Waits for `events` on fd, and for the interrupt pipe `wake_fd` unless it is -1, until the
// monotonic deadline.
Waited WaitFor(int fd, short events, int wake_fd, int64_t deadline_ns) {
  for (;;) {
    const int64_t left = deadline_ns - MonotonicNs();
    if (left <= 0) return {};
    pollfd pfd[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};  // a negative fd is skipped
    timespec ts{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
    const int rc = ppoll(pfd, 2, &ts, nullptr);
    if (rc > 0) return {pfd[0].revents, (pfd[1].revents & POLLIN) != 0};
    if (rc == 0) return {};
    if (errno != EINTR) return {POLLERR, false};
  }
}

class CPosixSerialLine final : public ISerialLine {
 public:
  CPosixSerialLine() {
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
      // Without the pipe the line works, but Interrupt() has no effect.
      m_wake[0] = m_wake[1] = -1;
    }
  }
  ~CPosixSerialLine() override {
    Close();
    for (int fd : m_wake) {
      if (fd >= 0) ::close(fd);
    }
  }
  CPosixSerialLine(const CPosixSerialLine&) = delete;
  CPosixSerialLine& operator=(const CPosixSerialLine&) = delete;

  bool Open(const std::string& device) override {
    Close();
    m_failure = PortFailure{};
    // Whatever is no character device is refused unopened: opening a FIFO would release a
    // writer waiting for a reader, and a socket or a directory cannot be a port anyway.
    struct stat st {};
    const bool known = ::stat(device.c_str(), &st) == 0;
    if (known && !S_ISCHR(st.st_mode)) {
      return Fail(device, PORT_NOT_TERMINAL, S_ISDIR(st.st_mode) ? EISDIR : ENOTTY);
    }
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      const int kind = PortFailureKindOfOpenError(error);
      if (kind == PORT_NO_PERMISSION && !known) m_failure.bPathDenied = true;
      if (kind == PORT_NO_PERMISSION && known) FillAccessAdvice(st, m_failure);
      // Exclusive mode refuses the open: any of those that have the device open set it.
      if (kind == PORT_BUSY) m_failure.strHolder = CachedPortHolders(device, HolderKind::kOpen);
      return Fail(device, kind, error);
    }
    // A character device that is no terminal (/dev/null, /dev/zero) is not a port either;
    // nothing has been written to it or read from it.
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !::isatty(fd)) {
      ::close(fd);
      return Fail(device, PORT_NOT_TERMINAL, ENOTTY);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) {
        m_failure.strHolder = CachedPortHolders(device, HolderKind::kLock);
        m_failure.strOpenBy = CachedPortHolders(device, HolderKind::kOpenOnly);
      }
      return Fail(device, error == EWOULDBLOCK ? PORT_BUSY : PORT_OTHER, error);
    }
    m_fd = fd;
    // Failures from here on are not fatal: a device that is no full serial port (a
    // pseudo-terminal has no modem lines) is used as it is.
    (void)::ioctl(m_fd, TIOCEXCL);
    Configure();
    return true;
  }

  const PortFailure& LastFailure() const override { return m_failure; }

  void Write(const uint8_t* data, size_t len) override {
    if (m_fd < 0 || Interrupted()) return;
    const int64_t bound_ms =
        WRITE_TIMEOUT_CONSTANT_MS + int64_t{WRITE_TIMEOUT_PER_BYTE_MS} * static_cast<int64_t>(len);
    const int64_t deadline = MonotonicNs() + bound_ms * NS_PER_MS;
    size_t done = 0;
    while (done < len) {
      const ssize_t n = ::write(m_fd, data + done, len - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        const Waited w = WaitFor(m_fd, POLLOUT, m_wake[0], deadline);
        if (w.interrupted || !(w.revents & POLLOUT)) return;
      } else {
        return;
      }
    }
  }

  size_t Read(uint8_t* buf, size_t len) override {
    if (m_fd < 0) return 0;
    CReadDeadline read(MonotonicNs(), READ_TOTAL_TIMEOUT_MS, len);
    bool interrupted = false;
    while (!read.Complete()) {
      // The interrupt is watched only while nothing has come; bytes waiting on the device
      // count as received.
      const Waited w =
          WaitFor(m_fd, POLLIN, read.WatchesInterrupt() ? m_wake[0] : -1, read.NextDeadlineNs());
      if (w.revents & POLLIN) {
        const ssize_t n = ::read(m_fd, buf + read.Count(), len - read.Count());
        if (n > 0) {
          read.Received(static_cast<size_t>(n), MonotonicNs());
          continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      }
      // Time-out, interrupt, hang-up or error: nothing more is taken.
      interrupted = read.WatchesInterrupt() && Interrupted();
      break;
    }
    m_nReadEnd = read.EndAt(MonotonicNs(), interrupted);
    return read.Count();
  }

  int LastReadEnd() const override { return m_nReadEnd; }

  void Close() override {
    if (m_fd < 0) return;
    (void)::ioctl(m_fd, TIOCNXCL);
    ::close(m_fd);  // also drops the flock
    m_fd = -1;
  }

  // Only write() and errno are touched: safe in a signal handler. A full pipe is already
  // signalled.
  void Interrupt() override {
    if (m_wake[1] < 0) return;
    const int saved_errno = errno;
    const char byte = 1;
    while (::write(m_wake[1], &byte, 1) < 0 && errno == EINTR) {
    }
    errno = saved_errno;
  }

  void ClearInterrupt() override {
    if (m_wake[0] < 0) return;
    char drain[64];
    for (;;) {
      const ssize_t n = ::read(m_wake[0], drain, sizeof drain);
      if (n > 0 || (n < 0 && errno == EINTR)) continue;
      return;  // empty (EAGAIN)
    }
  }

  bool Interrupted() const override {
    if (m_wake[0] < 0) return false;
    pollfd pfd{m_wake[0], POLLIN, 0};
    int rc;
    do {
      rc = ::poll(&pfd, 1, 0);
    } while (rc < 0 && errno == EINTR);
    return rc > 0 && (pfd.revents & POLLIN) != 0;
  }

 private:
  bool Fail(const std::string& device, int kind, int error) {
    m_failure.nKind = kind;
    m_failure.nSystemError = error;
    m_failure.strDevice = device;
    m_failure.strSystemText = SystemErrorText(error);
    return false;
  }

  void Configure() {
    termios tio{};  // from scratch: every flag not set below is off
    tio.c_cflag = CS8 | CREAD | CLOCAL;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    (void)::tcsetattr(m_fd, TCSANOW, &tio);
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)::ioctl(m_fd, TIOCMBIC, &lines);
    // A fresh start, as if the port had never been used: nothing left over from an earlier
    // exchange or another program reaches this one.
    (void)::tcflush(m_fd, TCIOFLUSH);
  }

  int m_fd = -1;
  int m_nReadEnd = READ_END_UNKNOWN;
  int m_wake[2] = {-1, -1};  // the interrupt pipe: read end, write end
  PortFailure m_failure;
};

}  // namespace

std::string PlatformPortDeviceName(int port) {
  // Widened first: no port number, however odd, overflows.
  return "/dev/ttyS" + std::to_string(int64_t{port} - 1);
}

std::unique_ptr<ISerialLine> NewLocalSerialLine() {
  return std::make_unique<CPosixSerialLine>();
}
