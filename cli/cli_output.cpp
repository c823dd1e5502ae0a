#include "cli_output.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cp1251.h"
#include "data_types.h"
#include "instrument_port.h"
#include "poll_engine.h"

namespace {

constexpr int kStdout = 1;
constexpr int kStderr = 2;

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

}  // namespace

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

PollRecord MakePollRecord(const ExchangeFrames& port, int nResult, int nDataType,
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

WriteResult CConsole::Out(std::string_view bytes) {
  return WriteAll(kStdout, bytes);
}

void CConsole::Message(std::string_view utf8) {
  WriteAll(kStderr, m_terminal.FromUtf8("parampoll-cli: " + std::string(utf8) + "\n"));
}

void CConsole::UsageError(std::string_view reason) {
  Message(reason);
  WriteAll(kStderr, m_terminal.FromUtf8(UsageSummary()));
}
