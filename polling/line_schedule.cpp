/*
 * Keeps each point's period, next due time and last start time. Start puts every point due at one
 * moment, Next picks the earliest due point that is not retired, Begin moves that point's next
 * tick, and Retire drops the point from later turns.
 */
#include "line_schedule.h"

#include "poll_engine.h"

CLineSchedule::CLineSchedule(const std::vector<int>& periods_ms) {
  m_points.reserve(periods_ms.size());
  for (const int period : periods_ms) {
    Point p;
    p.nPeriodNs = int64_t{PollPeriod(period)} * 1000000;
    m_points.push_back(p);
  }
}

void CLineSchedule::Start(int64_t now_ns) {
  for (Point& p : m_points) {
    p.nDueNs = now_ns;
    p.nLastStartNs = now_ns;
    p.bRetired = false;
  }
}

bool CLineSchedule::Next(size_t& point, int64_t& due_ns) const {
  bool found = false;
  for (size_t i = 0; i < m_points.size(); ++i) {
    const Point& p = m_points[i];
    if (p.bRetired) continue;
    if (!found || p.nDueNs < due_ns ||
        (p.nDueNs == due_ns && p.nLastStartNs < m_points[point].nLastStartNs)) {
      found = true;
      point = i;
      due_ns = p.nDueNs;
    }
  }
  return found;
}

int CLineSchedule::Begin(size_t point, int64_t now_ns) {
  Point& p = m_points[point];
  int64_t merged = 0;
  // Period 100 ms, due at 1000 ms, begun at 1250 ms: merged is 2, and the next due time is 1300
  // ms, still on the 1000 + k×100 grid.
  if (now_ns > p.nDueNs) merged = (now_ns - p.nDueNs) / p.nPeriodNs;
  p.nDueNs += (merged + 1) * p.nPeriodNs;
  p.nLastStartNs = now_ns;
  return merged > INT32_MAX ? INT32_MAX : static_cast<int>(merged);
}

void CLineSchedule::Retire(size_t point) {
  m_points[point].bRetired = true;
}
