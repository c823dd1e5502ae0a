// What the headless poller writes: one record per poll on standard output (text, CSV or JSON
// lines), messages on standard error, and the conversion of its texts for the terminal.
//
// Records (poll_record.h) are UTF-8. CSV and JSON lines stay UTF-8; the text format and the
// messages are converted to the codeset of the locale.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "cli_options.h"
#include "poll_record.h"

// The CSV header row of the poller's columns (COLUMNS_POLLER), CR LF at its end.
std::string CsvHeader();
// The record in `format`, UTF-8, ended by its line end ("\n"; CR LF for CSV).
std::string FormatRecord(OutputFormat format, const PollRecord& r);

// UTF-8 to the codeset of the locale, characters it lacks transliterated or '?'. A UTF-8
// codeset passes the text through; so does plain ASCII (the C locale of a service or a cron
// job), where transliteration would leave nothing of the Russian texts but question marks.
// Safe from any thread: the converter's state is kept under m_mutex.
class CTerminalText {
 public:
  explicit CTerminalText(const char* codeset);
  ~CTerminalText();
  CTerminalText(const CTerminalText&) = delete;
  CTerminalText& operator=(const CTerminalText&) = delete;

  std::string FromUtf8(std::string_view utf8) const;

 private:
  bool m_bConvert = false;
  mutable std::mutex m_mutex;  // m_cd, whose shift state a conversion changes
  void* m_cd = nullptr;        // the platform's converter, when m_bConvert
};

enum class WriteResult { kOk, kClosed, kFailed };

// Writes all of `bytes` to `fd` (1 standard output, 2 standard error), retrying after
// signals. kClosed when the reader has gone (a broken pipe), kFailed on any other error.
WriteResult WriteAll(int fd, std::string_view bytes);

// Standard output and standard error of the poller. Safe from any thread (the run's lines,
// the broker's thread and the main thread all tell things): each record or message goes out
// whole, under m_mutex.
class CConsole {
 public:
  explicit CConsole(const CTerminalText& terminal) : m_terminal(terminal) {}

  // Bytes to standard output as they are, at once.
  WriteResult Out(std::string_view bytes);
  // A UTF-8 text to standard output, converted for the terminal.
  WriteResult OutText(std::string_view utf8) { return Out(m_terminal.FromUtf8(utf8)); }
  // Bytes to standard error as they are (the scan's progress line).
  void Err(std::string_view bytes);
  // One message line on standard error: "parampoll-cli: " and the UTF-8 text, converted.
  void Message(std::string_view utf8);
  // The usage summary after a command-line error: the reason, then the short usage.
  void UsageError(std::string_view reason);

  const CTerminalText& Terminal() const { return m_terminal; }

 private:
  const CTerminalText& m_terminal;
  std::mutex m_mutex;  // the writes, so that lines of two threads never mix
};
