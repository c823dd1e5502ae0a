// The poll record: its times, what an exchange makes of it, and its columns in CSV and JSON.
// The headless poller's own formats of it are checked byte for byte in tests/cli.
#include "poll_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "cp1251.h"
#include "data_type.h"
#include "instrument_port.h"
#include "scripted_line.h"

// IsoTime prints the offset and TextTime leaves it out. -12600 s prints as -03:30 and 5 * 3600 +
// 45 * 60 = 20700 s as +05:45. Milliseconds are padded to three digits, so 45 prints as ".045".
TEST(PollRecord, TimesCarryMillisecondsAndTheOffsetFromUtc) {
  struct Case {
    WallTime t;
    const char* iso;
    const char* text;
  };
  const Case cases[] = {
      {{2026, 12, 17, 12, 0, 0, 123, 3 * 3600},
       "2026-12-17T12:00:00.123+03:00",
       "2026-12-17 12:00:00.123"},
      {{2009, 1, 5, 0, 0, 0, 0, 0}, "2009-01-05T00:00:00.000+00:00", "2009-01-05 00:00:00.000"},
      {{2011, 3, 14, 23, 59, 59, 999, -(3 * 3600 + 1800)},
       "2011-03-14T23:59:59.999-03:30",
       "2011-03-14 23:59:59.999"},
      {{2030, 7, 1, 9, 5, 7, 45, 5 * 3600 + 45 * 60},
       "2030-07-01T09:05:07.045+05:45",
       "2030-07-01 09:05:07.045"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsoTime(c.t), c.iso);
    EXPECT_EQ(TextTime(c.t), c.text);
  }
}

