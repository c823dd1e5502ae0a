#include "cli_loop.h"

#include <string>

#include "cli_platform.h"
#include "clock.h"
#include "cp1251.h"
#include "exchange_explain.h"
#include "instrument_port.h"
#include "platform.h"
#include "record_sink.h"
#include "poll_engine.h"
#include "serial_line.h"
#include "timer_set.h"

namespace {

constexpr int64_t kNsPerMs = 1000000;

std::string Utf8(const std::string& cp1251) {
  return Utf8FromCp1251(cp1251);
}

// The front end of one run on the engine.
class CCliPoller : private IPollSink {
 public:
  CCliPoller(const SinglePointRun& plan, ISerialLine& line, CConsole& console,
             const CStopSignals& signals, IRecordSink* sink)
      : m_plan(plan),
        m_console(console),
        m_sink(sink),
        m_signals(signals),
        m_engine(*this, line, SystemClock()) {}

  int Run();

 private:
  // IPollSink.
  void SetTimer(int nTimer, int interval_ms) override {
    m_timers.Set(nTimer, int64_t{interval_ms} * kNsPerMs, MonotonicNs());
  }
  void KillTimer(int nTimer) override { m_timers.Kill(nTimer); }
  void Beep() override {}  // the headless poller makes no sound
  void OnShownTick() override { m_engine.Send(m_plan.request); }
  void OnLogError(const char* szLogFile, const std::string& cause, size_t waiting_lines) override;
  void OnLogWritten(const char* szLogFile) override;
  void OnPollResult(const PollResult& result) override;

  bool StopWanted() const { return m_bStop || m_signals.Requested(); }
  void ReportPortFailure(const PollResult& result);
  // After the final Stop: the waiting lines' last chance at the log, then a file beside it.
  void SaveWaitingLines();
  void Out(const std::string& record);

  const SinglePointRun& m_plan;
  CConsole& m_console;
  IRecordSink* m_sink;
  const CStopSignals& m_signals;
  CTimerSet m_timers;
  CPollEngine m_engine;

  bool m_bStop = false;
  int m_nPolls = 0;  // results that count: interrupted polls do not
  int m_nStatus = CLI_EXIT_OK;
  bool m_bFirstRecord = true;
  int64_t m_nFirstNs = 0;
  std::string m_strPortFailure;  // the port failure last reported
  bool m_bStdoutFailed = false;

