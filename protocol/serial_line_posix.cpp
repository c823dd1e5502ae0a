// The serial line on POSIX termios.
//
// Every exchange opens the device, takes it exclusively, sets the line up from scratch, and
// closes it again. Exclusive use rests on two locks: TIOCEXCL refuses further opens of the
// tty (but not to root), and an advisory flock that every instance of this tool takes,
// root included.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "serial_line.h"

namespace {

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

constexpr int64_t kNsPerMs = 1'000'000;

// Waits for `events` on fd until the monotonic deadline; false on time-out.
// Returns the revents seen otherwise.
short WaitFor(int fd, short events, int64_t deadline_ns) {
  for (;;) {
    const int64_t left = deadline_ns - NowNs();
    if (left <= 0) return 0;
    pollfd pfd{fd, events, 0};
    timespec ts{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
    const int rc = ppoll(&pfd, 1, &ts, nullptr);
    if (rc > 0) return pfd.revents;
    if (rc == 0) return 0;
    if (errno != EINTR) return POLLERR;
  }
}

class CPosixSerialLine final : public ISerialLine {
 public:
  ~CPosixSerialLine() override { Close(); }

  bool Open(int port_number) override {
    Close();
    const std::string device = PortDeviceName(port_number);
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return false;
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd_);
      fd_ = -1;
      return false;
    }
    // Failures from here on are not fatal: a device that is no full serial port (a
    // pseudo-terminal has no modem lines) is used as it is.
    (void)::ioctl(fd_, TIOCEXCL);
    Configure();
    return true;
  }

  void Write(const uint8_t* data, size_t len) override {
    if (fd_ < 0) return;
    const int64_t bound_ms =
        WRITE_TIMEOUT_CONSTANT_MS + int64_t{WRITE_TIMEOUT_PER_BYTE_MS} * static_cast<int64_t>(len);
    const int64_t deadline = NowNs() + bound_ms * kNsPerMs;
    size_t done = 0;
    while (done < len) {
      const ssize_t n = ::write(fd_, data + done, len - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        const short revents = WaitFor(fd_, POLLOUT, deadline);
        if (!(revents & POLLOUT)) return;
      } else {
        return;
      }
    }
  }

  size_t Read(uint8_t* buf, size_t len) override {
    if (fd_ < 0) return 0;
    const int64_t start = NowNs();
    const int64_t total_deadline = start + READ_TOTAL_TIMEOUT_MS * kNsPerMs;
    size_t got = 0;
    int64_t last_byte = 0;
    while (got < len) {
      int64_t deadline = total_deadline;
      if (got > 0) deadline = std::min(deadline, last_byte + READ_INTERVAL_TIMEOUT_MS * kNsPerMs);
      const short revents = WaitFor(fd_, POLLIN, deadline);
      if (revents == 0) break;  // time-out
      if (revents & POLLIN) {
        const ssize_t n = ::read(fd_, buf + got, len - got);
        if (n > 0) {
          got += static_cast<size_t>(n);
          last_byte = NowNs();
          continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      }
      break;  // hang-up or error: nothing more will come
    }
    return got;
  }

  void Close() override {
    if (fd_ < 0) return;
    (void)::ioctl(fd_, TIOCNXCL);
    ::close(fd_);  // also drops the flock
    fd_ = -1;
  }

 private:
  void Configure() {
    termios tio{};  // from scratch: every flag not set below is off
    tio.c_cflag = CS8 | CREAD | CLOCAL;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    (void)::tcsetattr(fd_, TCSANOW, &tio);
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)::ioctl(fd_, TIOCMBIC, &lines);
    // A fresh start, as if the port had never been used: nothing left over from an earlier
    // exchange or another program reaches this one.
    (void)::tcflush(fd_, TCIOFLUSH);
  }

  int fd_ = -1;
};

}  // namespace

std::string PortDeviceName(int port_number) {
  const std::string var = "PARAMPOLL_COM" + std::to_string(port_number);
  if (const char* mapped = std::getenv(var.c_str()); mapped != nullptr && *mapped != '\0') {
    return mapped;
  }
  // Widened first: no port number, however odd, overflows.
  return "/dev/ttyS" + std::to_string(int64_t{port_number} - 1);
}

std::unique_ptr<ISerialLine> NewPlatformSerialLine() {
  return std::make_unique<CPosixSerialLine>();
}

ISerialLine& DefaultSerialLine() {
  static CPosixSerialLine line;
  return line;
}
