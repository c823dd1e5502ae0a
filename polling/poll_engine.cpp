#include "poll_engine.h"

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "poll_period.h"
#include "poll_texts.h"
#include "port_failure.h"
#include "serial_line.h"

CPollEngine::CPollEngine(IPollSink& sink, ISerialLine& line, IClock& clock)
    : m_sink(sink), m_line(line), m_clock(clock), m_port(line, [this] { m_sink.Beep(); }) {}

void CPollEngine::UseLogFile(const std::string& name) {
  std::snprintf(m_szLogFile, sizeof m_szLogFile, "%s", name.c_str());
}

void CPollEngine::ChooseLogFileFor(const PollRequest& request) {
  const std::string header =
      MakeHeaderLine(request.nPort, request.nNetNumber, request.nZ, request.nR);
  int base = -1;
  if (ContinueLogFile(m_clock, header, m_szLogFile, base)) {
    m_strHeader = header;
    m_nBaseTime = base;
  } else {
    m_strHeader.clear();  // a new log: its first logged poll writes the header
  }
}

void CPollEngine::Reset() {
  m_nPollMode = POLL_IDLE;
  m_bBusy = 0;
  m_strHeader.clear();
  m_nBaseTime = -1;
  m_quietBuffer.Clear();
  m_bRetrying = false;
  m_bLogFailing = false;
  m_run = PollRequest();
}

PollResult CPollEngine::Send(const PollRequest& request) {
  m_bBusy = 1;
  PollResult result = TimedExchange(request);
  result.texts = MakePollTexts(m_port, result.nResult, request.nDataType);

  if (!result.bInterrupted) {
    if (request.bPeriodic) StartPeriodic(request, result);
    if (result.bStarted && m_nPollMode == POLL_QUIET) {
      // A quiet run logs its starting poll as it logs every later one: the value the screen
      // does not show.
      LogStep(request, MakeQuietValueText(result.nResult, m_port.m_rxFrame, m_port.m_nRxLen,
                                          request.nDataType));
    } else if (request.bLog) {
      LogStep(request, LogValueText(result.texts.strValue, request.nDataType));
    }
  }
  result.bPeriodic = m_nPollMode != POLL_IDLE;
  // A network line keeps its connection while polling runs; a single poll lets it go.
  if (!result.bPeriodic) m_line.Release();
  m_sink.OnPollResult(result);
  m_bBusy = 0;
  return result;
}

PollResult CPollEngine::TimedExchange(const PollRequest& request) {
  PollResult result;
  result.nDataType = request.nDataType;
  result.nPeriod = request.nPeriod;
  result.nNetNumber = request.nNetNumber;
  result.nZ = request.nZ;
  result.nR = request.nR;
  const PortAddress where{request.nPort, request.strDevice};
  const auto start = std::chrono::steady_clock::now();
  result.nResult =
      m_port.Exchange(where, request.nNetNumber, CMD_READ_PARAM, request.nZ, request.nR, 0);
  result.dRoundTripMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // Cut before its first byte: a reply the line had begun to take, it takes whole.
  result.bInterrupted =
      result.nResult == EXCH_NO_REPLY && m_port.m_nRxCount == 0 && m_line.Interrupted();
  result.exchange = m_port;
  return result;
}

void CPollEngine::StartPeriodic(const PollRequest& request, PollResult& result) {
  result.nPeriod = PollPeriod(request.nPeriod);
  if (m_nPollMode != POLL_IDLE) return;  // a tick's poll: the timers run already

  m_run = request;
  m_run.nPeriod = result.nPeriod;
  if (request.bQuiet) {
    m_sink.SetTimer(TIMER_QUIET_POLL, m_run.nPeriod);
    m_sink.SetTimer(TIMER_FLUSH, FlushInterval(m_run.nPeriod));
    m_nPollMode = POLL_QUIET;
    // The screen shows only the request.
    result.texts.strReceived.clear();
    result.texts.strValue.clear();
  } else {
    m_sink.SetTimer(TIMER_POLL, m_run.nPeriod);
    m_nPollMode = POLL_SHOWN;
  }
  result.bStarted = true;
  m_sink.OnPollingStarted(m_nPollMode);
}

bool CPollEngine::LogStep(const PollRequest& request, const std::string& logValue) {
  // Lines kept by an earlier failed write go first, then a header when the one in force is
  // not this poll's parameter (none yet, or another port, network number, Z or R): a record
  // never stands under another parameter's header. A new header starts a new elapsed-time
  // base, so elapsed times under a header count from its first record. An empty write still
  // creates the file.
  const std::string header =
      MakeHeaderLine(request.nPort, request.nNetNumber, request.nZ, request.nR);
  const bool newHeader = header != m_strHeader;
  std::string first = m_quietBuffer.Text();
  if (newHeader) {
    first += header;
    m_nBaseTime = -1;
  }
  std::string cause;
  bool written = AppendToLog(m_szLogFile, first, cause);
  if (written) {
    m_quietBuffer.Clear();
    m_sink.OnLogInUse(m_szLogFile);
  } else if (newHeader) {
    // The header waits with the lines, in its place before this poll's line.
    m_quietBuffer.Append(header);
  }
  m_strHeader = header;

  char stamp[256];
  const int t = MakeTimeStamp(m_clock, stamp);
  const int elapsed = ElapsedTime(m_nBaseTime, t);
  const std::string record = MakeRecordLine(stamp, elapsed, logValue);
  if (written && !AppendToLog(m_szLogFile, record, cause)) written = false;
  if (!written) {
    // Kept, in order, for the next write that succeeds: a passing fault loses nothing.
    m_quietBuffer.Append(record);
    ReportLogError(cause);
  } else {
    LogWriteSucceeded();
  }
  UpdateRetry();
  return written;
}

