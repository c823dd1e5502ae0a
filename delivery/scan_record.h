// The forms an instrument found by a scan (instrument_scan.h) is written in for a reader
// outside the tool: a text line, CSV and JSON, one record per instrument, UTF-8.
#pragma once

#include <string>

struct FoundInstrument;

// "net,signature,result,value" and CR LF (RFC 4180).
std::string ScanCsvHeader();
// "7,КАЛДОРИН-СИМ V1.0,0,КАЛДОРИН-СИМ V1.0": the network number, the signature (empty unless
// it came), the result code (0 the signature, 1..255 the instrument's error, 257 a reply
// that failed the check) and the value field as the window shows it. CR LF at its end.
std::string ScanCsvRow(const FoundInstrument& found);
// {"net":7,"signature":"КАЛДОРИН-СИМ V1.0"}; when something other than the signature came,
// also "result" (the code) and "value" (the window's text of it):
// {"net":9,"signature":"","result":31,"value":"Ошибка 1Fh"}. "\n" at its end.
std::string ScanJsonLine(const FoundInstrument& found);
// "7 КАЛДОРИН-СИМ V1.0\n": the network number and the value field as the window shows it.
std::string ScanTextLine(const FoundInstrument& found);