// Records of real exchanges over a scripted line: the window's value texts, the number of a
// valid numeric reply only, and both frames as hex bytes.
TEST(PollRecord, RecordsOfExchanges) {
  // Each case scripts the line's answer, runs one real exchange and builds the record from the
  // outcome. Only a valid numeric reply gets bNumber: the ASCII reply and the float reply that is
  // too short both still return EXCH_OK, but they carry text only.
  struct Case {
    const char* name;
    void (*script)(ScriptedLine&);
    int z, type;
    int result;
    const char* value;  // UTF-8
    bool number;
    double n;
    const char* request;
    const char* reply;
  };
  const Case cases[] = {
      {"float", [](ScriptedLine& l) { l.Reply(FloatReply(1, 1, 0, 3.1415927f)); }, 1, DATA_FLOAT,
       EXCH_OK, "3.1415927", true, static_cast<double>(3.1415927f), "00 01 04 00 10 01 00 16",
       "00 01 08 00 10 01 00 DB 0F 49 40 8D"},
      {"kdfp",
       [](ScriptedLine& l) {
         l.Reply(MakeFrame(1, 0x10, 2, 0, {0x30, 0, 0, 0x80}));
       },
       2, DATA_KDFP, EXCH_OK, "1.5", true, 1.5, "00 01 04 00 10 02 00 17",
       "00 01 08 00 10 02 00 30 00 00 80 CB"},
      {"ascii", [](ScriptedLine& l) { l.Reply(AsciiReply(1, 0, 0, "V1.2")); }, 0, DATA_ASCII,
       EXCH_OK, "V1.2", false, 0, "00 01 04 00 10 00 00 15",
       "00 01 09 00 10 00 00 56 31 2E 32 00 01"},
      {"short float", [](ScriptedLine& l) { l.Reply(MakeFrame(1, 0x10, 1, 0, {0x41})); }, 1,
       DATA_FLOAT, EXCH_OK, "Мало данных", false, 0, "00 01 04 00 10 01 00 16",
       "00 01 05 00 10 01 00 41 58"},
      {"instrument error", [](ScriptedLine& l) { l.Reply(ErrorReply(1, 4, 0, 0x1F)); }, 4,
       DATA_FLOAT, 0x1F, "Ошибка 1Fh", false, 0, "00 01 04 00 10 04 00 19",
       "00 01 05 00 40 04 00 1F 69"},
      {"no reply", [](ScriptedLine& l) { l.Silence(); }, 1, DATA_FLOAT, EXCH_NO_REPLY, "Нет связи",
       false, 0, "00 01 04 00 10 01 00 16", ""},
      {"port error", [](ScriptedLine& l) { l.PortFails(); }, 1, DATA_FLOAT, EXCH_PORT_ERROR,
       "Ошибка COM порта", false, 0, "00 01 04 00 10 01 00 16", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLine line;
    c.script(line);
    CInstrumentPort port(line);
    PollOutcome poll;
    poll.nNetNumber = 1;
    poll.nZ = c.z;
    poll.nDataType = c.type;
    poll.nResult = port.Exchange({1, ""}, 1, CMD_READ_PARAM, c.z, 0, 0);
    ASSERT_EQ(poll.nResult, c.result);
    // The port is handed to the outcome because the record's request and reply hex come from its
    // last exchange. Where nothing came back the reply is empty, while the request is still
    // recorded.
    poll.exchange = port;
    poll.dRoundTripMs = 12.5;
    const WallTime t{2026, 12, 17, 12, 0, 0, 5, 0};
    // 250 is passed through as nElapsedMs, and the round trip comes from the outcome, not from the
    // clock.
    const PollRecord r = MakePollRecord(poll, t, 250);
    EXPECT_EQ(r.strPoint, AddressPointName(1, c.z, 0));
    EXPECT_EQ(r.nZ, c.z);
    EXPECT_EQ(r.dRoundTripMs, 12.5);
    EXPECT_EQ(r.nResult, c.result);
    EXPECT_EQ(r.nElapsedMs, 250);
    EXPECT_EQ(r.strValue, c.value);
    EXPECT_EQ(r.bNumber, c.number);
    if (c.number) {
      EXPECT_EQ(r.dNumber, c.n);
    }
    EXPECT_EQ(r.strRequest, c.request);
    EXPECT_EQ(r.strReply, c.reply);
  }
}

// These texts are what printf's %.9g gives. The float widened to double shows its error in the
// ninth digit, a whole number loses its point, and 12 integer digits switch to exponent form.
TEST(PollRecord, NumbersHaveNineSignificantDigits) {
  struct Case {
    double v;
    const char* text;
  };
  const Case cases[] = {
      {static_cast<double>(3.1415927f), "3.14159274"},
      {168.42456, "168.42456"},
      {1.0, "1"},
      {-0.25, "-0.25"},
      {1e20, "1e+20"},
      {123456789012.0, "1.23456789e+11"},
      {0.0001234, "0.0001234"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(NumberText(c.v), c.text);
}

// Milliseconds since the epoch to local time in a zone: days, months and years roll over
// with the offset either way, and times before the epoch count back from it.
TEST(PollRecord, WallTimeOfAnInstantInAZone) {
  struct Case {
    int64_t tMs;
    int offset_s;
    const char* iso;
  };
  const Case cases[] = {
      {1798070400000, 3 * 3600, "2026-12-24T03:00:00.000+03:00"},  // 2026-12-24T00:00:00Z
      {1798070400250, -5400, "2026-12-23T22:30:00.250-01:30"},
      {1798070399999, 0, "2026-12-23T23:59:59.999+00:00"},
      {1798761599999, 14 * 3600, "2027-01-01T13:59:59.999+14:00"},  // 2026-12-31T23:59:59.999Z
      {951782400000, -3600, "2000-02-28T23:00:00.000-01:00"},       // 2000-02-29T00:00:00Z
      {951782400000, 23 * 3600 + 59 * 60, "2000-02-29T23:59:00.000+23:59"},
      {0, 0, "1970-01-01T00:00:00.000+00:00"},
      {-1, 0, "1969-12-31T23:59:59.999+00:00"},
      {-86400001, 3600, "1969-12-31T00:59:59.999+01:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsoTime(WallTimeAt(c.tMs, c.offset_s)), c.iso) << c.tMs << " " << c.offset_s;
  }
}

// Instrument error codes are named in decimal, so 0x1F gives "error 31".
TEST(PollRecord, ResultNames) {
  const std::pair<int, const char*> cases[] = {
      {EXCH_OK, "ok"},
      {EXCH_NO_REPLY, "no reply"},
      {EXCH_BAD_FRAME, "bad frame"},
      {EXCH_PORT_ERROR, "port error"},
      {1, "error 1"},
      {0x1F, "error 31"},
      {255, "error 255"},
  };
  for (auto [result, name] : cases) EXPECT_EQ(ResultName(result), name) << result;
}

// Every column in both forms, the columns in their one order whatever order they are asked
// in, and a subset that leaves the others out.
TEST(PollRecord, ColumnsInCsvAndJson) {
  PollRecord r;
  r.time = {2026, 12, 17, 12, 0, 0, 123, 3 * 3600};
  r.nElapsedMs = 1050;
  r.nNetNumber = 5;
  r.nZ = 0x1F;
  r.nR = 256;
  r.nResult = EXCH_OK;
  r.strValue = "3.1415927";
  r.bNumber = true;
  r.dNumber = static_cast<double>(3.1415927f);
  r.strRequest = "00 05 04 00 10 1F 00 38";
  r.strReply = "00 05 08 00 10 1F 00 DB 0F 49 40 AD";
  r.dRoundTripMs = 23.46;

  constexpr unsigned kAll = COLUMN_ROUND_TRIP | COLUMN_REPLY | COLUMN_REQUEST | COLUMN_NUMBER |
                            COLUMN_VALUE | COLUMN_STATUS | COLUMN_RESULT | COLUMN_R | COLUMN_Z |
                            COLUMN_NET | COLUMN_ELAPSED | COLUMN_TIME;
  EXPECT_EQ(RecordCsvHeader(kAll),
            "time,elapsed_ms,net,z,r,result,status,value,number,request,reply,round_trip_ms\r\n");
  EXPECT_EQ(RecordCsvRow(r, kAll),
            "2026-12-17T12:00:00.123+03:00,1050,5,31,256,0,ok,3.1415927,3.14159274,"
            "00 05 04 00 10 1F 00 38,00 05 08 00 10 1F 00 DB 0F 49 40 AD,23.5\r\n");
  EXPECT_EQ(RecordJsonLine(r, kAll),
            "{\"time\":\"2026-12-17T12:00:00.123+03:00\",\"elapsed_ms\":1050,\"net\":5,\"z\":31,"
            "\"r\":256,\"result\":0,\"status\":\"ok\",\"value\":\"3.1415927\","
            "\"number\":3.14159274,\"request\":\"00 05 04 00 10 1F 00 38\","
            "\"reply\":\"00 05 08 00 10 1F 00 DB 0F 49 40 AD\",\"round_trip_ms\":23.5}\n");

  // A failed poll in a subset: the status names the code, the absent number is empty or null.
  PollRecord failed = r;
  failed.nResult = EXCH_NO_REPLY;
  failed.bNumber = false;
  failed.strValue = "Нет связи";
  failed.strReply = "";
  failed.dRoundTripMs = 200;
  constexpr unsigned kSome =
      COLUMN_TIME | COLUMN_STATUS | COLUMN_NUMBER | COLUMN_REPLY | COLUMN_ROUND_TRIP;
  EXPECT_EQ(RecordCsvHeader(kSome), "time,status,number,reply,round_trip_ms\r\n");
  // A missing number is an empty CSV field and a JSON null. An empty reply is an empty CSV field
  // and an empty JSON string.
  EXPECT_EQ(RecordCsvRow(failed, kSome), "2026-12-17T12:00:00.123+03:00,no reply,,,200.0\r\n");
  EXPECT_EQ(RecordJsonLine(failed, kSome),
            "{\"time\":\"2026-12-17T12:00:00.123+03:00\",\"status\":\"no reply\",\"number\":null,"
            "\"reply\":\"\",\"round_trip_ms\":200.0}\n");
  // A zero mask gives an empty CSV header line and an empty JSON object. RecordTextLine ignores
  // the mask: it is TextTime, a space and the value.
  EXPECT_EQ(RecordCsvHeader(0), "\r\n");
  EXPECT_EQ(RecordJsonLine(failed, 0), "{}\n");
  EXPECT_EQ(RecordTextLine(failed), "2026-12-17 12:00:00.123 Нет связи\n");
}

// Text fields of any column are quoted in CSV and escaped in JSON when they need it.
TEST(PollRecord, TextFieldsAreQuotedWhereTheyNeedIt) {
  PollRecord r;
  r.strValue = "a,b";
  r.strRequest = "\"q\"";
  r.strReply = "line\nend";
  constexpr unsigned kTexts = COLUMN_VALUE | COLUMN_REQUEST | COLUMN_REPLY;
  // A CSV field containing a comma, a quote or an LF is wrapped in quotes, and its inner quotes
  // are doubled, as RFC 4180 specifies. JSON escapes the quote and the LF instead.
  EXPECT_EQ(RecordCsvRow(r, kTexts), "\"a,b\",\"\"\"q\"\"\",\"line\nend\"\r\n");
  EXPECT_EQ(RecordJsonLine(r, kTexts), R"({"value":"a,b","request":"\"q\"","reply":"line\nend"})"
                                       "\n");
}
