// The simulator's line (see sim_pty.h). Single-threaded: it waits with poll() and sleeps to
// absolute deadlines, so an idle simulator uses no CPU.

#include "sim_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Run derives its poll timeout from this while a partial request is pending.
constexpr int kStaleRequestMs = 50;  // line silence that discards a partial request
constexpr int kWriteStallMs = 1000;  // give up on a reply the reader does not take

// ---- time ----

timespec Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

// Expects a normalized `t` and a non-negative `us`. Example: tv_nsec 999,500,000 plus 1,500 us
// gives ns 1,001,000,000, so the seconds go up by one and tv_nsec becomes 1,000,000.
timespec AddMicros(timespec t, long long us) {
  long long ns = t.tv_nsec + (us % 1000000) * 1000;
  t.tv_sec += static_cast<time_t>(us / 1000000 + ns / 1000000000);
  t.tv_nsec = static_cast<long>(ns % 1000000000);
  return t;
}

// Returns b minus a in microseconds; the nanosecond part is truncated toward zero.
long long MicrosBetween(timespec a, timespec b) {
  return (static_cast<long long>(b.tv_sec) - a.tv_sec) * 1000000 + (b.tv_nsec - a.tv_nsec) / 1000;
}

// ---- signals ----

volatile sig_atomic_t g_stop = 0;
// The self-pipe of the signal handler. The byte it writes wakes the polls in Run and WriteAll; it
// is never read, since once g_stop is set every loop leaves.
int g_wake_pipe[2] = {-1, -1};

// errno is saved and restored because the handler's write may change it while the interrupted code
// is about to read it.
void OnStopSignal(int) {
  g_stop = 1;
  int saved = errno;
  [[maybe_unused]] ssize_t n = write(g_wake_pipe[1], "x", 1);
  errno = saved;
}

// Sleeps until the absolute monotonic deadline. False when asked to stop meanwhile.
bool SleepUntil(const timespec& deadline) {
  for (;;) {
    if (g_stop) return false;
    int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
    if (rc == 0) return !g_stop;
    if (rc != EINTR) return !g_stop;
  }
}

}  // namespace

void InstallStopSignals() {
  if (pipe(g_wake_pipe) != 0) {
    std::perror("parampoll-sim: pipe");
    std::exit(1);
  }
  for (int fd : g_wake_pipe) {
    // The write end is non-blocking, so the handler never blocks on a full pipe.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: sleeps and waits return to see the flag
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  // With SIGPIPE ignored, a failed write returns an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
}

// ---- the line ----

CSimPty::CSimPty(SimOptions options) : m_options(std::move(options)) {}

// The link is removed only if this object created it.
CSimPty::~CSimPty() {
  if (m_bLinked) unlink(m_options.strLink.c_str());
  if (m_slave >= 0) close(m_slave);
  if (m_master >= 0) close(m_master);
}

bool CSimPty::Start() {
  const std::string& link = m_options.strLink;
  // O_NOCTTY keeps the pty from becoming the process's controlling terminal.
  m_master = posix_openpt(O_RDWR | O_NOCTTY);
  if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
    std::perror("parampoll-sim: cannot open a pseudo-terminal");
    return false;
  }
  fcntl(m_master, F_SETFD, FD_CLOEXEC);
  // A non-blocking master makes read return EAGAIN when nothing is there, and makes a full output
  // queue show up in WriteAll as EAGAIN.
  fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
  const char* slave_name = ptsname(m_master);
  if (slave_name == nullptr) {
    std::perror("parampoll-sim: ptsname");
    return false;
  }
  std::string slave_path = slave_name;
  // Holding the slave open keeps the master from seeing a hang-up when a client closes its end.
  m_slave = open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m_slave < 0) {
    std::perror("parampoll-sim: cannot open the pty slave");
    return false;
  }
  // Raw: above all no echo, or the simulator would read its own replies back.
  termios tio{};
  if (tcgetattr(m_slave, &tio) != 0) {
    std::perror("parampoll-sim: tcgetattr");
    return false;
  }
  tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  // The speed is nominal. The actual pacing comes from --byte-us in Handle.
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  if (tcsetattr(m_slave, TCSANOW, &tio) != 0) {
    std::perror("parampoll-sim: tcsetattr");
    return false;
  }

  struct stat st {};
  // lstat is used rather than stat, so a dangling old link is still found and replaced.
  if (lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      std::fprintf(stderr, "parampoll-sim: %s exists and is not a symbolic link\n", link.c_str());
      return false;
    }
    if (unlink(link.c_str()) != 0) {
      std::perror("parampoll-sim: cannot remove the old link");
      return false;
    }
  }
  if (symlink(slave_path.c_str(), link.c_str()) != 0) {
    std::fprintf(stderr, "parampoll-sim: cannot link %s: %s\n", link.c_str(), std::strerror(errno));
    return false;
  }
  m_bLinked = true;
  // Writes the initial count of 0.
  WriteCount();
  return true;
}

