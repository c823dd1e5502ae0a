// The forms of an instrument a scan found: the signature alone when it came, the result and
// the window's text otherwise; UTF-8 from the Windows-1251 texts, quoting and escaping.
#include "scan_record.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "cp1251_text.h"
#include "instrument_port.h"
#include "instrument_scan.h"

namespace {

// Builds a find from only the network number, result code and window text; every other field keeps
// its default, so the expected records rest on these three alone.
FoundInstrument Found(int net, int result, std::string value) {
  FoundInstrument f;
  f.nNetNumber = net;
  f.nResult = result;
  f.strValue = std::move(value);
  return f;
}

}  // namespace

TEST(ScanRecordTest, EachFormOfEachKindOfFind) {
  struct Case {
    FoundInstrument found;
    std::string json, csv, text;
  };
  // Cases by kind: a found signature gives only net and signature in JSON, and 0 in the CSV result
  // column; a failed result, whether the instrument's own 0x1F or EXCH_BAD_FRAME (257 here),
  // leaves the signature empty and adds the result and value. The second case has quotes, a comma,
  // a backslash and a tab: CSV quotes the field and doubles the quotes, JSON escapes each of them,
  // and the text line keeps them raw.
  const Case cases[] = {
      {Found(7, EXCH_OK, W("КАЛДОРИН-СИМ V1.0")),
       "{\"net\":7,\"signature\":\"КАЛДОРИН-СИМ V1.0\"}\n",
       "7,КАЛДОРИН-СИМ V1.0,0,КАЛДОРИН-СИМ V1.0\r\n", "7 КАЛДОРИН-СИМ V1.0\n"},
      {Found(0, EXCH_OK, "a \"b\", c\\\td"),
       "{\"net\":0,\"signature\":\"a \\\"b\\\", c\\\\\\td\"}\n",
       "0,\"a \"\"b\"\", c\\\td\",0,\"a \"\"b\"\", c\\\td\"\r\n", "0 a \"b\", c\\\td\n"},
      {Found(255, 0x1F, W("Ошибка 1Fh")),
       "{\"net\":255,\"signature\":\"\",\"result\":31,\"value\":\"Ошибка 1Fh\"}\n",
       "255,,31,Ошибка 1Fh\r\n", "255 Ошибка 1Fh\n"},
      {Found(9, EXCH_BAD_FRAME, W("Ошибка пакета")),
       "{\"net\":9,\"signature\":\"\",\"result\":257,\"value\":\"Ошибка пакета\"}\n",
       "9,,257,Ошибка пакета\r\n", "9 Ошибка пакета\n"},
  };
  for (const Case& c : cases) {
    // Labels each failure with the case's text form.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ScanJsonLine(c.found), c.json);
    EXPECT_EQ(ScanCsvRow(c.found), c.csv);
    EXPECT_EQ(ScanTextLine(c.found), c.text);
  }
  // The header's columns follow the row order above, ending in CRLF like the rows.
  EXPECT_EQ(ScanCsvHeader(), "net,signature,result,value\r\n");
}
