// The headless poller on POSIX: signals, ppoll(), iconv, clock_gettime().
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "cli_output.h"
#include "cli_platform.h"
#include "clock.h"
#include "serial_line.h"

namespace {

const iconv_t kNoConversion = reinterpret_cast<iconv_t>(static_cast<intptr_t>(-1));

// What the signal handler reaches: the stop flag, the stop requests counted, the loop's
// wake-up pipe and the line.
volatile sig_atomic_t g_stopSignal = 0;
// Read by the broker's thread too (StopRequests), so an atomic; lock-free, so a signal handler
// may change it.
std::atomic<int> g_stopCount{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop count is changed in a handler");
int g_wakeFd = -1;
ISerialLine* g_line = nullptr;

extern "C" void OnStopSignal(int) {
  const int saved_errno = errno;
  g_stopSignal = 1;
  if (g_stopCount.load() < 1000) g_stopCount.fetch_add(1);
  if (g_wakeFd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_wakeFd, &byte, 1);
  }
  // An exchange under way stops waiting for its reply.
  if (g_line != nullptr) g_line->Interrupt();
  errno = saved_errno;
}

// After the run: the process is ending (the sinks hand over what is pending, the spool is
// written); a stop request only counts, so a second one does not cut that end short.
extern "C" void OnLateStopSignal(int) {
  if (g_stopCount.load() < 1000) g_stopCount.fetch_add(1);
}

constexpr int kStop[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kSignals = sizeof kStop / sizeof kStop[0];

bool IsCodeset(std::string_view codeset, std::string_view name) {
  if (codeset.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = codeset[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != name[i]) return false;
  }
  return true;
}

}  // namespace

// SIGINT, SIGTERM and SIGHUP stop the run; SIGPIPE is ignored, a write to a reader that has
// gone fails with EPIPE instead. At the end of the run SIGPIPE is as it was, and the stop
// signals stay caught, only counted (StopRequests): the end of the process is not cut short.
struct CStopSignals::Impl {
  int pipe[2] = {-1, -1};
  struct sigaction savedPipe {};
};

CStopSignals::CStopSignals(ISerialLine* line) : m_impl(std::make_unique<Impl>()) {
  int* fds = m_impl->pipe;
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) fds[0] = fds[1] = -1;
  g_stopSignal = 0;
  g_stopCount.store(0);
  g_wakeFd = fds[1];
  g_line = line;
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // file writes go on; ppoll() still wakes up
  for (size_t i = 0; i < kSignals; ++i) ::sigaction(kStop[i], &sa, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &m_impl->savedPipe);
}

CStopSignals::~CStopSignals() {
  struct sigaction late {};
  late.sa_handler = OnLateStopSignal;
  sigemptyset(&late.sa_mask);
  late.sa_flags = SA_RESTART;
  for (size_t i = 0; i < kSignals; ++i) ::sigaction(kStop[i], &late, nullptr);
  ::sigaction(SIGPIPE, &m_impl->savedPipe, nullptr);
  g_line = nullptr;
  g_wakeFd = -1;
  for (int fd : m_impl->pipe) {
    if (fd >= 0) ::close(fd);
  }
}

bool CStopSignals::Requested() const {
  return g_stopSignal != 0;
}

int StopRequests() {
  return g_stopCount.load();
}

void CStopSignals::WaitUntil(int64_t due_ns) const {
  const int64_t left = due_ns - MonotonicNs();
  if (left <= 0) return;
  const timespec timeout{static_cast<time_t>(left / 1000000000),
                         static_cast<long>(left % 1000000000)};
  const int fd = m_impl->pipe[0];
  pollfd pfd{fd, POLLIN, 0};
  ::ppoll(&pfd, fd >= 0 ? 1 : 0, &timeout, nullptr);
  char drain[16];
  while (fd >= 0 && ::read(fd, drain, sizeof drain) > 0) {
  }
}

void CStopSignals::Wake() const {
  if (m_impl->pipe[1] < 0) return;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(m_impl->pipe[1], &byte, 1);
}

std::string PrepareTerminalCodeset() {
  std::setlocale(LC_ALL, "");
  return nl_langinfo(CODESET);
}

// The locale is the process's own: the terminal keeps its settings.
CConsoleCodePages::CConsoleCodePages() = default;
CConsoleCodePages::~CConsoleCodePages() = default;

CTerminalText::CTerminalText(const char* codeset) {
  const std::string_view cs = codeset != nullptr ? codeset : "";
  for (std::string_view plain : {"", "UTF-8", "UTF8", "ANSI_X3.4-1968", "ASCII", "US-ASCII"}) {
    if (IsCodeset(cs, plain)) return;
  }
  const iconv_t cd = iconv_open((std::string(cs) + "//TRANSLIT").c_str(), "UTF-8");
  m_bConvert = cd != kNoConversion;
  if (m_bConvert) m_cd = cd;
}

CTerminalText::~CTerminalText() {
  if (m_bConvert) iconv_close(static_cast<iconv_t>(m_cd));
}

std::string CTerminalText::FromUtf8(std::string_view utf8) const {
  if (!m_bConvert) return std::string(utf8);
  const std::lock_guard<std::mutex> lock(m_mutex);
  std::string in(utf8);
  char* src = in.data();
  size_t src_left = in.size();
  std::string out;
  char buf[256];
  iconv(static_cast<iconv_t>(m_cd), nullptr, nullptr, nullptr, nullptr);  // the initial shift state
  while (src_left > 0) {
    char* dst = buf;
    size_t dst_left = sizeof buf;
    const size_t rc = iconv(static_cast<iconv_t>(m_cd), &src, &src_left, &dst, &dst_left);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
      // A byte that is no UTF-8, or a sequence cut short: '?' for it, and on.
      out += '?';
      ++src;
      --src_left;
    }
  }
  char* dst = buf;  // back to the initial state, for codesets that shift
  size_t dst_left = sizeof buf;
  iconv(static_cast<iconv_t>(m_cd), nullptr, nullptr, &dst, &dst_left);
  out.append(buf, static_cast<size_t>(dst - buf));
  return out;
}

WriteResult WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n >= 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {  // a descriptor left non-blocking by whoever gave it
      pollfd pfd{fd, POLLOUT, 0};
      ::poll(&pfd, 1, -1);
      continue;
    }
    return errno == EPIPE ? WriteResult::kClosed : WriteResult::kFailed;
  }
  return WriteResult::kOk;
}

bool StderrIsTerminal() {
  return isatty(STDERR_FILENO) == 1;
}
