/*
 * Formats and names the measurement log. Day file names are found by probing which names open.
 * Time stamps and elapsed times are kept in centiseconds since midnight. Header and record lines
 * end in CRLF, and value texts are made for shown and quiet polls. ContinueLogFile reads the day's
 * latest log back, so writing can go on under the same header and base time. CQuietBuffer gathers
 * quiet records and writes them in one append, keeping them when the append fails.
 */
#include "measurement_log.h"

#include <cstdio>

#include "cp1251.h"
#include "data_types.h"
#include "instrument_port.h"
#include "platform.h"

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

// The day's log names: szNext the first of "p" YYMMDD ".1" to ".999" that does not open for
// reading, else "._"; szLatest the one before it ("._" itself when it opens), "" for none.
void DayLogNames(IClock& clock, char (&szNext)[64], char (&szLatest)[64]) {
  const WallTime now = clock.Now();
  char prefix[32];
  // Year 2011, month 3, day 7 gives the prefix "p110307.".
  std::snprintf(prefix, sizeof prefix, "p%02d%02d%02d.", now.nYear % 100, now.nMonth, now.nDay);
  szLatest[0] = '\0';
  // Names are probed in order and the search stops at the first gap: with ".2" missing, ".2" is
  // next even when ".3" exists.
  for (int n = 1; n <= 999; ++n) {
    std::snprintf(szNext, sizeof szNext, "%s%d", prefix, n);
    if (!FileOpensForReading(szNext)) return;
    std::snprintf(szLatest, sizeof szLatest, "%s", szNext);
  }
  std::snprintf(szNext, sizeof szNext, "%s_", prefix);
  if (FileOpensForReading(szNext)) std::snprintf(szLatest, sizeof szLatest, "%s", szNext);
}

bool Digits(std::string_view text, size_t pos, size_t count, int& value) {
  value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// A record line "HH:MM:SS.cc<tab><elapsed><tab><value>" without its CRLF: its time of day in
// centiseconds.
bool RecordLineTime(std::string_view line, int& t) {
  int h = 0, m = 0, s = 0, cs = 0;
  // A record needs the fixed 12-character time prefix plus at least one elapsed digit and a tab,
  // hence 14 bytes at least. The centiseconds are only checked to be two digits.
  if (line.size() < 14 || !Digits(line, 0, 2, h) || line[2] != ':' || !Digits(line, 3, 2, m) ||
      line[5] != ':' || !Digits(line, 6, 2, s) || line[8] != '.' || !Digits(line, 9, 2, cs) ||
      line[11] != '\t' || h > 23 || m > 59 || s > 59)
    return false;
  size_t pos = 12;
  while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') ++pos;
  // The elapsed field must be one or more digits ended by a tab; the value after it may be empty.
  if (pos == 12 || pos >= line.size() || line[pos] != '\t') return false;
  if (line.find_first_of("\r\n") != std::string_view::npos) return false;
  // 01:02:03.45 gives 360000 + 12000 + 300 + 45 = 372345.
  t = h * 360000 + m * 6000 + s * 100 + cs;
  return true;
}

}  // namespace

int MakeTimeStamp(IClock& clock, char (&szTimeStamp)[256]) {
  const WallTime now = clock.Now();
  // Milliseconds are truncated, so 999 ms gives 99 hundredths.
  const int hundredths = now.nMillisecond / 10;
  std::snprintf(szTimeStamp, sizeof szTimeStamp, "%02d:%02d:%02d.%02d\t", now.nHour, now.nMinute,
                now.nSecond, hundredths);
  return now.nHour * 360000 + now.nMinute * 6000 + now.nSecond * 100 + hundredths;
}

int ElapsedTime(int& nBaseTime, int t) {
  // A negative base means no record yet: the first time becomes the base and its elapsed time is
  // 0.
  if (nBaseTime < 0) {
    nBaseTime = t;
    return 0;
  }
  int elapsed = t - nBaseTime;
  // Adding a day keeps a log that runs past midnight counting up instead of going negative.
  if (elapsed < 0) elapsed += CENTISECONDS_PER_DAY;
  return elapsed;
}

void ChooseLogFileName(IClock& clock, char (&szLogFile)[64]) {
  char latest[64];
  DayLogNames(clock, szLogFile, latest);
}

bool LatestLogFileName(IClock& clock, char (&szLogFile)[64]) {
  char next[64];
  DayLogNames(clock, next, szLogFile);
  return szLogFile[0] != '\0';
}

