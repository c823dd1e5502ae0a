/*
 * Turns each poll of a run into its outputs under one mutex. Poll counts the poll in a per-(line,
 * point) tally, tells a port failure or the --explain text on standard error, then builds one
 * record that goes to the sinks and, in the run's format, to standard output. OutLocked applies
 * the standard-output policy. Begin writes the CSV header before any poll, and ExitStatus and
 * TellSummary read the tally once the run is over.
 */
#include "cli_run_output.h"

#include "cli_platform.h"
#include "cp1251.h"
#include "exchange_explain.h"
#include "port_failure.h"

// Any result not listed, unknown ones included, maps to CLI_EXIT_INSTRUMENT.
int ExitStatusOf(int result) {
  switch (result) {
    case EXCH_OK:
      return CLI_EXIT_OK;
    case EXCH_PORT_ERROR:
      return CLI_EXIT_PORT;
    case EXCH_NO_REPLY:
      return CLI_EXIT_NO_REPLY;
    case EXCH_BAD_FRAME:
      return CLI_EXIT_BAD_FRAME;
    default:
      return CLI_EXIT_INSTRUMENT;
  }
}

CRunOutput::CRunOutput(CConsole& console, IClock& clock, RunOutputStyle style, CRecordSinks sinks)
    : m_console(console), m_clock(clock), m_style(std::move(style)), m_sinks(std::move(sinks)) {}

CRunOutput::~CRunOutput() = default;

void CRunOutput::ExpectPoint(size_t line, size_t point, const std::string& name) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  // Only the name is set and the counts stay zero, so a point that is never polled is listed in
  // the summary with 0 polls.
  m_tally[{line, point}].strName = name;
}

void CRunOutput::Begin() {
  if (m_style.format == FORMAT_CSV) Out(RecordCsvHeader(m_style.nColumns));
}

std::optional<PollRecord> CRunOutput::Poll(const PollOutcome& poll) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  const std::string who = m_style.bNamed ? poll.strPoint + ": " : std::string();
  // An interrupted poll returns before the tally and m_nPolls, so it changes neither Polls() nor
  // ExitStatus() and writes no record.
  if (poll.bInterrupted) {
    // With what the line took, so that a lost measurement would show here.
    m_console.Message(
        who + (m_style.bNamed ? "опрос прерван" : "опрос прерван сигналом") +
        ", его результата нет (байт ответа: " + std::to_string(poll.exchange.m_nRxCount) + ")");
    return std::nullopt;
  }
  ++m_nPolls;
  PointTally& t = m_tally[{poll.nLine, poll.nPoint}];
  t.strName = poll.strPoint;
  ++t.nPolls;
  t.nMerged += poll.nMerged;
  if (poll.nResult == EXCH_OK) {
    ++t.nValues;
  } else {
    // Only the latest failure is kept, and EXCH_OK never resets it: a failure followed by
    // successes still exits with that failure's status.
    m_nLastFailure = poll.nResult;
  }

  // --explain tells why with every failed poll; without it a port's failure is told when it
  // changes.
  if (m_style.bExplain && poll.nResult != EXCH_OK) {
    const ExchangeExplanation e =
        ExplainExchange(poll.exchange, poll.nResult, poll.nNetNumber, poll.nZ, poll.nR);
    m_console.Message(who + Utf8FromCp1251(e.strText + " " + e.strHint));
  } else if (!m_style.bExplain) {
    TellPortFailure(poll);
  }

  const int64_t now = m_clock.MonotonicNs();
  // The first counted poll is time zero: its record's elapsed time is 0 ms, and a poll 1.5 s later
  // on the monotonic clock gets 1500.
  if (m_bFirstRecord) {
    m_bFirstRecord = false;
    m_nFirstNs = now;
  }
  PollRecord r = MakePollRecord(poll, m_clock.Now(), (now - m_nFirstNs) / NS_PER_MS);
  // The sinks get every record, even after standard output's reader has gone, because OutLocked
  // only reports that the reader is gone.
  m_sinks.Deliver(r);
  switch (m_style.format) {
    case FORMAT_TEXT:
      OutLocked(RecordTextLine(r, m_style.bNamed));
      break;
    case FORMAT_CSV:
      OutLocked(RecordCsvRow(r, m_style.nColumns));
      break;
    case FORMAT_JSONL:
      OutLocked(RecordJsonLine(r, m_style.nColumns));
      break;
  }
  return r;
}

void CRunOutput::TellPortFailure(const PollOutcome& poll) {
  const std::string reason = PortFailureText(poll.exchange, poll.nResult);
  // Kept per line and empty at first, so a repeated failure is told once; when the failure clears,
  // only a named run says the port is reopening.
  std::string& last = m_portFailure[poll.nLine];
  if (reason == last) return;
  last = reason;
  if (!m_style.bNamed) {
    if (!reason.empty()) m_console.Message(Utf8FromCp1251(reason));
  } else if (!reason.empty()) {
    m_console.Message("линия " + poll.strLine + ": " + Utf8FromCp1251(reason));
  } else {
    m_console.Message("линия " + poll.strLine + ": порт снова открывается");
  }
}

void CRunOutput::Out(std::string_view record) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  OutLocked(record);
}

void CRunOutput::OutLocked(std::string_view record) {
  const WriteResult w =
      m_style.format == FORMAT_TEXT ? m_console.OutText(record) : m_console.Out(record);
  // The exchange makes the stop callback run once, even when several threads find the reader gone.
  if (w == WriteResult::kClosed) {
    if (!m_bReaderGone.exchange(true) && m_onReaderGone) m_onReaderGone();
  } else if (w == WriteResult::kFailed && !m_bStdoutFailed) {
    m_bStdoutFailed = true;
    m_console.Message("не удалось вывести запись на стандартный вывод; " + m_style.strWork +
                      " продолжается");
  }
}

int CRunOutput::Polls() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_nPolls;
}

int CRunOutput::ExitStatus() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return ExitStatusOf(m_nLastFailure);
}

void CRunOutput::TellSummary() {
  const std::lock_guard<std::mutex> lock(m_mutex);
  long long merged = 0;
  for (const auto& [key, t] : m_tally) merged += t.nMerged;
  // Merged ticks bring the summary out even into a file or a pipe; without any, it shows only on a
  // terminal.
  if (merged == 0 && !StderrIsTerminal()) return;
  for (const auto& [key, t] : m_tally) {
    std::string line = t.strName + ": опросов " + std::to_string(t.nPolls) + ", со значением " +
                       std::to_string(t.nValues);
    if (t.nMerged > 0)
      line += ", слито тиков " + std::to_string(t.nMerged) + " (линия не успевала)";
    m_console.Message(line);
  }
}
