// A FakeDialog whose timers tick in real time, for end-to-end runs and benchmarks.
//
// Run() is a small event loop: it sleeps in ppoll() until the next timer falls due and then
// delivers that tick, earliest first. Ticks that fall due while a handler runs merge, as
// window timers do (CTimerSet): a timer has at most one tick pending, delivered as soon as
// the handler returns, and its next tick comes at the next multiple of its interval after
// that.
#pragma once

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>

#include "fake_dialog.h"
#include "timer_set.h"

class RealTimeDialog : public FakeDialog {
 public:
  using Clock = std::chrono::steady_clock;

  void SetTimer(int timer_id, int interval_ms) override {
    FakeDialog::SetTimer(timer_id, interval_ms);
    timers_.Set(timer_id, Ns(std::chrono::milliseconds(std::max(interval_ms, 1))), NowNs());
  }

  void KillTimer(int timer_id) override {
    FakeDialog::KillTimer(timer_id);
    timers_.Kill(timer_id);
  }

  // Delivers timer ticks to `dlg` until `duration` has passed.
  void Run(CPollDlg& dlg, Clock::duration duration) {
    const int64_t end = NowNs() + Ns(duration);
    for (;;) {
      int64_t next = 0;
      SleepUntil(timers_.NextDue(next) ? std::min(next, end) : end);
      const int64_t now = NowNs();
      if (now >= end) return;
      int id = 0;
      if (!timers_.TakeDue(now, id)) continue;  // one tick for everything due up to now
      ++ticks[id];
      Tick(dlg, id);  // may set or kill timers
    }
  }

  std::map<int, int> ticks;  // ticks delivered per timer

 private:
  static int64_t Ns(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  }
  static int64_t NowNs() { return Ns(Clock::now().time_since_epoch()); }

  static void SleepUntil(int64_t t_ns) {
    for (;;) {
      const int64_t ns = t_ns - NowNs();
      if (ns <= 0) return;
      const timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
      ppoll(nullptr, 0, &ts, nullptr);
    }
  }

  CTimerSet timers_;
};
