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

}  // namespace

int MakeTimeStamp(IClock& clock, char (&szTimeStamp)[256]) {
  const LocalTime now = clock.Now();
  const int hundredths = now.millisecond / 10;
  std::snprintf(szTimeStamp, sizeof szTimeStamp, "%02d:%02d:%02d.%02d\t", now.hour, now.minute,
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
    if (!FileOpensForReading(candidate)) {
      std::snprintf(szLogFile, sizeof szLogFile, "%s", candidate);
      return;
    }
  }
}

std::string MakeHeaderLine(int nPort, int nNetNumber, int nZ, int nR) {
  static const std::string netNumber = Cp1251FromUtf8(", сетевой номер ");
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
  return info != nullptr && info->bLogComma ? PointsToCommas(valueText) : std::string(valueText);
}

std::string MakeShownRecordLine(std::string_view timeStamp, int nElapsed,
                                std::string_view valueText, int nDataType) {
  return MakeRecordLine(timeStamp, nElapsed, LogValueText(valueText, nDataType));
}

std::string MakeQuietValueText(int nResult, const uint8_t* frame, int nRxLen, int nDataType) {
  if (nResult == EXCH_OK) {
    const DataTypeInfo* info = FindDataType(nDataType);
    if (info == nullptr) return {};
    return LogValueText(info->decodeText(frame, nRxLen), nDataType);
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
