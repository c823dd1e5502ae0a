// When each point of one serial line is polled. The line carries one exchange at a time, so
// its points take turns: each has its own period, and the point due earliest goes next; of
// points due at the same moment, the one whose last poll began longest ago (at the start, the
// plan's order). A point whose ticks pass while the line is busy with others (or
// with its own slow exchange) has them merged into its next poll, as the window's timer
// merges ticks: the poll counts them, and the point's next tick stays on its own grid. No
// point waits on another for longer than the others' exchanges in between, so a silent
// instrument slows its neighbours on the line but never starves them.
//
// Pure arithmetic on a monotonic clock in nanoseconds, so tests give it any times they like.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CLineSchedule {
 public:
  // One entry per point: its period in ms (raised to the 50 ms floor).
  explicit CLineSchedule(const std::vector<int>& periods_ms);

  // Every point due at `now_ns`: polling starts with the first point.
  void Start(int64_t now_ns);

  // The point to poll next (the earliest due of those not Retired) and when it is due.
  // False when every point is retired.
  bool Next(size_t& point, int64_t& due_ns) const;

  // The poll of `point` starts at `now_ns` (at or after its due time). Returns how many of its
  // ticks passed beyond the one this poll serves (merged into it), and moves its next tick to
  // the first one after `now_ns` on its grid. A point kept waiting while it is due is next
  // once the poll under way ends, since the one polled now is due again only after `now_ns`:
  // no point waits longer than one exchange of each other point on the line.
  int Begin(size_t point, int64_t now_ns);

  // The point takes no more turns (its polls are counted out).
  void Retire(size_t point);

  size_t size() const { return m_points.size(); }
  int64_t PeriodNs(size_t point) const { return m_points[point].nPeriodNs; }

 private:
  struct Point {
    int64_t nPeriodNs = 0;
    int64_t nDueNs = 0;
    int64_t nLastStartNs = 0;
    bool bRetired = false;
  };
  std::vector<Point> m_points;
};
