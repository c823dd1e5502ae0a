// Timers as window timers behave, for a front end that runs its own event loop on a monotonic
// clock (the headless poller; the tests' real-time dialog).
#pragma once

#include <cstdint>
#include <vector>

// Each timer ticks every interval, the first tick one interval after it was set, and never
// has more than one tick waiting. A tick taken late moves the timer's next tick to the first
// multiple of its interval after the time it was taken, so ticks missed during a long poll
// merge into one instead of coming in a burst.
class CTimerSet {
 public:
  // Creates timer `nTimer`, or sets it anew when it exists.
  void Set(int nTimer, int64_t interval_ns, int64_t now_ns);
  void Kill(int nTimer);
  bool Empty() const { return m_timers.empty(); }
  // When the earliest tick falls due; false when there is no timer.
  bool NextDue(int64_t& due_ns) const;
  // Takes the tick that is due at now_ns, the earliest first (a lower number first when two
  // are equal), and moves that timer on. False when no tick is due.
  bool TakeDue(int64_t now_ns, int& nTimer);

 private:
  struct Timer {
    int nTimer;
    int64_t interval_ns;
    int64_t due_ns;
  };
  std::vector<Timer> m_timers;
};