bool LogEndsUnderHeader(std::string_view bytes, std::string_view header, int& nBaseTime) {
  if (bytes.size() < 2 || !bytes.ends_with("\r\n")) return false;
  int base = -1;
  // Line by line from the end: `end` is where the line's CRLF starts.
  size_t end = bytes.size() - 2;
  for (;;) {
    const size_t crlf = end == 0 ? std::string_view::npos : bytes.rfind("\r\n", end - 1);
    const size_t start = crlf == std::string_view::npos ? 0 : crlf + 2;
    const std::string_view line = bytes.substr(start, end - start);
    int t = 0;
    if (!RecordLineTime(line, t)) {
      // The header must match byte for byte without its CRLF; any other line that is not a record
      // rejects the file.
      if (!header.ends_with("\r\n") || line != header.substr(0, header.size() - 2)) return false;
      nBaseTime = base;
      return true;
    }
    base = t;
    // Reaching the file's first line while still among records rejects it.
    if (start == 0) return false;  // records with no header above them
    end = crlf;
  }
}

bool ContinueLogFile(IClock& clock, std::string_view header, char (&szLogFile)[64],
                     int& nBaseTime) {
  char latest[64];
  // szLogFile gets the next fresh name first, so on every false return the caller holds a new file
  // to start.
  DayLogNames(clock, szLogFile, latest);
  if (latest[0] == '\0') return false;
  // One byte past the limit tells a log too long to read whole.
  std::string bytes;
  if (!ReadLockedFile(latest, MAX_CONTINUED_LOG_SIZE + 1, bytes) ||
      bytes.size() > MAX_CONTINUED_LOG_SIZE || !LogEndsUnderHeader(bytes, header, nBaseTime))
    return false;
  // Only now does szLogFile switch to the latest log, to be appended to.
  std::snprintf(szLogFile, sizeof szLogFile, "%s", latest);
  return true;
}

std::string MakeHeaderLine(int nPort, int nNetNumber, int nZ, int nR) {
  static const std::string netNumber = Cp1251FromUtf8(", сетевой номер ");
  // Port 1, network 5, Z 0x1A, R 3 give "COM1, сетевой номер 5, Z=1Ah, R=3h" and CRLF: the hex is
  // uppercase with no padding.
  std::string line = "COM" + std::to_string(nPort) + netNumber + std::to_string(nNetNumber);
  line += ", Z=" + Hex(static_cast<unsigned>(nZ)) + "h, R=" + Hex(static_cast<unsigned>(nR));
  line += "h\r\n";
  return line;
}

std::string MakeRecordLine(std::string_view timeStamp, int nElapsed, std::string_view logValue) {
  std::string line;
  line.reserve(timeStamp.size() + logValue.size() + 16);
  line += timeStamp;
  line += std::to_string(nElapsed);
  line += '\t';
  line += logValue;
  line += "\r\n";
  return line;
}

std::string LogValueText(std::string_view valueText, int nDataType) {
  const DataTypeInfo* info = FindDataType(nDataType);
  // An unknown data type leaves the text as it is.
  return info != nullptr && info->bLogComma ? PointsToCommas(valueText) : std::string(valueText);
}

std::string MakeShownRecordLine(std::string_view timeStamp, int nElapsed,
                                std::string_view valueText, int nDataType) {
  return MakeRecordLine(timeStamp, nElapsed, LogValueText(valueText, nDataType));
}

std::string MakeQuietValueText(int nResult, const uint8_t* frame, int nRxLen, int nDataType) {
  if (nResult == EXCH_OK) {
    const DataTypeInfo* info = FindDataType(nDataType);
    // An EXCH_OK result with an unknown data type gives an empty value.
    if (info == nullptr) return {};
    return LogValueText(info->decodeText(frame, nRxLen), nDataType);
  }
  static const std::string noReply = Cp1251FromUtf8(" нет связи");
  static const std::string badFrame = Cp1251FromUtf8(" ошибка пакета");
  static const std::string portError = Cp1251FromUtf8(" ошибка COM порта");
  // A result code without its own case below gets only "Error <code>h".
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
  return MakeRecordLine(timeStamp, nElapsed, MakeQuietValueText(nResult, frame, nRxLen, nDataType));
}

std::string MakeLogTitle(const char* szLogFile) {
  static const std::string suffix = Cp1251FromUtf8(" - опрос параметра");
  return std::string(szLogFile) + suffix;
}

bool AppendToLog(const char* szFile, std::string_view bytes, std::string& cause) {
  return AppendLockedFile(szFile, bytes, cause);
}

CQuietBuffer::CQuietBuffer() {
  m_text.reserve(kQuietReserve);
}

void CQuietBuffer::Append(std::string_view line) {
  m_text += line;
}

void CQuietBuffer::Clear() {
  // The buffer is shrunk only after it grew past four times its reserve while flushes failed.
  // Otherwise clear keeps the capacity for the next period.
  if (m_text.capacity() > kQuietKeepCapacity) {
    std::string fresh;
    fresh.reserve(kQuietReserve);
    m_text.swap(fresh);
  } else {
    m_text.clear();
  }
}

bool CQuietBuffer::Flush(const char* szFile, std::string& cause) {
  // On failure the text stays, so the next flush writes these lines together with the later ones.
  if (!AppendToLog(szFile, m_text, cause)) return false;
  Clear();
  return true;
}
