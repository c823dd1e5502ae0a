// The poll engine: every rule of polling, free of any window toolkit.
//
// A front end (the dialog, the headless poller) gives it plain poll requests and timer ticks
// and is told, through IPollSink, which timers to run, when to beep, what became of the log
// and what each poll gave. The engine owns one run of polling at a time: the 50 ms floor,
// the flush interval, the log file chosen at start, the header in force (written at a run's
// first logged poll and again whenever a logged poll's parameter differs from it), the
// elapsed-time base each header starts, the quiet buffer and its flushes, the lines a failed
// write keeps, and the busy flag that drops ticks arriving while a poll runs. All of it runs
// on one thread; two engines share nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "clock.h"
#include "data_type.h"
#include "instrument_port.h"
#include "measurement_log.h"
#include "poll_outcome.h"
#include "poll_period.h"
#include "poll_texts.h"

class ISerialLine;

enum PollMode : int { POLL_IDLE = 0, POLL_SHOWN = 1, POLL_QUIET = 2 };
// TIMER_RETRY runs while log lines wait outside quiet polling, to write them as soon as the
// file takes them.
enum : int { TIMER_POLL = 1, TIMER_QUIET_POLL = 2, TIMER_FLUSH = 3, TIMER_RETRY = 4 };
inline constexpr int RETRY_INTERVAL_MS = 1000;

// What one poll asks for: the entries of a send press, or of the headless poller's options.
struct PollRequest {
  int nPort = 1;          // COM port number
  std::string strDevice;  // the device port nPort opens, as the front end resolved it
  int nNetNumber = 0;
  int nZ = 0;
  int nR = 0;
  int nDataType = DATA_FLOAT;
  int nPeriod = 1000;      // ms
  bool bPeriodic = false;  // start periodic polling with this poll (or go on with it)
  bool bLog = false;       // write this poll to the measurement log
  bool bQuiet = false;     // periodic polling without display, its lines written in batches;
                           // its starting poll is logged at once, whatever bLog says
};

// What a poll of the engine gave: the outcome, and what it meant to the window.
struct PollResult : PollOutcome {
  bool bQuiet = false;     // a quiet poll: nothing of it is shown
  bool bStarted = false;   // this poll started periodic polling
  bool bPeriodic = false;  // this poll belongs to periodic polling (started it, or a tick)
  int nPeriod = 0;         // the period in force after the poll (raised to 50 ms when periodic)
  PollTexts texts;         // shown polls only; a quiet start empties the reply and value texts
};

// What the engine needs its front end to do, and what it tells it.
class IPollSink {
 public:
  virtual ~IPollSink() = default;

  // A timer whose ticks reach CPollEngine::OnTimer every `interval_ms`, the first one
  // interval after creation; ticks that fall due while the thread is busy merge into one.
  virtual void SetTimer(int nTimer, int interval_ms) = 0;
  virtual void KillTimer(int nTimer) = 0;
  virtual void Beep() = 0;

  // Periodic polling started (POLL_SHOWN or POLL_QUIET), inside the poll that started it.
  virtual void OnPollingStarted(int /*nMode*/) {}
  // A TIMER_POLL tick found no poll running: the front end makes its shown poll now, with
  // Send. The window reads its controls for it; the headless poller repeats its request.
  virtual void OnShownTick() = 0;

  // A run's first write reached the log file (the window shows the name in its title).
  virtual void OnLogInUse(const char* /*szLogFile*/) {}
  // A write to the log failed; `waiting_lines` lines wait in memory and are written as soon
  // as the file takes them. Told once per fault: failures that follow before a write
  // succeeds again are not told again. May run a modal box: timer ticks that arrive inside
  // it are handled as usual.
  virtual void OnLogError(const char* szLogFile, const std::string& cause,
                          size_t waiting_lines) = 0;

  // After a failure, a write succeeded again: every waiting line is in the log file.
  virtual void OnLogWritten(const char* /*szLogFile*/) {}

  // Every poll's result, shown or quiet, once its log step is done.
  virtual void OnPollResult(const PollResult& /*result*/) {}
};

class CPollEngine {
 public:
  CPollEngine(IPollSink& sink, ISerialLine& line, IClock& clock);
  CPollEngine(const CPollEngine&) = delete;
  CPollEngine& operator=(const CPollEngine&) = delete;

  // The tool's start: run state at its defaults, nothing buffered.
  void Reset();
  // Chooses the day's log file name (creates no file); once, at the start.
  void ChooseLogFile() { ChooseLogFileName(m_clock, m_szLogFile); }
  // For a run that adds to the day's log (the headless poller): the day's latest log when it
  // ends under `request`'s header, which then stays in force with the elapsed-time base of
  // its first record, so the run writes no second header; else a new name as ChooseLogFile.
  // Creates no file.
  void ChooseLogFileFor(const PollRequest& request);
  // Logs to `name` instead (a front end or a test that chooses its own file).
  void UseLogFile(const std::string& name);