void CPollEngine::QuietPoll() {
  m_bBusy = 1;
  PollResult result = TimedExchange(m_run);
  result.bQuiet = true;
  result.bPeriodic = true;
  if (!result.bInterrupted) {
    char stamp[256];
    const int t = MakeTimeStamp(m_clock, stamp);
    const int elapsed = ElapsedTime(m_nBaseTime, t);
    m_quietBuffer.Append(MakeQuietRecordLine(stamp, elapsed, result.nResult, m_port.m_rxFrame,
                                             m_port.m_nRxLen, m_run.nDataType));
  }
  m_sink.OnPollResult(result);
  m_bBusy = 0;
}

bool CPollEngine::Flush() {
  if (!WriteWaiting()) return false;
  m_sink.Beep();
  return true;
}

bool CPollEngine::WriteWaiting() {
  std::string cause;
  const bool written = m_quietBuffer.Flush(m_szLogFile, cause);
  if (!written)
    ReportLogError(cause);
  else
    LogWriteSucceeded();
  UpdateRetry();
  return written;
}

void CPollEngine::UpdateRetry() {
  // Quiet polling's flush timer retries by itself; otherwise a timer of its own does.
  const bool retry = !m_quietBuffer.Empty() && m_nPollMode != POLL_QUIET;
  if (retry && !m_bRetrying) m_sink.SetTimer(TIMER_RETRY, RETRY_INTERVAL_MS);
  if (!retry && m_bRetrying) m_sink.KillTimer(TIMER_RETRY);
  m_bRetrying = retry;
}

void CPollEngine::ReportLogError(const std::string& cause) {
  // One report per fault: later failures of the same fault add lines to the waiting ones.
  if (m_bLogFailing) return;
  m_bLogFailing = true;
  m_sink.OnLogError(m_szLogFile, cause, WaitingLines());
}

void CPollEngine::LogWriteSucceeded() {
  if (!m_bLogFailing) return;
  m_bLogFailing = false;
  m_sink.OnLogWritten(m_szLogFile);
}

size_t CPollEngine::WaitingLines() const {
  size_t n = 0;
  for (char c : m_quietBuffer.Text()) n += c == '\n';
  return n;
}

void CPollEngine::OnTimer(int nTimer) {
  switch (nTimer) {
    case TIMER_POLL:
      if (m_nPollMode == POLL_SHOWN && m_bBusy == 0) m_sink.OnShownTick();
      break;
    case TIMER_QUIET_POLL:
      if (m_nPollMode == POLL_QUIET && m_bBusy == 0) QuietPoll();
      break;
    case TIMER_FLUSH:
      if (m_nPollMode == POLL_QUIET) Flush();
      break;
    case TIMER_RETRY:
      // Not inside a poll: its log step writes the waiting lines itself.
      if (m_bRetrying && m_bBusy == 0) WriteWaiting();
      break;
    default:
      break;
  }
}

void CPollEngine::KillModeTimers() {
  if (m_nPollMode == POLL_SHOWN) {
    m_sink.KillTimer(TIMER_POLL);
  } else if (m_nPollMode == POLL_QUIET) {
    m_sink.KillTimer(TIMER_QUIET_POLL);
    m_sink.KillTimer(TIMER_FLUSH);
  }
}

bool CPollEngine::Stop() {
  m_line.Release();
  m_strHeader.clear();
  if (m_nPollMode == POLL_IDLE) return false;
  const int mode = m_nPollMode;
  KillModeTimers();
  // A failed write has been reported and keeps its lines for the next write or the exit.
  if (mode == POLL_QUIET)
    Flush();
  else if (!m_quietBuffer.Empty())
    WriteWaiting();
  EndRun();
  return true;
}

void CPollEngine::EndRun() {
  m_strHeader.clear();
  m_nPollMode = POLL_IDLE;
  m_nBaseTime = -1;
  UpdateRetry();
}

bool CPollEngine::Exit() {
  m_line.Release();
  const int mode = m_nPollMode;
  KillModeTimers();
  if (m_bRetrying) m_sink.KillTimer(TIMER_RETRY);
  m_bRetrying = false;
  // Lines left over by an earlier failed write are written whatever the mode.
  // A failed write of an empty buffer loses nothing.
  if (mode == POLL_QUIET || !m_quietBuffer.Empty()) return Flush() || m_quietBuffer.Empty();
  return true;
}

bool CPollEngine::SaveWaitingLines(const char* file, std::string& cause) {
  cause.clear();
  if (m_quietBuffer.Empty()) return true;
  if (!AppendToLog(file, m_quietBuffer.Text(), cause)) return false;
  m_quietBuffer.Clear();
  UpdateRetry();  // nothing left for the retry timer
  return true;
}

std::string CPollEngine::RescueWaitingLines(std::string& cause) {
  cause.clear();
  if (m_quietBuffer.Empty()) return {};
  const std::string name = std::string(m_szLogFile) + ".unsaved";
  if (!SaveWaitingLines(name.c_str(), cause)) return {};
  return name;
}

CPollEngine::FinalWrite CPollEngine::Finish() {
  FinalWrite end;
  if (Exit()) return end;
  end.nLines = WaitingLines();
  end.strRescued = RescueWaitingLines(end.strCause);
  return end;
}
