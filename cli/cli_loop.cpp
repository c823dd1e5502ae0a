#include "cli_loop.h"

#include <string>

#include "cli_platform.h"
#include "clock.h"
#include "cp1251.h"
#include "poll_engine.h"
#include "serial_line.h"
#include "timer_set.h"

namespace {

// The front end of one run on the engine.
class CCliPoller : private IPollSink {
 public:
  CCliPoller(const SinglePointRun& run, ISerialLine& line, CRunOutput& output,
             const CStopSignals& signals)
      : m_run(run), m_output(output), m_signals(signals), m_engine(*this, line, SystemClock()) {}

  int Run();

 private:
  // IPollSink.
  void SetTimer(int timer, int interval_ms) override {
    m_timers.Set(timer, int64_t{interval_ms} * NS_PER_MS, MonotonicNs());
  }
  void KillTimer(int timer) override { m_timers.Kill(timer); }
  void Beep() override {}  // the headless poller makes no sound
  void OnShownTick() override { m_engine.Send(m_run.request); }
  void OnLogError(const char* szLogFile, const std::string& cause, size_t waiting_lines) override;
  void OnLogWritten(const char* szLogFile) override;
  void OnPollResult(const PollResult& result) override;

  bool StopWanted() const { return m_bCounted || m_output.StopWanted() || m_signals.Requested(); }
  // After the final Stop: the waiting lines' last chance at the log, then a file beside it.
  // False when lines were lost.
  bool SaveWaitingLines();

  const SinglePointRun& m_run;
  CRunOutput& m_output;
  const CStopSignals& m_signals;
  CTimerSet m_timers;
  CPollEngine m_engine;
  bool m_bCounted = false;  // the run's polls are counted out
};

int CCliPoller::Run() {
  m_engine.Reset();
  const PollRequest& request = m_run.request;
  // A logged run adds to the day's latest log while that ends under its parameter, so runs
  // from cron keep one log a day; the window starts a new log each time.
  if (request.bLog)
    m_engine.ChooseLogFileFor(request);
  else
    m_engine.ChooseLogFile();
  if (request.bPeriodic && PollPeriod(request.nPeriod) != request.nPeriod) {
    m_output.Message("период " + std::to_string(request.nPeriod) +
                     " мс меньше наименьшего: опрос идёт каждые " +
                     std::to_string(PollPeriod(request.nPeriod)) + " мс");
  }
  m_output.Begin();

  // A single poll counts one, so the loop ends after it even while the engine's retry
  // timer waits to write lines the log did not take.
  if (!StopWanted()) m_engine.Send(request);
  while (!StopWanted()) {
    int timer = 0;
    if (m_timers.TakeDue(MonotonicNs(), timer)) {
      m_engine.OnTimer(timer);
      continue;
    }
    int64_t due = 0;
    if (!m_timers.NextDue(due)) break;  // polling did not start
    m_signals.WaitUntil(due);
  }
  m_engine.Stop();
  // Lines kept from a failed write get a last chance at the log, whatever the mode.
  const bool saved = SaveWaitingLines();
  return saved ? m_output.ExitStatus() : CLI_EXIT_LOST;
}

void CCliPoller::OnLogError(const char* szLogFile, const std::string& cause, size_t waiting_lines) {
  m_output.Message("не удалось записать журнал " + std::string(szLogFile) + ": " +
                   Utf8FromCp1251(cause) +
                   "; строк ждут записи в памяти: " + std::to_string(waiting_lines));
}

void CCliPoller::OnLogWritten(const char* szLogFile) {
  m_output.Message("журнал " + std::string(szLogFile) +
                   " снова записывается, ждавшие строки записаны");
}

void CCliPoller::OnPollResult(const PollResult& result) {
  PollOutcome poll = result;
  poll.strLine = "COM" + std::to_string(m_run.request.nPort);
  if (!m_output.Poll(poll)) return;  // interrupted: not counted
  if (m_run.nCount > 0 && m_output.Polls() >= m_run.nCount) m_bCounted = true;
}

bool CCliPoller::SaveWaitingLines() {
  const CPollEngine::FinalWrite end = m_engine.Finish();
  if (end.nLines == 0) return true;
  const std::string log = m_engine.LogFile();
  if (!end.strRescued.empty()) {
    m_output.Message("журнал " + log + " не записан: его строки (" + std::to_string(end.nLines) +
                     ") сохранены в файле " + end.strRescued);
    return true;
  }
  m_output.Message("строки журнала (" + std::to_string(end.nLines) +
                   ") потеряны: их не удалось записать ни в журнал " + log +
                   ", ни в файл рядом с ним: " + Utf8FromCp1251(end.strCause));
  return false;
}

}  // namespace

int RunPoller(const SinglePointRun& run, ISerialLine& line, CRunOutput& output) {
  const CStopSignals signals(line);
  CCliPoller poller(run, line, output, signals);
  return poller.Run();
}
