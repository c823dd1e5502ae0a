// A FakeDialog whose timers tick in real time, for end-to-end runs and benchmarks.
//
// Run() is a small event loop: it sleeps in ppoll() until the next timer falls due and then
// delivers that tick, earliest first. Ticks that fall due while a handler runs merge, as
// window timers do: a timer has at most one tick pending, delivered as soon as the handler
// returns, and its next tick comes at the next multiple of its interval after that.
#pragma once

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>

#include "fake_dialog.h"

class RealTimeDialog : public FakeDialog {
 public:
  using Clock = std::chrono::steady_clock;

  void SetTimer(int timer_id, int interval_ms) override {
    FakeDialog::SetTimer(timer_id, interval_ms);
    const auto interval = std::chrono::milliseconds(std::max(interval_ms, 1));
    due_[timer_id] = Due{Clock::now() + interval, interval};
  }

  void KillTimer(int timer_id) override {
    FakeDialog::KillTimer(timer_id);
    due_.erase(timer_id);
  }

  // Delivers timer ticks to `dlg` until `duration` has passed.
  void Run(CPollDlg& dlg, Clock::duration duration) {
    const Clock::time_point end = Clock::now() + duration;
    for (;;) {
      auto next = std::min_element(due_.begin(), due_.end(), [](const auto& a, const auto& b) {
        return a.second.at < b.second.at;
      });
      const Clock::time_point wake = next == due_.end() ? end : std::min(next->second.at, end);
      SleepUntil(wake);
      const Clock::time_point now = Clock::now();
      if (now >= end) return;
      if (next == due_.end() || next->second.at > now) continue;
      // One tick for everything that fell due up to now.
      Due& due = next->second;
      while (due.at <= now) due.at += due.interval;
      const int id = next->first;
      ++ticks[id];
      Tick(dlg, id);  // may set or kill timers
    }
  }

  std::map<int, int> ticks;  // ticks delivered per timer

 private:
  struct Due {
    Clock::time_point at;
    Clock::duration interval;
  };

  static void SleepUntil(Clock::time_point t) {
    for (;;) {
      const auto left = t - Clock::now();
      if (left <= Clock::duration::zero()) return;
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      const timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
      ppoll(nullptr, 0, &ts, nullptr);
    }
  }

  std::map<int, Due> due_;
};
