/*
 * Turns one poll's outcome into a PollRecord and writes a record as a text line, a CSV row or a
 * JSON line. MakePollRecord gathers the fields. The CSV and JSON writers both walk kColumns in its
 * fixed order, skip the columns missing from the mask, and ask FieldOf for each field's text and
 * for whether it is quoted or absent, so the two forms agree. Times pass through WallTimeAt to a
 * WallTime, then to IsoTime or TextTime. Numbers go through std::to_chars, so no output depends on
 * the C locale.
 */
#include "poll_record.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "cp1251.h"
#include "data_types.h"
#include "instrument_port.h"
#include "poll_engine.h"

std::string CsvField(std::string_view text) {
  // Only a field holding a comma, quote, CR or LF is quoted, and each quote inside it is doubled:
  // a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string field = "\"";
  for (char c : text) {
    if (c == '"') field += '"';
    field += c;
  }
  field += '"';
  return field;
}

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

namespace {

std::string RoundTripText(double ms) {
  char buf[64];
  // Fixed notation with one decimal, rounded: 12.36 ms gives "12.4".
  const auto res = std::to_chars(buf, buf + sizeof buf, ms, std::chars_format::fixed, 1);
  return std::string(buf, res.ptr);
}

// This order, not the bit order of RecordColumn, decides the order of the CSV header, the CSV rows
// and the JSON keys. Point and unit come right after elapsed_ms, and round_trip_ms comes last.
constexpr struct {
  RecordColumn column;
  const char* name;
} kColumns[] = {
    {COLUMN_TIME, "time"},
    {COLUMN_ELAPSED, "elapsed_ms"},
    {COLUMN_POINT, "point"},
    {COLUMN_UNIT, "unit"},
    {COLUMN_NET, "net"},
    {COLUMN_Z, "z"},
    {COLUMN_R, "r"},
    {COLUMN_RESULT, "result"},
    {COLUMN_STATUS, "status"},
    {COLUMN_VALUE, "value"},
    {COLUMN_NUMBER, "number"},
    {COLUMN_MERGED, "merged"},
    {COLUMN_REQUEST, "request"},
    {COLUMN_REPLY, "reply"},
    {COLUMN_ROUND_TRIP, "round_trip_ms"},
};

// One field of the record. A text is quoted by the form; an absent one is empty in CSV and
// null in JSON.
struct Field {
  std::string text;
  bool bText = false;
  bool bAbsent = false;
};

// bText marks a value that CSV may quote and JSON writes as a string. Numbers are initialised from
// their text alone, so bText stays false and they are written bare.
Field FieldOf(const PollRecord& r, RecordColumn column, bool bJson) {
  switch (column) {
    case COLUMN_TIME:
      return {IsoTime(r.time), true};
    case COLUMN_ELAPSED:
      return {std::to_string(r.nElapsedMs)};
    case COLUMN_NET:
      return {std::to_string(r.nNetNumber)};
    case COLUMN_Z:
      return {std::to_string(r.nZ)};
    case COLUMN_R:
      return {std::to_string(r.nR)};
    case COLUMN_RESULT:
      return {std::to_string(r.nResult)};
    case COLUMN_STATUS:
      return {ResultName(r.nResult), true};
    case COLUMN_VALUE:
      return {r.strValue, true};
    case COLUMN_NUMBER:
      // JSON has no infinity or NaN; CSV writes them as words.
      if (!r.bNumber || (bJson && !std::isfinite(r.dNumber))) return {{}, false, true};
      return {NumberText(r.dNumber)};
    case COLUMN_REQUEST:
      return {r.strRequest, true};
    case COLUMN_REPLY:
      return {r.strReply, true};
    case COLUMN_ROUND_TRIP:
      return {RoundTripText(r.dRoundTripMs)};
    case COLUMN_POINT:
      return {r.strPoint, true};
    case COLUMN_UNIT:
      return {r.strUnit, true};
    case COLUMN_MERGED:
      return {std::to_string(r.nMerged)};
  }
  // Reached only for a value outside the enum; it gives an empty, unquoted field.
  return {};
}

}  // namespace

WallTime WallTimeAt(int64_t t_ms, int utc_offset_s) {
  using namespace std::chrono;
  // The offset is added before the split into date and time, so the fields are local. Flooring to
  // days keeps times before the epoch right: t_ms = -1 at offset 0 gives 1969-12-31 23:59:59.999.
  const sys_time<milliseconds> tp{milliseconds{t_ms + int64_t{utc_offset_s} * 1000}};
  const sys_days day = floor<days>(tp);
  const year_month_day ymd{day};
  const hh_mm_ss<milliseconds> hms{tp - day};
  WallTime t;
  t.nYear = static_cast<int>(ymd.year());
  t.nMonth = static_cast<int>(static_cast<unsigned>(ymd.month()));
  t.nDay = static_cast<int>(static_cast<unsigned>(ymd.day()));
  t.nHour = static_cast<int>(hms.hours().count());
  t.nMinute = static_cast<int>(hms.minutes().count());
  t.nSecond = static_cast<int>(hms.seconds().count());
  t.nMillisecond = static_cast<int>(hms.subseconds().count());
  t.nUtcOffsetS = utc_offset_s;
  return t;
}

