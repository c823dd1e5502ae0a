// What one poll gave, ready to deliver to a reader outside the tool, and the forms it is
// written in: a text line, CSV and JSON. The headless poller writes every poll this way and
// the poll monitor exports its trend this way, so both write the same columns the same way.
//
// Texts of a record are UTF-8 (the engine's Windows-1251 texts converted); the forms are
// independent of the C locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "clock.h"
#include "poll_outcome.h"

// The local time of `t_ms` (ms since the epoch, UTC) in a zone `utc_offset_s` east of UTC.
WallTime WallTimeAt(int64_t t_ms, int utc_offset_s);
// ISO 8601 with milliseconds and the offset: "2026-12-17T12:00:00.123+03:00".
std::string IsoTime(const WallTime& t);
// "2026-12-17 12:00:00.123".
std::string TextTime(const WallTime& t);

// One poll.
struct PollRecord {
  WallTime time;
  int64_t nElapsedMs = 0;              // since the first record of the run
  int nNetNumber = 0, nZ = 0, nR = 0;  // what the poll asked for
  int nResult = 0;                     // the exchange's result code; ResultName names it
  std::string strValue;                // the value field's text as the window shows it
  bool bNumber = false;                // dNumber holds the reply's number
  double dNumber = 0;
  std::string strRequest;   // "00 01 04 00 10 00 00 15"
  std::string strReply;     // "" without a reply
  double dRoundTripMs = 0;  // the exchange's wall time, open to close
  std::string strPoint;     // the point's name: a plan's, or AddressPointName of the address
  std::string strUnit;      // the point's unit; empty without one
  std::string strLine;      // the line it was polled on: a plan's line name, else "COM<n>"
  int nMerged = 0;          // the point's ticks merged into this poll while its line was busy
};

// The name of a point given by its address alone: "net5.z1F.r00" (Z and R in hex, as two
// digits). It holds no character that a path or a topic level would take specially.
std::string AddressPointName(int net, int z, int r);

// The whole record of a poll: the window's texts of its exchange (MakePollTexts) with the
// frames' bytes separated by blanks, the number of a valid numeric reply, the point as the
// outcome names it (by its address, AddressPointName, when it has no name), the round trip
// and the merged ticks.
PollRecord MakePollRecord(const PollOutcome& poll, const WallTime& time, int64_t elapsed_ms);

// Short words for a result code: "ok", "no reply", "bad frame", "port error", "error 31".
std::string ResultName(int result);
// "3.14159274": the shortest of %.9g, whatever the locale; "inf", "-inf", "nan" as such.
std::string NumberText(double v);

// The columns of a record, named as in a CSV header and as JSON keys, in the order both
// write them. A delivery writes the columns it has.
enum RecordColumn : unsigned {
  COLUMN_TIME = 1u << 0,         // time: IsoTime
  COLUMN_ELAPSED = 1u << 1,      // elapsed_ms
  COLUMN_NET = 1u << 2,          // net: the network number, decimal
  COLUMN_Z = 1u << 3,            // z: decimal
  COLUMN_R = 1u << 4,            // r: decimal
  COLUMN_RESULT = 1u << 5,       // result: the code
  COLUMN_STATUS = 1u << 6,       // status: ResultName of the code
  COLUMN_VALUE = 1u << 7,        // value: the value text
  COLUMN_NUMBER = 1u << 8,       // number: NumberText; empty in CSV, null in JSON without one
  COLUMN_REQUEST = 1u << 9,      // request: the request's bytes in hex
  COLUMN_REPLY = 1u << 10,       // reply: the reply's bytes in hex, "" without a reply
  COLUMN_ROUND_TRIP = 1u << 11,  // round_trip_ms: to 0.1 ms
  COLUMN_POINT = 1u << 12,       // point: the point's name
  COLUMN_UNIT = 1u << 13,        // unit: the point's unit, "" without one
  COLUMN_MERGED = 1u << 14,      // merged: ticks merged into the poll
};

// The headless poller's columns: time, elapsed_ms, point, unit, result, value, number,
// request, reply.
inline constexpr unsigned COLUMNS_POLLER = COLUMN_TIME | COLUMN_ELAPSED | COLUMN_POINT |
                                           COLUMN_UNIT | COLUMN_RESULT | COLUMN_VALUE |
                                           COLUMN_NUMBER | COLUMN_REQUEST | COLUMN_REPLY;
// A plan's run adds how many ticks each poll merged (after number) and the exchange's round
// trip (at the end), for the line's health.
inline constexpr unsigned COLUMNS_PLAN = COLUMNS_POLLER | COLUMN_MERGED | COLUMN_ROUND_TRIP;

// The CSV header row of `columns`, CR LF at its end (RFC 4180).
std::string RecordCsvHeader(unsigned columns);
// The record's CSV row of `columns`; a field holding a comma, a quote or a line end is
// quoted. CR LF at its end.
std::string RecordCsvRow(const PollRecord& r, unsigned columns);
// The record as one JSON object of `columns` on one line, "\n" at its end. A number that is
// not finite is null.
std::string RecordJsonLine(const PollRecord& r, unsigned columns);
// "2026-12-17 12:00:00.123 3.1415927\n": the local time and the value text; with `bNamed`
// the point's name before the value and its unit after a value with a number:
// "2026-12-17 12:00:00.123 flow 3.1415927 м3/ч\n".
std::string RecordTextLine(const PollRecord& r, bool bNamed = false);

// A CSV field, in quotes when it holds a comma, a quote or a line end (RFC 4180).
std::string CsvField(std::string_view text);
// A JSON string literal of a UTF-8 text: quotes, backslashes and control characters escaped.
std::string JsonString(std::string_view text);
