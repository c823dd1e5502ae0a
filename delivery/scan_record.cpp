/*
 * Writes one scanned instrument as a CSV row, a JSON line or a text line. Its texts are converted
 * from Windows-1251 to UTF-8, and quoting is shared with the poll records through CsvField and
 * JsonString.
 */
#include "scan_record.h"

#include "cp1251.h"
#include "instrument_scan.h"
#include "poll_record.h"

std::string ScanCsvHeader() {
  return "net,signature,result,value\r\n";
}

std::string ScanCsvRow(const FoundInstrument& found) {
  return std::to_string(found.nNetNumber) + "," + CsvField(Utf8FromCp1251(found.Signature())) +
         "," + std::to_string(found.nResult) + "," + CsvField(Utf8FromCp1251(found.strValue)) +
         "\r\n";
}

std::string ScanJsonLine(const FoundInstrument& found) {
  std::string line = "{\"net\":" + std::to_string(found.nNetNumber) +
                     ",\"signature\":" + JsonString(Utf8FromCp1251(found.Signature()));
  // On EXCH_OK the value only repeats the signature, so JSON leaves out result and value; CSV
  // always writes all four fields.
  if (found.nResult != EXCH_OK) {
    line += ",\"result\":" + std::to_string(found.nResult) +
            ",\"value\":" + JsonString(Utf8FromCp1251(found.strValue));
  }
  return line + "}\n";
}

std::string ScanTextLine(const FoundInstrument& found) {
  return std::to_string(found.nNetNumber) + " " + Utf8FromCp1251(found.strValue) + "\n";
}