// Each byte adds " %02X"; `hex` holds those three characters and the NUL. Bytes 00 1F after "rx"
// give "rx 00 1F".
void CSimPty::Log(const char* prefix, const uint8_t* data, size_t len) const {
  if (!m_options.bLog) return;
  std::string line = prefix;
  char hex[4];
  for (size_t i = 0; i < len; ++i) {
    std::snprintf(hex, sizeof hex, " %02X", data[i]);
    line += hex;
  }
  line += '\n';
  // One write per line keeps lines whole.
  [[maybe_unused]] ssize_t n = write(STDERR_FILENO, line.data(), line.size());
}

void CSimPty::WriteCount() const {
  const std::string& count_file = m_options.strCountFile;
  if (count_file.empty()) return;
  // The count is written to PATH.tmp and then renamed over PATH, so a reader sees the old content
  // or the new, never a partial file.
  std::string tmp = count_file + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (f == nullptr) {
    std::fprintf(stderr, "parampoll-sim: cannot write %s: %s\n", tmp.c_str(), std::strerror(errno));
    return;
  }
  std::fprintf(f, "%lu\n", m_nRepliesSent);
  std::fclose(f);
  if (std::rename(tmp.c_str(), count_file.c_str()) != 0) {
    std::fprintf(stderr, "parampoll-sim: cannot rename to %s: %s\n", count_file.c_str(),
                 std::strerror(errno));
  }
}

int CSimPty::Run() {
  // Flushed because a pipe to stdout is fully buffered, and the reader waits for this line.
  std::printf("ready %s\n", m_options.strLink.c_str());
  std::fflush(stdout);

  while (!g_stop) {
    int timeout = -1;
    if (!m_rx.empty()) {
      // Rounds up to whole milliseconds: 12,345 us left gives 13 ms, so poll does not wake before
      // the request can be stale.
      long long left_us = kStaleRequestMs * 1000LL - MicrosBetween(m_lastRx, Now());
      timeout = left_us <= 0 ? 0 : static_cast<int>((left_us + 999) / 1000);
    }
    pollfd fds[2] = {{m_master, POLLIN, 0}, {g_wake_pipe[0], POLLIN, 0}};
    int rc = poll(fds, 2, timeout);
    if (rc < 0) {
      if (errno == EINTR) continue;
      std::perror("parampoll-sim: poll");
      return 1;
    }
    if (g_stop) break;
    if (rc == 0) {
      // Checked again after the timeout, because the wait is also 0 when the time has already run
      // out.
      if (!m_rx.empty() && MicrosBetween(m_lastRx, Now()) >= kStaleRequestMs * 1000LL) {
        Log("stale", m_rx.data(), m_rx.size());
        m_rx.clear();
      }
      continue;
    }
    // With POLLHUP and POLLERR included, read reports the condition instead of being skipped.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      uint8_t buf[4096];
      ssize_t n = read(m_master, buf, sizeof buf);
      if (n > 0) {
        m_rx.insert(m_rx.end(), buf, buf + n);
        // Set before Extract because Handle times its reply from this moment. A second request
        // from the same read shares this time, so its deadlines may already be past and its bytes
        // go out at once.
        m_lastRx = Now();
        Extract();
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        // With the slave held open this does not happen; do not spin on it if it does.
        std::perror("parampoll-sim: read");
        return 1;
      }
    }
  }
  return 0;
}

