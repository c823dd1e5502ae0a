// A plan's run: every line of the plan on a thread of its own, polling its points in turn on
// its schedule (CLineSchedule), so a silent instrument or a failing port on one line never
// delays another. Each poll is handed to the sink as it completes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "instrument_port.h"
#include "poll_outcome.h"
#include "poll_plan.h"

class ISerialLine;

class IPlanSink {
 public:
  virtual ~IPlanSink() = default;
  // A poll of a point has completed, named as the plan names it (nLine, nPoint index the
  // plan). Called on the line's thread; calls of all lines are serialized by the run, so the
  // sink needs no lock of its own against them.
  virtual void OnPointPoll(const PollOutcome& poll) = 0;
  // The line has ended (its polls counted out, or the run stopped). On the line's thread.
  virtual void OnLineEnded(size_t /*nLine*/) {}
};

// One line as the run polls it: the plan's line, the device the front end resolved for it and
// the serial line the run owns for it.
struct PlanRunLine {
  const PlanLine* plan = nullptr;
  int nPort = 0;          // the COM port number the exchange carries (0 for a named device)
  std::string strDevice;  // the device to open
  std::unique_ptr<ISerialLine> serial;
};

class CPlanRun {
 public:
  // The run owns `lines`; their plan lines must outlive it. `count` > 0: each point is polled
  // that many times (interrupted polls not counted), then its line ends when all its points
  // have. Waits and round trips are measured on `clock`'s monotonic clock.
  CPlanRun(std::vector<PlanRunLine> lines, IPlanSink& sink, IClock& clock, int count = 0);
  ~CPlanRun();  // Stop()
  CPlanRun(const CPlanRun&) = delete;
  CPlanRun& operator=(const CPlanRun&) = delete;

  // Starts every line's thread; each polls all its points at once, then on their periods.
  void Start();
  // Makes every line stop: waits between polls end, exchanges under way stop waiting (a reply
  // already coming is taken whole). Safe from any thread; not from a signal handler.
  void RequestStop();
  // RequestStop(), then waits for every line to end.
  void Stop();
  // Waits up to `timeout_ms` for every line to end by itself (its polls counted out). True
  // when they all have.
  bool WaitDone(int timeout_ms);

 private:
  void RunLine(size_t index);

  std::vector<PlanRunLine> m_lines;
  IPlanSink& m_sink;
  IClock& m_clock;
  const int m_nCount;
  std::vector<std::thread> m_threads;

  std::mutex m_mutex;  // the stop flag's waits, and the sink's calls (m_sinkMutex)
  std::condition_variable m_wake;
  std::atomic<bool> m_bStop{false};
  std::mutex m_sinkMutex;
  std::mutex m_doneMutex;
  std::condition_variable m_doneChanged;
  size_t m_nLinesDone = 0;
};
