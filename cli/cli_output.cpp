/*
 * Turns poll records into output lines and writes to standard output and standard error under the
 * console's one mutex. FormatRecord picks CSV or JSON lines by format, else the text line; Message
 * and UsageError prefix and convert UTF-8 before writing to standard error.
 */
#include "cli_output.h"

#include "cli_help.h"

namespace {

constexpr int kStdout = 1;
constexpr int kStderr = 2;

}  // namespace

std::string CsvHeader() {
  return RecordCsvHeader(COLUMNS_POLLER);
}

std::string FormatRecord(OutputFormat format, const PollRecord& r) {
  switch (format) {
    case FORMAT_CSV:
      return RecordCsvRow(r, COLUMNS_POLLER);
    case FORMAT_JSONL:
      return RecordJsonLine(r, COLUMNS_POLLER);
    case FORMAT_TEXT:
      break;
  }
  // FORMAT_TEXT, and any value the switch does not name, ends here with the text line.
  return RecordTextLine(r);
}

WriteResult CConsole::Out(std::string_view bytes) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return WriteAll(kStdout, bytes);
}

void CConsole::Err(std::string_view bytes) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  WriteAll(kStderr, bytes);
}

void CConsole::Message(std::string_view utf8) {
  Err(m_terminal.FromUtf8("parampoll-cli: " + std::string(utf8) + "\n"));
}

void CConsole::UsageError(std::string_view reason) {
  Message(reason);
  Err(m_terminal.FromUtf8(UsageSummary()));
}
