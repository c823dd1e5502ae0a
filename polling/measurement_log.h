// The measurement log: time stamps, the elapsed time, the day's file name, the header and
// record lines, the append write and the quiet buffer. Every text is a Windows-1251 byte
// string. No window toolkit.
//
// Line lengths: lines are built in std::string, so no text is ever cut or overruns a buffer.
// An ASCII value longer than 31 characters is written whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "clock.h"

inline constexpr int CENTISECONDS_PER_DAY = 8640000;

// Reads the clock once, leaves the time of day in szTimeStamp ("09:05:07.04\t" at
// 09:05:07.045, always 12 characters) and returns the centiseconds since local midnight
// (3270704).
int MakeTimeStamp(IClock& clock, char (&szTimeStamp)[256]);

// The elapsed time of a logged poll at `t` (a MakeTimeStamp result) in centiseconds. A
// negative nBaseTime is set to t and gives 0; a t before the base means local midnight has
// passed, and one day is added.
int ElapsedTime(int& nBaseTime, int t);

// The day's log file name, relative to the working directory: "p" YYMMDD "." N with N the
// first of 1..999 whose file cannot be opened for reading, else "p" YYMMDD "._". Creates no
// file.
void ChooseLogFileName(IClock& clock, char (&szLogFile)[64]);

// The day's latest log: the one just before the name ChooseLogFileName would choose ("p"
// YYMMDD "." N-1; when that name is "._", the "._" file if it opens, else ".999"). False with
// "" when the day has no log yet. Creates no file.
bool LatestLogFileName(IClock& clock, char (&szLogFile)[64]);

// "COM1, сетевой номер 5, Z=Ah, R=1Fh\r\n".
std::string MakeHeaderLine(int nPort, int nNetNumber, int nZ, int nR);

// Whether a log's bytes end under `header` (a MakeHeaderLine text): they end with CRLF, their
// last line that is no record line is `header`, and all after it are record lines (time stamp,
// elapsed time, tab, value). nBaseTime then takes the time of the first record under it in
// centiseconds since midnight, -1 when none follows it yet.
bool LogEndsUnderHeader(std::string_view bytes, std::string_view header, int& nBaseTime);

// The largest log whose end ContinueLogFile reads.
inline constexpr size_t MAX_CONTINUED_LOG_SIZE = size_t{64} << 20;

// For a run that adds to the day's log: when the day's latest log ends under `header`, its
// name goes to szLogFile and its header's base time to nBaseTime, and the result is true.
// Otherwise szLogFile takes the name ChooseLogFileName chooses, and the result is false.
// Creates no file.
bool ContinueLogFile(IClock& clock, std::string_view header, char (&szLogFile)[64], int& nBaseTime);

// A record line: time stamp text, elapsed time, tab, the value field as the log writes it,
// CRLF.
std::string MakeRecordLine(std::string_view timeStamp, int nElapsed, std::string_view logValue);

// A value text as the log writes it: a number of nDataType with every '.' made a ','; a text
// (and any value of an unknown type) unchanged.
std::string LogValueText(std::string_view valueText, int nDataType);

// Record line of a shown poll: time stamp text, elapsed time, tab, the value field's text as
// LogValueText writes it for nDataType, CRLF.
std::string MakeShownRecordLine(std::string_view timeStamp, int nElapsed,
                                std::string_view valueText, int nDataType);

// Value text of a quiet poll: for EXCH_OK the decoded value as LogValueText writes it;
// otherwise "Error <HEX>h" and, for 256..258, " нет связи",
// " ошибка пакета" or " ошибка COM порта". `frame` is the whole reply buffer
// (FRAME_BUFFER_SIZE bytes) and nRxLen the length the reply announced.
std::string MakeQuietValueText(int nResult, const uint8_t* frame, int nRxLen, int nDataType);

// Record line of a quiet poll: time stamp text, elapsed time, tab, MakeQuietValueText, CRLF.
std::string MakeQuietRecordLine(std::string_view timeStamp, int nElapsed, int nResult,
                                const uint8_t* frame, int nRxLen, int nDataType);

// The window title once the log is in use: "p110314.1 - опрос параметра".
std::string MakeLogTitle(const char* szLogFile);

// Appends `bytes` to the log file: opened for this write only, held exclusively (a file
// another program holds is a failure), flushed to the disk, closed. An empty write still
// creates the file. On failure returns false with the cause in `cause`; bytes of a failed
// write are taken back out of the file, so it reads as before.
bool AppendToLog(const char* szFile, std::string_view bytes, std::string& cause);

// The quiet record lines of all quiet polls since the last successful flush, in poll order.
// It grows as needed: a line is never dropped and never overruns anything.
class CQuietBuffer {
 public:
  CQuietBuffer();

  void Append(std::string_view line);
  const std::string& Text() const { return m_text; }
  size_t Size() const { return m_text.size(); }
  bool Empty() const { return m_text.empty(); }
  void Clear();

  // Appends the whole text to the file with AppendToLog and clears it only on success; on
  // failure every line stays for the next flush.
  bool Flush(const char* szFile, std::string& cause);

 private:
  std::string m_text;
};