std::string IsoTime(const WallTime& t) {
  // The sign is taken apart from the magnitude: -12600 s is 210 min, which prints as "-03:30".
  // Seconds beyond whole minutes are dropped.
  const long offset_min = std::labs(t.nUtcOffsetS) / 60;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", t.nYear,
                t.nMonth, t.nDay, t.nHour, t.nMinute, t.nSecond, t.nMillisecond,
                t.nUtcOffsetS < 0 ? '-' : '+', offset_min / 60, offset_min % 60);
  return buf;
}

std::string TextTime(const WallTime& t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.nYear, t.nMonth, t.nDay,
                t.nHour, t.nMinute, t.nSecond, t.nMillisecond);
  return buf;
}

PollRecord MakePollRecord(const PollOutcome& poll, const WallTime& time, int64_t elapsed_ms) {
  const ExchangeFrames& port = poll.exchange;
  const PollTexts texts = MakePollTexts(port, poll.nResult, poll.nDataType, " ");
  PollRecord r;
  r.time = time;
  r.nElapsedMs = elapsed_ms;
  r.nNetNumber = poll.nNetNumber;
  r.nZ = poll.nZ;
  r.nR = poll.nR;
  r.nResult = poll.nResult;
  // Only the value text is converted from Windows-1251 to UTF-8 here.
  r.strValue = Utf8FromCp1251(texts.strValue);
  r.strRequest = texts.strSent;
  r.strReply = texts.strReceived;
  // A number is decoded only from the reply frame of a successful exchange; otherwise bNumber
  // stays false.
  if (poll.nResult == EXCH_OK)
    r.bNumber = DecodeValueNumber(port.m_rxFrame, port.m_nRxLen, poll.nDataType, r.dNumber);
  r.dRoundTripMs = poll.dRoundTripMs;
  r.strPoint =
      poll.strPoint.empty() ? AddressPointName(poll.nNetNumber, poll.nZ, poll.nR) : poll.strPoint;
  r.strUnit = poll.strUnit;
  r.strLine = poll.strLine;
  r.nMerged = poll.nMerged;
  return r;
}

std::string AddressPointName(int net, int z, int r) {
  char buf[48];
  // Z and R are cut to their low byte, so net 3, z 300, r 1 gives "net3.z2C.r01".
  std::snprintf(buf, sizeof buf, "net%d.z%02X.r%02X", net, static_cast<unsigned>(z) & 0xFF,
                static_cast<unsigned>(r) & 0xFF);
  return buf;
}

std::string ResultName(int result) {
  switch (result) {
    case EXCH_OK:
      return "ok";
    case EXCH_NO_REPLY:
      return "no reply";
    case EXCH_BAD_FRAME:
      return "bad frame";
    case EXCH_PORT_ERROR:
      return "port error";
    default:
      // Every other code, the instrument's own errors among them, is named by its number.
      return "error " + std::to_string(result);
  }
}

std::string NumberText(double v) {
  char buf[64];
  // "General" format with 9 significant digits drops trailing zeros, so 0.1 gives "0.1" and 1e10
  // gives "1e+10".
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 9);
  return std::string(buf, res.ptr);
}

std::string RecordCsvHeader(unsigned columns) {
  std::string header;
  for (const auto& c : kColumns) {
    if (!(columns & c.column)) continue;
    if (!header.empty()) header += ',';
    header += c.name;
  }
  // An empty mask gives a bare "\r\n".
  return header + "\r\n";
}

std::string RecordCsvRow(const PollRecord& r, unsigned columns) {
  std::string row;
  bool first = true;
  for (const auto& c : kColumns) {
    if (!(columns & c.column)) continue;
    // A comma goes before every field but the first, so empty fields keep their place.
    if (!first) row += ',';
    first = false;
    const Field f = FieldOf(r, c.column, false);
    row += f.bText ? CsvField(f.text) : f.text;
  }
  return row + "\r\n";
}

std::string RecordJsonLine(const PollRecord& r, unsigned columns) {
  std::string line = "{";
  for (const auto& c : kColumns) {
    if (!(columns & c.column)) continue;
    if (line.size() > 1) line += ',';
    line += '"';
    line += c.name;
    line += "\":";
    const Field f = FieldOf(r, c.column, true);
    // The order of checks matters: absent becomes null, then text becomes a JSON string, and
    // anything else is written as bare number text.
    line += f.bAbsent ? "null" : f.bText ? JsonString(f.text) : f.text;
  }
  return line + "}\n";
}

std::string RecordTextLine(const PollRecord& r, bool bNamed) {
  if (!bNamed) return TextTime(r.time) + " " + r.strValue + "\n";
  std::string line = TextTime(r.time) + " " + r.strPoint + " " + r.strValue;
  // The unit is added only after a decoded number, so an error text never carries a unit.
  if (r.bNumber && !r.strUnit.empty()) line += " " + r.strUnit;
  return line + "\n";
}
