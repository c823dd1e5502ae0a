#include "cli_output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "cp1251.h"
#include "data_types.h"
#include "instrument_port.h"
#include "poll_engine.h"

namespace {

const iconv_t kNoConversion = reinterpret_cast<iconv_t>(static_cast<intptr_t>(-1));

// "00, 01, 04" (the window's frame text) as "00 01 04".
std::string SpacedHex(const std::string& frame_text) {
  std::string hex;
  hex.reserve(frame_text.size());
  for (char c : frame_text) {
    if (c != ',') hex += c;
  }
  return hex;
}

// A CSV field, in quotes when it holds a comma, a quote or a line end (RFC 4180).
std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string field = "\"";
  for (char c : text) {
    if (c == '"') field += '"';
    field += c;
  }
  field += '"';
  return field;
}

// A JSON string literal of a UTF-8 text.
std::string JsonString(std::string_view text) {
  std::string s = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        s += "\\\"";
        break;
      case '\\':
        s += "\\\\";
        break;
      case '\n':
        s += "\\n";
        break;
      case '\r':
        s += "\\r";
        break;
      case '\t':
        s += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
          s += esc;
        } else {
          s += c;
        }
    }
  }
  s += '"';
  return s;
}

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

WallTime WallTimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  WallTime t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec;
  t.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
  t.utc_offset_s = local.tm_gmtoff;
  return t;
}

std::string IsoTime(const WallTime& t) {
  const long offset_min = std::labs(t.utc_offset_s) / 60;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", t.year, t.month,
                t.day, t.hour, t.minute, t.second, t.millisecond, t.utc_offset_s < 0 ? '-' : '+',
                offset_min / 60, offset_min % 60);
  return buf;
}

std::string TextTime(const WallTime& t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.millisecond);
  return buf;
}

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

PollRecord MakePollRecord(const CInstrumentPort& port, int nResult, int nDataType,
                          const WallTime& time, int64_t nElapsedMs) {
  const PollTexts texts = MakePollTexts(port, nResult, nDataType);
  PollRecord r;
  r.time = time;
  r.nElapsedMs = nElapsedMs;
  r.nResult = nResult;
  r.strValue = Utf8FromCp1251(texts.strValue);
  r.strRequest = SpacedHex(texts.strSent);
  r.strReply = SpacedHex(texts.strReceived);
  if (nResult == EXCH_OK)
    r.bNumber = DecodeValueNumber(port.m_rxFrame, port.m_nRxLen, nDataType, r.dNumber);
  return r;
}

std::string NumberText(double v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 9);
  return std::string(buf, res.ptr);
}

std::string CsvHeader() {
  return "time,elapsed_ms,result,value,number,request,reply\r\n";
}

std::string FormatRecord(OutputFormat format, const PollRecord& r) {
  switch (format) {
    case OutputFormat::kCsv:
      return IsoTime(r.time) + "," + std::to_string(r.nElapsedMs) + "," +
             std::to_string(r.nResult) + "," + CsvField(r.strValue) + "," +
             (r.bNumber ? CsvField(NumberText(r.dNumber)) : std::string()) + "," + r.strRequest +
             "," + r.strReply + "\r\n";
    case OutputFormat::kJsonl:
      return "{\"time\":" + JsonString(IsoTime(r.time)) +
             ",\"elapsed_ms\":" + std::to_string(r.nElapsedMs) +
             ",\"result\":" + std::to_string(r.nResult) + ",\"value\":" + JsonString(r.strValue) +
             ",\"number\":" +
             (r.bNumber && std::isfinite(r.dNumber) ? NumberText(r.dNumber) : "null") +
             ",\"request\":" + JsonString(r.strRequest) + ",\"reply\":" + JsonString(r.strReply) +
             "}\n";
    case OutputFormat::kText:
      break;
  }
  return TextTime(r.time) + " " + r.strValue + "\n";
}

CTerminalText::CTerminalText(const char* codeset) {
  const std::string_view cs = codeset != nullptr ? codeset : "";
  for (std::string_view plain : {"", "UTF-8", "UTF8", "ANSI_X3.4-1968", "ASCII", "US-ASCII"}) {
    if (IsCodeset(cs, plain)) return;
  }
  m_cd = iconv_open((std::string(cs) + "//TRANSLIT").c_str(), "UTF-8");
  m_bConvert = m_cd != kNoConversion;
}

CTerminalText::~CTerminalText() {
  if (m_bConvert) iconv_close(m_cd);
}

std::string CTerminalText::FromUtf8(std::string_view utf8) const {
  if (!m_bConvert) return std::string(utf8);
  std::string in(utf8);
  char* src = in.data();
  size_t src_left = in.size();
  std::string out;
  char buf[256];
  iconv(m_cd, nullptr, nullptr, nullptr, nullptr);  // the initial shift state
  while (src_left > 0) {
    char* dst = buf;
    size_t dst_left = sizeof buf;
    const size_t rc = iconv(m_cd, &src, &src_left, &dst, &dst_left);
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
  iconv(m_cd, nullptr, nullptr, &dst, &dst_left);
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

WriteResult CConsole::Out(std::string_view bytes) {
  return WriteAll(STDOUT_FILENO, bytes);
}

void CConsole::Message(std::string_view utf8) {
  WriteAll(STDERR_FILENO, m_terminal.FromUtf8("parampoll-cli: " + std::string(utf8) + "\n"));
}

void CConsole::UsageError(std::string_view reason) {
  Message(reason);
  WriteAll(STDERR_FILENO, m_terminal.FromUtf8(UsageSummary()));
}
