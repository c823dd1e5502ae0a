// The headless poller's records in its three formats, the terminal's codeset and its exit
// statuses. The record itself is tested in tests/delivery, its timers in tests/polling.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "cli_loop.h"
#include "cli_output.h"
#include "cp1251.h"
#include "instrument_port.h"
#include "scripted_line.h"

// Checks how the headless poller renders and reports its results, with every expected string
// written out in full. FormatRecord turns one PollRecord into a text line, a CSV row or a JSON
// line, and CsvHeader supplies the matching CSV column row. CTerminalText converts UTF-8 messages
// into the terminal's codeset, passing UTF-8 on for UTF-8, ASCII and unknown codesets.
// ExitStatusOf maps an exchange result to a process exit status.
TEST(CliOutput, RecordFormats) {
  PollRecord number;
  // The last field, 3*3600 seconds, appears as +03:00 in the CSV and JSONL times, while the text
  // format drops the offset and puts a space in place of T.
  number.time = {2026, 12, 17, 12, 0, 0, 123, 3 * 3600};
  number.nElapsedMs = 1050;
  number.strValue = "3.1415927";
  number.bNumber = true;
  // Widening the float keeps its rounding, so the number column prints 3.14159274 while the value
  // column keeps the string exactly as given.
  number.dNumber = static_cast<double>(3.1415927f);
  number.strRequest = "00 01 04 00 10 01 00 16";
  number.strReply = "00 01 08 00 10 01 00 DB 0F 49 40 8D";
  number.strPoint = "net1.z01.r00";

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
  // The value string is kept verbatim, but the infinite number prints as inf in CSV and as null in
  // JSONL.
  inf.dNumber = std::numeric_limits<double>::infinity();
  inf.strValue = "1.#INF";

  struct Case {
    const PollRecord* r;
    OutputFormat format;
    const char* expected;
  };
  const Case cases[] = {
      {&number, FORMAT_TEXT, "2026-12-17 12:00:00.123 3.1415927\n"},
      {&number, FORMAT_CSV,
       "2026-12-17T12:00:00.123+03:00,1050,net1.z01.r00,,0,3.1415927,3.14159274,00 01 04 00 10 01 "
       "00 16,"
       "00 01 08 00 10 01 00 DB 0F 49 40 8D\r\n"},
      {&number, FORMAT_JSONL,
       "{\"time\":\"2026-12-17T12:00:00.123+03:00\",\"elapsed_ms\":1050,\"point\":\"net1.z01.r00\","
       "\"unit\":\"\",\"result\":0,"
       "\"value\":\"3.1415927\",\"number\":3.14159274,\"request\":\"00 01 04 00 10 01 00 16\","
       "\"reply\":\"00 01 08 00 10 01 00 DB 0F 49 40 8D\"}\n"},
      {&text, FORMAT_CSV,
       "2026-12-17T12:00:00.123+03:00,1050,net1.z01.r00,,0,\"a,\"\"b\"\"\\ \t\x01 жж\r\n\",,"
       "00 01 04 00 10 01 00 16,00 01 08 00 10 01 00 DB 0F 49 40 8D\r\n"},
      {&text, FORMAT_JSONL,
       "{\"time\":\"2026-12-17T12:00:00.123+03:00\",\"elapsed_ms\":1050,\"point\":\"net1.z01.r00\","
       "\"unit\":\"\",\"result\":0,"
       "\"value\":\"a,\\\"b\\\"\\\\ \\t\\u0001 жж\\r\\n\",\"number\":null,"
       "\"request\":\"00 01 04 00 10 01 00 16\",\"reply\":\"00 01 08 00 10 01 00 DB 0F 49 40 8D\"}"
       "\n"},
      {&none, FORMAT_TEXT, "2026-12-17 12:00:00.123 Нет связи\n"},
      {&none, FORMAT_CSV,
       "2026-12-17T12:00:00.123+03:00,1050,net1.z01.r00,,256,Нет связи,,00 01 04 00 10 01 00 "
       "16,\r\n"},
      {&none, FORMAT_JSONL,
       "{\"time\":\"2026-12-17T12:00:00.123+03:00\",\"elapsed_ms\":1050,\"point\":\"net1.z01.r00\","
       "\"unit\":\"\",\"result\":256,"
       "\"value\":\"Нет связи\",\"number\":null,\"request\":\"00 01 04 00 10 01 00 16\","
       "\"reply\":\"\"}\n"},
      {&inf, FORMAT_CSV,
       "2026-12-17T12:00:00.123+03:00,1050,net1.z01.r00,,0,1.#INF,inf,00 01 04 00 10 01 00 16,"
       "00 01 08 00 10 01 00 DB 0F 49 40 8D\r\n"},
      {&inf, FORMAT_JSONL,
       "{\"time\":\"2026-12-17T12:00:00.123+03:00\",\"elapsed_ms\":1050,\"point\":\"net1.z01.r00\","
       "\"unit\":\"\",\"result\":0,"
       "\"value\":\"1.#INF\",\"number\":null,\"request\":\"00 01 04 00 10 01 00 16\","
       "\"reply\":\"00 01 08 00 10 01 00 DB 0F 49 40 8D\"}\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatRecord(c.format, *c.r), c.expected);
  // The column order must match the field order of every CSV row above.
  EXPECT_EQ(CsvHeader(), "time,elapsed_ms,point,unit,result,value,number,request,reply\r\n");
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
    // Each case builds its own converter, so the codeset chosen at construction is the only input
    // besides the text.
    const CTerminalText terminal(c.codeset);
    EXPECT_EQ(terminal.FromUtf8(text), c.expected) << c.codeset;
  }
  // A codeset without Cyrillic: transliterated or '?', never bytes it cannot show.
  const std::string latin1 = CTerminalText("ISO-8859-1").FromUtf8(text);
  EXPECT_NE(latin1.find(" 1Fh, "), std::string::npos) << latin1;
  // Every byte below 0x80 proves no raw UTF-8 or Cyrillic bytes leaked through.
  for (char ch : latin1) EXPECT_LT(static_cast<unsigned char>(ch), 0x80) << latin1;
  // Bytes that are no UTF-8 (a device path of another encoding) become '?', the rest stays.
  const CTerminalText koi8("KOI8-R");
  // The literal is split so the escape \xFF cannot absorb the following b as another hex digit.
  EXPECT_EQ(koi8.FromUtf8("a\xFF"
                          "b\xD0"),
            "a?b?");
  // An unknown codeset passes UTF-8 on rather than failing.
  EXPECT_EQ(CTerminalText("NO-SUCH-CODESET").FromUtf8(text), text);
}

TEST(CliExitStatus, ByExchangeResult) {
  // Results 1, 0x1F and 255 all map to 6, and the named failures map to their own statuses 3, 4
  // and 5.
  const std::pair<int, int> cases[] = {
      {EXCH_OK, 0},         {1, 6}, {0x1F, 6}, {255, 6}, {EXCH_NO_REPLY, 4}, {EXCH_BAD_FRAME, 5},
      {EXCH_PORT_ERROR, 3},
  };
  for (auto [result, status] : cases) EXPECT_EQ(ExitStatusOf(result), status) << result;
}