  bool m_bLinesLost = false;  // lines neither logged nor saved beside the log
};

int CCliPoller::Run() {
  m_engine.Reset();
  const PollRequest& request = m_plan.request;
  // A logged run adds to the day's latest log while that ends under its parameter, so runs
  // from cron keep one log a day; the window starts a new log each time.
  if (request.bLog)
    m_engine.ChooseLogFileFor(request);
  else
    m_engine.ChooseLogFile();
  if (request.bPeriodic && PollPeriod(request.nPeriod) != request.nPeriod) {
    m_console.Message("период " + std::to_string(request.nPeriod) +
                      " мс меньше наименьшего: опрос идёт каждые " +
                      std::to_string(PollPeriod(request.nPeriod)) + " мс");
  }
  if (m_plan.format == OutputFormat::kCsv) Out(CsvHeader());

  // A single poll counts one, so the loop ends after it even while the engine's retry
  // timer waits to write lines the log did not take.
  if (!StopWanted()) m_engine.Send(request);
  while (!StopWanted()) {
    int nTimer = 0;
    if (m_timers.TakeDue(MonotonicNs(), nTimer)) {
      m_engine.OnTimer(nTimer);
      continue;
    }
    int64_t due = 0;
    if (!m_timers.NextDue(due)) break;  // polling did not start
    m_signals.WaitUntil(due);
  }
  m_engine.Stop();
  // Lines kept from a failed write get a last chance at the log, whatever the mode.
  SaveWaitingLines();
  return m_bLinesLost ? CLI_EXIT_LOST : m_nStatus;
}

void CCliPoller::OnLogError(const char* szLogFile, const std::string& cause, size_t waiting_lines) {
  m_console.Message("не удалось записать журнал " + std::string(szLogFile) + ": " + Utf8(cause) +
                    "; строк ждут записи в памяти: " + std::to_string(waiting_lines));
}

void CCliPoller::OnLogWritten(const char* szLogFile) {
  m_console.Message("журнал " + std::string(szLogFile) +
                    " снова записывается, ждавшие строки записаны");
}

void CCliPoller::OnPollResult(const PollResult& result) {
  if (result.bInterrupted) {
    // With what the line took, so that a lost measurement would show here.
    m_console.Message("опрос прерван сигналом, его результата нет (байт ответа: " +
                      std::to_string(result.exchange.m_nRxCount) + ")");
    return;
  }
  ++m_nPolls;
  if (result.nResult != EXCH_OK) m_nStatus = ExitStatusOf(result.nResult);
  // --explain tells the port's reason with every failed poll, the rest when it changes.
  if (!m_plan.bExplain) ReportPortFailure(result);
  if (m_plan.bExplain && result.nResult != EXCH_OK) {
    const PollRequest& r = m_plan.request;
    const ExchangeExplanation e =
        ExplainExchange(result.exchange, result.nResult, r.nNetNumber, r.nZ, r.nR);
    m_console.Message(Utf8(e.strText + " " + e.strHint));
  }

  const int64_t now = MonotonicNs();
  if (m_bFirstRecord) {
    m_bFirstRecord = false;
    m_nFirstNs = now;
  }
  PollRecord record = MakePollRecord(result.exchange, result.nResult, result.nDataType,
                                     WallTimeNow(), (now - m_nFirstNs) / kNsPerMs);
  record.strPoint = AddressPointName(result.nNetNumber, result.nZ, result.nR);
  record.nNetNumber = result.nNetNumber;
  record.nZ = result.nZ;
  record.nR = result.nR;
  record.dRoundTripMs = result.dRoundTripMs;
  record.strLine = "COM" + std::to_string(m_plan.request.nPort);
  if (m_sink != nullptr) m_sink->Deliver(record);
  Out(FormatRecord(m_plan.format, record));
  if (m_plan.nCount > 0 && m_nPolls >= m_plan.nCount) m_bStop = true;
}

void CCliPoller::Out(const std::string& record) {
  const WriteResult w =
      m_plan.format == OutputFormat::kText ? m_console.OutText(record) : m_console.Out(record);
  if (w == WriteResult::kClosed) {
    m_bStop = true;  // the reader has gone (| head): end the run as a signal would
  } else if (w == WriteResult::kFailed && !m_bStdoutFailed) {
    m_bStdoutFailed = true;
    m_console.Message("не удалось вывести запись на стандартный вывод; опрос продолжается");
  }
}

void CCliPoller::ReportPortFailure(const PollResult& result) {
  const std::string reason = PortFailureText(result);
  if (reason == m_strPortFailure) return;
  m_strPortFailure = reason;
  if (!reason.empty()) m_console.Message(Utf8(reason));
}

void CCliPoller::SaveWaitingLines() {
  const CPollEngine::FinalWrite end = m_engine.Finish();
  if (end.nLines == 0) return;
  const std::string log = m_engine.LogFile();
  if (!end.strRescued.empty()) {
    m_console.Message("журнал " + log + " не записан: его строки (" + std::to_string(end.nLines) +
                      ") сохранены в файле " + end.strRescued);
  } else {
    m_bLinesLost = true;
    m_console.Message("строки журнала (" + std::to_string(end.nLines) +
                      ") потеряны: их не удалось записать ни в журнал " + log +
                      ", ни в файл рядом с ним: " + Utf8(end.strCause));
  }
}

}  // namespace

int ExitStatusOf(int nResult) {
  switch (nResult) {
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

int RunPoller(const SinglePointRun& run, ISerialLine& line, CConsole& console, IRecordSink* sink) {
  const CStopSignals signals(line);
  CCliPoller poller(run, line, console, signals, sink);
  return poller.Run();
}
