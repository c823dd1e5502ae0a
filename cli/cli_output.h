// What the headless poller writes: one record per poll on standard output (text, CSV or JSON
// lines), messages on standard error, and the conversion of its texts for the terminal.
//
// Records are built in UTF-8 from the engine's Windows-1251 texts. CSV and JSON lines stay
// UTF-8; the text format and the messages are converted to the codeset of the locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cli_options.h"

struct ExchangeFrames;

// A local date and time with milliseconds and the offset from UTC in seconds.
struct WallTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  long utc_offset_s = 0;
};

// The system's local time now.
WallTime WallTimeNow();
// "2026-12-17T12:00:00.123+03:00".
std::string IsoTime(const WallTime& t);
// "2026-12-17 12:00:00.123".
std::string TextTime(const WallTime& t);

// Nanoseconds of the monotonic clock.
int64_t MonotonicNs();

// One poll as standard output shows it. Texts are UTF-8.
struct PollRecord {
  WallTime time;
  int64_t nElapsedMs = 0;
  int nResult = 0;
  std::string strValue;  // the value field's text as the window shows it
  bool bNumber = false;  // nNumber holds the reply's number
  double dNumber = 0;
  std::string strRequest;  // "00 01 04 00 10 00 00 15"
  std::string strReply;    // "" without a reply
};

// The record of the exchange `port` has just made: the window's texts of it (MakePollTexts)
// and, for a valid numeric reply, its number.
PollRecord MakePollRecord(const ExchangeFrames& port, int nResult, int nDataType,
                          const WallTime& time, int64_t nElapsedMs);

// "3.14159274": the shortest of %.9g, whatever the locale; "inf", "-inf", "nan" as such.
std::string NumberText(double v);

// The CSV header row, CR LF at its end.
std::string CsvHeader();
// The record in `format`, UTF-8, ended by its line end ("\n"; CR LF for CSV).
std::string FormatRecord(OutputFormat format, const PollRecord& r);

// UTF-8 to the codeset of the locale, characters it lacks transliterated or '?'. A UTF-8
// codeset passes the text through; so does plain ASCII (the C locale of a service or a cron
// job), where transliteration would leave nothing of the Russian texts but question marks.
class CTerminalText {
 public:
  explicit CTerminalText(const char* codeset);
  ~CTerminalText();
  CTerminalText(const CTerminalText&) = delete;
  CTerminalText& operator=(const CTerminalText&) = delete;

  std::string FromUtf8(std::string_view utf8) const;

 private:
  bool m_bConvert = false;
  void* m_cd = nullptr;  // the platform's converter, when m_bConvert
};

enum class WriteResult { kOk, kClosed, kFailed };

// Writes all of `bytes` to `fd` (1 standard output, 2 standard error), retrying after
// signals. kClosed when the reader has gone (a broken pipe), kFailed on any other error.
WriteResult WriteAll(int fd, std::string_view bytes);

// Standard output and standard error of the poller.
class CConsole {
 public:
  explicit CConsole(const CTerminalText& terminal) : m_terminal(terminal) {}

  // Bytes to standard output as they are, at once.
  WriteResult Out(std::string_view bytes);
  // A UTF-8 text to standard output, converted for the terminal.
  WriteResult OutText(std::string_view utf8) { return Out(m_terminal.FromUtf8(utf8)); }
  // One message line on standard error: "parampoll-cli: " and the UTF-8 text, converted.
  void Message(std::string_view utf8);
  // The usage summary after a command-line error: the reason, then the short usage.
  void UsageError(std::string_view reason);

 private:
  const CTerminalText& m_terminal;
};