// Requests are handled one at a time, and Handle blocks until a reply is sent. Bytes that arrive
// meanwhile wait in the pty until the next read.
void CSimPty::Extract() {
  SimBytes skipped;
  while (!m_rx.empty() && !g_stop) {
    const SimScan scan = ScanRequest(m_rx);
    // A partial request stays in m_rx until more bytes come or it goes stale in Run.
    if (scan.kind == SimScan::kNeedMore) break;
    const auto end = m_rx.begin() + static_cast<long>(scan.nBytes);
    if (scan.kind == SimScan::kSkip) {
      skipped.insert(skipped.end(), m_rx.begin(), end);
      m_rx.erase(m_rx.begin(), end);
      continue;
    }
    // Skipped bytes are logged as one line before the request that follows them, so the log keeps
    // the order of the line.
    if (!skipped.empty()) {
      Log("skip", skipped.data(), skipped.size());
      skipped.clear();
    }
    SimBytes request(m_rx.begin(), end);
    m_rx.erase(m_rx.begin(), end);
    Log("rx", request.data(), request.size());
    Handle(request);
  }
  if (!skipped.empty()) Log("skip", skipped.data(), skipped.size());
}

void CSimPty::Handle(const SimBytes& request) {
  // Only the addressed instrument answers; a number nobody has gets silence.
  SimInstrument* inst = AddressedInstrument(m_options.instruments, request);
  if (inst == nullptr) return;
  timespec received = m_lastRx;
  // The reply is built even when the silent fault applies. Returning early then leaves the counter
  // and the reply count unchanged.
  const SimReply reply = BuildReply(*inst, request);
  const SimFaults& f = inst->faults;
  const std::string tx = "net " + std::to_string(inst->nNet) + " tx";
  if (f.bSilent) return;

  // late:<ms> replaces the turnaround; it is not added to it.
  long start_ms = f.nLateMs >= 0 ? f.nLateMs : m_options.nTurnaroundMs;
  timespec start = AddMicros(received, start_ms * 1000LL);
  SimBytes wire = WireReply(reply.frame, f);
  if (f.nBurst > 0) {
    // All at once, unpaced.
    if (!SleepUntil(start) || !WriteAll(wire.data(), wire.size())) return;
  } else {
    for (size_t k = 0; k < wire.size(); ++k) {
      // Byte k is due at start + (k+1) byte times. With turnaround 2 and 1042 us per byte, byte 0
      // goes at 3.042 ms and byte 1 at 4.084 ms after receipt.
      long long at_us = static_cast<long long>(k + 1) * m_options.nByteUs;
      // The pause delays byte nPauseAfter and every later byte. With pause:3:20, byte 3 goes out
      // 20 ms later than it would otherwise.
      if (f.nPauseAfter >= 0 && k >= static_cast<size_t>(f.nPauseAfter)) {
        at_us += f.nPauseMs * 1000LL;
      }
      if (!SleepUntil(AddMicros(start, at_us)) || !WriteAll(&wire[k], 1)) return;
    }
  }
  Log(tx.c_str(), wire.data(), wire.size());
  // request[5] and request[6] are Z and R. This line is reached only after every byte has been
  // written; a dropped or interrupted reply returned earlier and is not counted.
  if (reply.bCounter) ++inst->table.at({request[5], request[6]}).nCounter;
  ++m_nRepliesSent;
  WriteCount();
}

bool CSimPty::WriteAll(const uint8_t* data, size_t len) {
  while (len > 0) {
    ssize_t n = write(m_master, data, len);
    if (n > 0) {
      data += n;
      len -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      if (g_stop) return false;
      continue;
    }
    if (n < 0 && errno != EAGAIN) {
      std::perror("parampoll-sim: write");
      return false;
    }
    // The slave's input queue is full: nobody reads. Wait a while, then drop the reply.
    pollfd fds[2] = {{m_master, POLLOUT, 0}, {g_wake_pipe[0], POLLIN, 0}};
    int rc = poll(fds, 2, kWriteStallMs);
    if (g_stop) return false;
    if (rc == 0) {
      std::fprintf(stderr, "parampoll-sim: nobody reads the line, %zu bytes dropped\n", len);
      return false;
    }
  }
  return true;
}
