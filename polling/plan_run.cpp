/*
 * Polls every line of a plan on a thread of its own. Start launches one RunLine per line; each
 * builds a CLineSchedule from its points' periods, waits on m_wake under m_mutex until the next
 * point is due, exchanges over its own serial line and hands the outcome to the sink under
 * m_sinkMutex. RequestStop raises m_bStop, wakes every wait and interrupts every serial line; Stop
 * then joins the threads. A line that ends counts itself in m_nLinesDone under m_doneMutex, which
 * WaitDone waits on.
 */
#include "plan_run.h"

#include <chrono>

#include "line_schedule.h"
#include "serial_line.h"

namespace {

// Periods are taken in the plan's point order, so the schedule's point indices are the indices
// into plan.points.
std::vector<int> PeriodsOf(const PlanLine& line) {
  std::vector<int> periods;
  periods.reserve(line.points.size());
  for (const PlanPoint& p : line.points) periods.push_back(p.nPeriod);
  return periods;
}

}  // namespace

CPlanRun::CPlanRun(std::vector<PlanRunLine> lines, IPlanSink& sink, IClock& clock, int count)
    : m_lines(std::move(lines)), m_sink(sink), m_clock(clock), m_nCount(count) {}

CPlanRun::~CPlanRun() {
  Stop();
}

void CPlanRun::Start() {
  m_bStop = false;
  m_nLinesDone = 0;
  m_threads.reserve(m_lines.size());
  // Each thread reads m_lines[i] for its whole life, so m_lines must not change until Stop has
  // joined it.
  for (size_t i = 0; i < m_lines.size(); ++i) m_threads.emplace_back([this, i] { RunLine(i); });
}

void CPlanRun::RequestStop() {
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    // The flag is set under m_mutex so that a line which has just checked it and is about to wait
    // cannot miss the notify below.
    m_bStop = true;
  }
  m_wake.notify_all();
  for (PlanRunLine& line : m_lines) line.serial->Interrupt();
}

void CPlanRun::Stop() {
  RequestStop();
  for (std::thread& t : m_threads) {
    if (t.joinable()) t.join();
  }
  // Cleared, so a second Stop, such as the destructor's after an explicit Stop, joins nothing.
  m_threads.clear();
}

bool CPlanRun::WaitDone(int timeout_ms) {
  std::unique_lock<std::mutex> lock(m_doneMutex);
  return m_doneChanged.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                [this] { return m_nLinesDone == m_lines.size(); });
}

void CPlanRun::RunLine(size_t index) {
  PlanRunLine& line = m_lines[index];
  const PlanLine& plan = *line.plan;
  CLineSchedule schedule(PeriodsOf(plan));
  std::vector<int> counted(plan.points.size(), 0);
  CInstrumentPort port(*line.serial);
  const PortAddress where{line.nPort, line.strDevice};
  PollOutcome poll;
  poll.nLine = index;
  poll.strLine = plan.strName;

  schedule.Start(m_clock.MonotonicNs());
  size_t point = 0;
  int64_t due = 0;
  while (!m_bStop && schedule.Next(point, due)) {
    {
      // Waits for the point's tick; a stop request wakes it at once.
      std::unique_lock<std::mutex> lock(m_mutex);
      m_clock.WaitUntil(m_wake, lock, due, [this] { return m_bStop.load(); });
    }
    if (m_bStop) break;

    const PlanPoint& p = plan.points[point];
    poll.nPoint = point;
    poll.strPoint = p.strName;
    poll.strUnit = p.strUnit;
    poll.nNetNumber = p.nNetNumber;
    poll.nZ = p.nZ;
    poll.nR = p.nR;
    poll.nDataType = p.nDataType;
    const int64_t start = m_clock.MonotonicNs();
    poll.nMerged = schedule.Begin(point, start);
    poll.nResult = port.Exchange(where, p.nNetNumber, CMD_READ_PARAM, p.nZ, p.nR, 0);
    poll.dRoundTripMs = static_cast<double>(m_clock.MonotonicNs() - start) / 1e6;
    // Cut before its first byte by the stop: not a measurement, and not counted.
    poll.bInterrupted =
        poll.nResult == EXCH_NO_REPLY && port.m_nRxCount == 0 && line.serial->Interrupted();
    // With m_nCount 3, the third counted poll of a point retires it; the line's loop ends once
    // Next returns false.
    if (!poll.bInterrupted && m_nCount > 0 && ++counted[point] >= m_nCount) schedule.Retire(point);
    poll.exchange = port;
    {
      const std::lock_guard<std::mutex> lock(m_sinkMutex);
      m_sink.OnPointPoll(poll);
    }
  }
  // The line is closed and released before it counts as done, so a true WaitDone comes after every
  // line's port is closed.
  line.serial->Close();
  line.serial->Release();  // a network line's connection goes with the run
  {
    const std::lock_guard<std::mutex> lock(m_doneMutex);
    ++m_nLinesDone;
  }
  m_doneChanged.notify_all();
  m_sink.OnLineEnded(index);
}