  // A shown poll: the exchange, its texts, the start of periodic polling when asked (and
  // polling is idle), and the log step when asked. A poll that leaves polling idle releases
  // the line.
  PollResult Send(const PollRequest& request);

  // A tick of one of the engine's timers. Ticks of timers the mode does not own are stale and
  // do nothing; poll ticks that find a poll running are dropped.
  void OnTimer(int nTimer);

  // The log's header is due again with the next logged poll, whatever its parameter.
  void ForgetHeader() { m_strHeader.clear(); }

  // Stop: the line lets go of what it keeps (a network connection); the header is forgotten;
  // when polling runs, its timers go, the quiet buffer is
  // written out (a failed write keeps its lines), and the engine is idle again. Returns
  // true when polling was running.
  bool Stop();

  // The exit's part: the line lets go of its connection, the timers go, and the quiet buffer and
  // any lines kept by an earlier failed write are written out. Returns false when lines remain
  // unwritten. The mode, the flags and the base time stay as they were.
  bool Exit();

  // Back to idle without writing anything: the header forgotten, mode and base reset. For
  // an exit the user called off after its final write failed.
  void EndRun();

  // Adds the lines that wait in memory to the end of `file` (created when missing) and lets
  // them go. On failure keeps them and returns false with the cause. Nothing waiting: true.
  bool SaveWaitingLines(const char* file, std::string& cause);

  // Writes the lines that wait in memory to a file beside the log, for a termination that
  // cannot wait for the log. Returns the file's name, or "" (with the cause) when that
  // failed too. Nothing waiting: returns "" with an empty cause.
  std::string RescueWaitingLines(std::string& cause);

  // The end of the tool that nobody may hold up: Exit, then the lines the log did not take
  // into a file beside it (RescueWaitingLines).
  struct FinalWrite {
    size_t nLines = 0;       // lines the log did not take; 0: every line is in the log
    std::string strRescued;  // the file beside the log that took them; empty: none did
    std::string strCause;    // why that failed too
  };
  FinalWrite Finish();

  // The run's state.
  int PollMode() const { return m_nPollMode; }
  bool Busy() const { return m_bBusy != 0; }  // a poll runs
  bool HeaderWritten() const { return !m_strHeader.empty(); }
  // The header line in force: the parameter of the records logged last; empty when the next
  // logged poll writes one whatever its parameter.
  const std::string& HeaderInForce() const { return m_strHeader; }
  // The elapsed-time base of the header in force, -1 when unset (its first record sets it).
  int BaseTime() const { return m_nBaseTime; }
  const char* LogFile() const { return m_szLogFile; }
  size_t WaitingLines() const;  // lines in memory not yet in the log
  const std::string& WaitingText() const { return m_quietBuffer.Text(); }
  const PollRequest& RunRequest() const { return m_run; }
  const CInstrumentPort& Port() const { return m_port; }  // the last exchange

 private:
  // One read exchange for `request`'s address on the port set last, timed into the result's
  // dRoundTripMs; the texts are left to the caller.
  PollResult TimedExchange(const PollRequest& request);
  void StartPeriodic(const PollRequest& request, PollResult& result);
  // Logs one poll: `logValue` is its value field as the log writes it.
  bool LogStep(const PollRequest& request, const std::string& logValue);
  void QuietPoll();
  bool Flush();         // the quiet flush: the waiting lines, then a beep
  bool WriteWaiting();  // the waiting lines, without a beep
  void UpdateRetry();   // the retry timer runs exactly while it has lines to write
  void KillModeTimers();
  void ReportLogError(const std::string& cause);
  void LogWriteSucceeded();

  IPollSink& m_sink;
  ISerialLine& m_line;
  IClock& m_clock;
  CInstrumentPort m_port;
  int m_nPollMode = POLL_IDLE;
  int m_bBusy = 0;          // a poll runs: ticks that arrive inside it (a modal box) are dropped
  std::string m_strHeader;  // the header line in force; empty: the next logged poll writes one
  int m_nBaseTime = -1;
  char m_szLogFile[64] = {};
  CQuietBuffer m_quietBuffer;  // quiet lines, and any lines a failed write kept
  PollRequest m_run;           // the request of the send that started the run
  bool m_bRetrying = false;
  bool m_bLogFailing = false;  // a log fault has been told and no write succeeded since
};
