/*
 * Keeps the timers in an unsorted vector that each call scans linearly. Set replaces a timer by
 * its number, NextDue finds the earliest tick, and TakeDue hands out one due tick and moves that
 * timer forward.
 */
#include "timer_set.h"

#include <algorithm>

void CTimerSet::Set(int nTimer, int64_t interval_ns, int64_t now_ns) {
  Kill(nTimer);
  // The floor of 1 ns keeps TakeDue from dividing by zero.
  interval_ns = std::max<int64_t>(interval_ns, 1);
  m_timers.push_back({nTimer, interval_ns, now_ns + interval_ns});
}

void CTimerSet::Kill(int nTimer) {
  std::erase_if(m_timers, [nTimer](const Timer& t) { return t.nTimer == nTimer; });
}

bool CTimerSet::NextDue(int64_t& due_ns) const {
  if (m_timers.empty()) return false;
  due_ns = m_timers.front().due_ns;
  for (const Timer& t : m_timers) due_ns = std::min(due_ns, t.due_ns);
  return true;
}

bool CTimerSet::TakeDue(int64_t now_ns, int& nTimer) {
  Timer* first = nullptr;
  for (Timer& t : m_timers) {
    if (t.due_ns > now_ns) continue;
    if (first == nullptr || t.due_ns < first->due_ns ||
        (t.due_ns == first->due_ns && t.nTimer < first->nTimer))
      first = &t;
  }
  if (first == nullptr) return false;
  // The next tick is the first one of the timer's own rhythm that lies after now.
  first->due_ns += ((now_ns - first->due_ns) / first->interval_ns + 1) * first->interval_ns;
  nTimer = first->nTimer;
  return true;
}
