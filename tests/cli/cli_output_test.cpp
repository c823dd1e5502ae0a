// The headless poller's records, their times, the terminal's codeset, the timers of its event
// loop and its exit statuses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "cli_loop.h"
#include "cli_output.h"
#include "cp1251.h"
#include "instrument_port.h"
#include "scripted_line.h"

TEST(CliOutput, TimesCarryMillisecondsAndTheOffsetFromUtc) {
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
TEST(CliOutput, RecordsOfExchanges) {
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
    port.m_nPortNumber = 1;
    const int result = port.Exchange(1, CMD_READ_PARAM, c.z, 0, 0);
    ASSERT_EQ(result, c.result);
    const WallTime t{2026, 12, 17, 12, 0, 0, 5, 0};
    const PollRecord r = MakePollRecord(port, result, c.type, t, 250);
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

TEST(CliOutput, RecordFormats) {
  PollRecord number;
  number.time = {2026, 12, 17, 12, 0, 0, 123, 3 * 3600};
  number.nElapsedMs = 1050;
  number.strValue = "3.1415927";
  number.bNumber = true;
  number.dNumber = static_cast<double>(3.1415927f);
  number.strRequest = "00 01 04 00 10 01 00 16";
  number.strReply = "00 01 08 00 10 01 00 DB 0F 49 40 8D";

  PollRecord text = number;  // an ASCII value with every character CSV and JSON must mind
  text.bNumber = false;
  text.strValue = "a,\"b\"\\ \t\x01 жж\r\n";
  text.nResult = 0;

  PollRecord none = number;  // no reply
  none.nResult = 256;
  none.bNumber = false;
  none.strValue = "Нет связи";
  none.strReply = "";

  PollRecord inf = number;
  inf.dNumber = std::numeric_limits<double>::infinity();
  inf.strValue = "1.#INF";

  struct Case {
    const PollRecord* r;
    OutputFormat format;
    const char* expected;
  };
  const Case cases[] = {
      {&number, OutputFormat::kText, "2026-12-17 12:00:00.123 3.1415927\n"},
      {&number, OutputFormat::kCsv,
       "2026-12-17T12:00:00.123+03:00,1050,0,3.1415927,3.14159274,00 01 04 00 10 01 00 16,"
       "00 01 08 00 10 01 00 DB 0F 49 40 8D\r\n"},
      {&number, OutputFormat::kJsonl,
       "{\"time\":\"2026-12-17T12:00:00.123+03:00\",\"elapsed_ms\":1050,\"result\":0,"
       "\"value\":\"3.1415927\",\"number\":3.14159274,\"request\":\"00 01 04 00 10 01 00 16\","
       "\"reply\":\"00 01 08 00 10 01 00 DB 0F 49 40 8D\"}\n"},
      {&text, OutputFormat::kCsv,
       "2026-12-17T12:00:00.123+03:00,1050,0,\"a,\"\"b\"\"\\ \t\x01 жж\r\n\",,"
       "00 01 04 00 10 01 00 16,00 01 08 00 10 01 00 DB 0F 49 40 8D\r\n"},
      {&text, OutputFormat::kJsonl,
       "{\"time\":\"2026-12-17T12:00:00.123+03:00\",\"elapsed_ms\":1050,\"result\":0,"
       "\"value\":\"a,\\\"b\\\"\\\\ \\t\\u0001 жж\\r\\n\",\"number\":null,"
       "\"request\":\"00 01 04 00 10 01 00 16\",\"reply\":\"00 01 08 00 10 01 00 DB 0F 49 40 8D\"}"
       "\n"},
      {&none, OutputFormat::kText, "2026-12-17 12:00:00.123 Нет связи\n"},
      {&none, OutputFormat::kCsv,
       "2026-12-17T12:00:00.123+03:00,1050,256,Нет связи,,00 01 04 00 10 01 00 16,\r\n"},
      {&none, OutputFormat::kJsonl,
       "{\"time\":\"2026-12-17T12:00:00.123+03:00\",\"elapsed_ms\":1050,\"result\":256,"
       "\"value\":\"Нет связи\",\"number\":null,\"request\":\"00 01 04 00 10 01 00 16\","
       "\"reply\":\"\"}\n"},
      {&inf, OutputFormat::kCsv,
       "2026-12-17T12:00:00.123+03:00,1050,0,1.#INF,inf,00 01 04 00 10 01 00 16,"
       "00 01 08 00 10 01 00 DB 0F 49 40 8D\r\n"},
      {&inf, OutputFormat::kJsonl,
       "{\"time\":\"2026-12-17T12:00:00.123+03:00\",\"elapsed_ms\":1050,\"result\":0,"
       "\"value\":\"1.#INF\",\"number\":null,\"request\":\"00 01 04 00 10 01 00 16\","
       "\"reply\":\"00 01 08 00 10 01 00 DB 0F 49 40 8D\"}\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatRecord(c.format, *c.r), c.expected);
  EXPECT_EQ(CsvHeader(), "time,elapsed_ms,result,value,number,request,reply\r\n");
}

TEST(CliOutput, NumbersHaveNineSignificantDigits) {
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

TEST(CliOutput, TextsForTheTerminalsCodeset) {
  const std::string text = "Ошибка 1Fh, КАЛДОРИН";
  struct Case {
    const char* codeset;
    std::string expected;
  };
  const Case cases[] = {
      {"UTF-8", text},
      {"utf8", text},
      // The C locale of a service or a cron job: UTF-8 rather than nothing but '?'.
      {"ANSI_X3.4-1968", text},
      {"CP1251", Cp1251FromUtf8(text)},
      {"KOI8-R", "\xEF\xDB\xC9\xC2\xCB\xC1 1Fh, \xEB\xE1\xEC\xE4\xEF\xF2\xE9\xEE"},
  };
  for (const Case& c : cases) {
    const CTerminalText terminal(c.codeset);
    EXPECT_EQ(terminal.FromUtf8(text), c.expected) << c.codeset;
  }
  // A codeset without Cyrillic: transliterated or '?', never bytes it cannot show.
  const std::string latin1 = CTerminalText("ISO-8859-1").FromUtf8(text);
  EXPECT_NE(latin1.find(" 1Fh, "), std::string::npos) << latin1;
  for (char ch : latin1) EXPECT_LT(static_cast<unsigned char>(ch), 0x80) << latin1;
  // Bytes that are no UTF-8 (a device path of another encoding) become '?', the rest stays.
  const CTerminalText koi8("KOI8-R");
  EXPECT_EQ(koi8.FromUtf8("a\xFF"
                          "b\xD0"),
            "a?b?");
  // An unknown codeset passes UTF-8 on rather than failing.
  EXPECT_EQ(CTerminalText("NO-SUCH-CODESET").FromUtf8(text), text);
}

TEST(CliTimers, TicksMergeInsteadOfPilingUp) {
  constexpr int64_t ms = 1000000;
  CTimerSet timers;
  int64_t due = 0;
  int id = 0;
  EXPECT_FALSE(timers.NextDue(due));
  EXPECT_FALSE(timers.TakeDue(0, id));

  timers.Set(2, 50 * ms, 1000 * ms);  // first tick one interval after creation
  timers.Set(3, 2550 * ms, 1000 * ms);
  ASSERT_TRUE(timers.NextDue(due));
  EXPECT_EQ(due, 1050 * ms);
  EXPECT_FALSE(timers.TakeDue(1049 * ms, id));
  ASSERT_TRUE(timers.TakeDue(1050 * ms, id));
  EXPECT_EQ(id, 2);
  EXPECT_FALSE(timers.TakeDue(1050 * ms, id));  // one tick, not two
  ASSERT_TRUE(timers.NextDue(due));
  EXPECT_EQ(due, 1100 * ms);

  // A poll of 237 ms: the ticks that fell due meanwhile come as one, and the next one keeps
  // the timer's rhythm.
  ASSERT_TRUE(timers.TakeDue(1337 * ms, id));
  EXPECT_EQ(id, 2);
  EXPECT_FALSE(timers.TakeDue(1337 * ms, id));
  ASSERT_TRUE(timers.NextDue(due));
  EXPECT_EQ(due, 1350 * ms);

  // Due together: the earlier first, then the lower number.
  ASSERT_TRUE(timers.TakeDue(3600 * ms, id));
  EXPECT_EQ(id, 2);  // due since 1350
  ASSERT_TRUE(timers.TakeDue(3600 * ms, id));
  EXPECT_EQ(id, 3);  // due since 3550
  EXPECT_FALSE(timers.TakeDue(3600 * ms, id));
  timers.Set(1, 50 * ms, 3600 * ms);
  timers.Set(4, 50 * ms, 3600 * ms);
  ASSERT_TRUE(timers.TakeDue(3650 * ms, id));
  EXPECT_EQ(id, 1);
  ASSERT_TRUE(timers.TakeDue(3650 * ms, id));
  EXPECT_EQ(id, 2);
  ASSERT_TRUE(timers.TakeDue(3650 * ms, id));
  EXPECT_EQ(id, 4);

  // Set again starts anew; a killed timer ticks no more.
  timers.Set(2, 1000 * ms, 3650 * ms);
  timers.Kill(1);
  timers.Kill(3);
  timers.Kill(4);
  EXPECT_FALSE(timers.TakeDue(4649 * ms, id));
  ASSERT_TRUE(timers.TakeDue(4650 * ms, id));
  EXPECT_EQ(id, 2);
  timers.Kill(2);
  EXPECT_TRUE(timers.Empty());
  EXPECT_FALSE(timers.NextDue(due));
}

TEST(CliExitStatus, ByExchangeResult) {
  const std::pair<int, int> cases[] = {
      {EXCH_OK, 0},         {1, 6}, {0x1F, 6}, {255, 6}, {EXCH_NO_REPLY, 4}, {EXCH_BAD_FRAME, 5},
      {EXCH_PORT_ERROR, 3},
  };
  for (auto [result, status] : cases) EXPECT_EQ(ExitStatusOf(result), status) << result;
}
