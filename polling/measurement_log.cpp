#include "measurement_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cp1251.h"
#include "instrument_port.h"
#include "locked_file.h"
#include "value_text.h"

char g_szTimeStamp[256];
CQuietBuffer g_szQuietBuffer;

namespace {

// Room reserved for the quiet buffer: some 50 lines of one flush period fit many times over.
constexpr size_t kQuietReserve = 16384;
// A buffer that grew beyond this while flushes failed gives its memory back once written.
constexpr size_t kQuietKeepCapacity = 4 * kQuietReserve;

std::string Hex(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", v);
  return buf;
}

std::string PointsToCommas(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '.') c = ',';
  }
  return out;
}

std::string RecordLine(std::string_view timeStamp, int nElapsed, std::string_view value) {
  std::string line;
  line.reserve(timeStamp.size() + value.size() + 16);
  line += timeStamp;
  line += std::to_string(nElapsed);
  line += '\t';
  line += value;
  line += "\r\n";
  return line;
}

}  // namespace

int MakeTimeStamp(IClock& clock) {
  const LocalTime now = clock.Now();
  const int hundredths = now.millisecond / 10;
  std::snprintf(g_szTimeStamp, sizeof g_szTimeStamp, "%02d:%02d:%02d.%02d\t", now.hour, now.minute,
                now.second, hundredths);
  return now.hour * 360000 + now.minute * 6000 + now.second * 100 + hundredths;
}

int ElapsedTime(int& nBaseTime, int t) {
  if (nBaseTime < 0) {
    nBaseTime = t;
    return 0;
  }
  int elapsed = t - nBaseTime;
  if (elapsed < 0) elapsed += CENTISECONDS_PER_DAY;
  return elapsed;
}

void ChooseLogFileName(IClock& clock, char (&szLogFile)[64]) {
  const LocalTime now = clock.Now();
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "p%02d%02d%02d.", now.year % 100, now.month, now.day);
  std::snprintf(szLogFile, sizeof szLogFile, "%s_", prefix);
  for (int n = 1; n <= 999; ++n) {
    char candidate[64];
    std::snprintf(candidate, sizeof candidate, "%s%d", prefix, n);
    // Non-blocking so that a FIFO of that name cannot stall the start-up.
    const int fd = ::open(candidate, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      std::snprintf(szLogFile, sizeof szLogFile, "%s", candidate);
      return;
    }
    ::close(fd);
  }
}

std::string MakeHeaderLine(int nPort, int nNetNumber, int nZ, int nR) {
  static const std::string netNumber = Cp1251FromUtf8(", сетевой номер ");
  std::string line = "COM" + std::to_string(nPort) + netNumber + std::to_string(nNetNumber);
  line += ", Z=" + Hex(static_cast<unsigned>(nZ)) + "h, R=" + Hex(static_cast<unsigned>(nR));
  line += "h\r\n";
  return line;
}

std::string MakeShownRecordLine(std::string_view timeStamp, int nElapsed,
                                std::string_view valueText) {
  return RecordLine(timeStamp, nElapsed, PointsToCommas(valueText));
}

std::string MakeQuietValueText(int nResult, const uint8_t* frame, int nRxLen, int nDataType) {
  if (nResult == EXCH_OK) {
    std::string text = DecodeValueText(frame, nRxLen, nDataType);
    return nDataType == DATA_ASCII ? text : PointsToCommas(text);
  }
  static const std::string noReply = Cp1251FromUtf8(" нет связи");
  static const std::string badFrame = Cp1251FromUtf8(" ошибка пакета");
  static const std::string portError = Cp1251FromUtf8(" ошибка COM порта");
  std::string text = "Error " + Hex(static_cast<unsigned>(nResult)) + "h";
  switch (nResult) {
    case EXCH_NO_REPLY:
      text += noReply;
      break;
    case EXCH_BAD_FRAME:
      text += badFrame;
      break;
    case EXCH_PORT_ERROR:
      text += portError;
      break;
    default:
      break;
  }
  return text;
}

std::string MakeQuietRecordLine(std::string_view timeStamp, int nElapsed, int nResult,
                                const uint8_t* frame, int nRxLen, int nDataType) {
  return RecordLine(timeStamp, nElapsed, MakeQuietValueText(nResult, frame, nRxLen, nDataType));
}

std::string MakeLogTitle(const char* szLogFile) {
  static const std::string suffix = Cp1251FromUtf8(" - опрос параметра");
  return std::string(szLogFile) + suffix;
}

bool AppendToLog(const char* szFile, std::string_view bytes, std::string& cause) {
  const int fd = OpenLocked(szFile, O_WRONLY | O_APPEND | O_CREAT);
  if (fd < 0) {
    cause = FileErrorCause(errno);
    return false;
  }
  auto fail = [&](int err) {
    cause = FileErrorCause(err);
    ::close(fd);
    return false;
  };
  struct stat before {};
  if (::fstat(fd, &before) != 0) return fail(errno);

  // Takes back what a failed write left, as long as nobody else appended meanwhile, so that
  // the lines written again by a later flush appear once and whole.
  size_t written = 0;
  auto rollBack = [&](int err) {
    struct stat after {};
    if (written > 0 && ::fstat(fd, &after) == 0 &&
        after.st_size == before.st_size + static_cast<off_t>(written)) {
      if (::ftruncate(fd, before.st_size) == 0) ::fsync(fd);
    }
    return fail(err);
  };

  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return rollBack(errno);
    }
    if (n == 0) return rollBack(EIO);
    written += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return rollBack(errno);
  if (::close(fd) != 0 && errno != EINTR) {  // after EINTR Linux has closed it all the same
    cause = FileErrorCause(errno);
    return false;
  }
  return true;
}

CQuietBuffer::CQuietBuffer() {
  m_text.reserve(kQuietReserve);
}

void CQuietBuffer::Append(std::string_view line) {
  m_text += line;
}

void CQuietBuffer::Clear() {
  if (m_text.capacity() > kQuietKeepCapacity) {
    std::string fresh;
    fresh.reserve(kQuietReserve);
    m_text.swap(fresh);
  } else {
    m_text.clear();
  }
}

bool CQuietBuffer::Flush(const char* szFile, std::string& cause) {
  if (!AppendToLog(szFile, m_text, cause)) return false;
  Clear();
  return true;
}
