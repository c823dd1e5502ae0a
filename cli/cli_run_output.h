// Everything a run of parampoll-cli gives out, whichever run makes the polls (a single
// point's engine, a plan's lines, a scan): records on standard output under one policy (a
// reader that has gone ends the run, a failed write is told once and the run goes on), a
// line's port failure told once until it changes, --explain, the tally behind the exit
// status and the summary, and the sinks every record goes to.
//
// Safe from any thread: m_mutex serializes every call. Teardown is explicit: Finish() lets
// the sinks hand over what is pending, then the sinks go in the reverse of the order they
// were added (CRecordSinks), so a sink that reads another from a thread of its own (the
// metrics server asking the broker's delivery how it stands) stops before what it reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli_options.h"
#include "cli_output.h"
#include "clock.h"
#include "poll_outcome.h"
#include "poll_record.h"
#include "record_sink.h"

// Exit statuses of parampoll-cli.
enum : int {
  CLI_EXIT_OK = 0,          // every poll gave a value
  CLI_EXIT_LOST = 1,        // measurements could neither be logged nor saved beside the log
  CLI_EXIT_USAGE = 2,       // a bad command line; no poll was made
  CLI_EXIT_PORT = 3,        // the last failed poll: the port could not be opened
  CLI_EXIT_NO_REPLY = 4,    // ... no reply
  CLI_EXIT_BAD_FRAME = 5,   // ... a reply that failed the check
  CLI_EXIT_INSTRUMENT = 6,  // ... the instrument's error reply
  CLI_EXIT_DELIVERY = 7,    // a delivery could not start (the spool, credentials, TLS files)
};

// The exit status an exchange result stands for: CLI_EXIT_OK for EXCH_OK.
int ExitStatusOf(int result);

// How a run's records and messages look.
struct RunOutputStyle {
  OutputFormat format = FORMAT_TEXT;
  unsigned nColumns = COLUMNS_POLLER;  // of CSV and JSON lines
  // A plan's run: the text line names the point, and messages name the point or the line.
  bool bNamed = false;
  bool bExplain = false;  // --explain: why each failed poll failed
  // What goes on after standard output refused a record: "опрос", "поиск".
  std::string strWork = "опрос";
};

class CRunOutput {
 public:
  CRunOutput(CConsole& console, IClock& clock, RunOutputStyle style, CRecordSinks sinks = {});
  ~CRunOutput();
  CRunOutput(const CRunOutput&) = delete;
  CRunOutput& operator=(const CRunOutput&) = delete;

  // Called once, on the thread that wrote, when standard output's reader has gone.
  void OnReaderGone(std::function<void()> stop) { m_onReaderGone = std::move(stop); }
  // Standard output's reader has gone (| head): the run ends as a signal would end it.
  bool StopWanted() const { return m_bReaderGone; }

  // A point the summary names even if it is never polled.
  void ExpectPoint(size_t line, size_t point, const std::string& name);

  // The CSV header of the style's columns, for a CSV run.
  void Begin();

  // One poll: an interrupted one is only told; any other is counted, its port failure or
  // explanation told, and its record written and delivered. Returns the record made.
  std::optional<PollRecord> Poll(const PollOutcome& poll);

  // Bytes of a record to standard output (text converted for the terminal), under the
  // policy above.
  void Out(std::string_view record);

  // A message on standard error, and the usage summary after a command-line error.
  void Message(std::string_view utf8) { m_console.Message(utf8); }
  void UsageError(std::string_view reason) { m_console.UsageError(reason); }
  // Bytes on standard error as they are (a progress line rewritten in place).
  void Err(std::string_view bytes) { m_console.Err(bytes); }

  // Polls that counted (interrupted ones do not).
  int Polls() const;
  // CLI_EXIT_OK when every poll gave a value, else the status of the latest that failed.
  int ExitStatus() const;
  // Each point's polls, values and merged ticks on standard error: always when ticks
  // merged (a line could not keep up), else only on a terminal.
  void TellSummary();

  // The sinks hand over what is pending within `timeout_ms`.
  void FinishSinks(int timeout_ms) { m_sinks.Finish(timeout_ms); }

 private:
  struct PointTally {
    std::string strName;
    int nPolls = 0;
    int nValues = 0;
    long long nMerged = 0;
  };
  void OutLocked(std::string_view record);
  void TellPortFailure(const PollOutcome& poll);

  CConsole& m_console;
  IClock& m_clock;
  const RunOutputStyle m_style;
  std::function<void()> m_onReaderGone;
  std::atomic<bool> m_bReaderGone{false};

  mutable std::mutex m_mutex;  // everything below, and the order of records on stdout
  CRecordSinks m_sinks;
  bool m_bStdoutFailed = false;
  bool m_bFirstRecord = true;
  int64_t m_nFirstNs = 0;
  int m_nPolls = 0;
  int m_nLastFailure = EXCH_OK;
  std::map<size_t, std::string> m_portFailure;              // by line: the port failure told last
  std::map<std::pair<size_t, size_t>, PointTally> m_tally;  // by (line, point)
};
