// A clock that a test sets and moves by hand.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "clock.h"

class FakeClock : public IClock {
 public:
  WallTime now{2011, 3, 14, 12, 0, 0, 0};
  int reads = 0;  // how often the wall clock was read
  // The monotonic clock. Threads read it while the test moves it.
  std::atomic<int64_t> monotonic_ns{1'000'000'000};
  // A wait moves the monotonic clock on to its due time at once, so a run of many periods
  // takes no real time (each thread's waits move the one clock forward, never back).
  bool jump_on_wait = false;

  WallTime Now() override {
    ++reads;
    return now;
  }
  int64_t MonotonicNs() override { return monotonic_ns.load(); }

  void WaitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, int64_t due_ns,
                 const std::function<bool()>& done) override {
    while (!done()) {
      if (jump_on_wait) {
        int64_t t = monotonic_ns.load();
        while (t < due_ns && !monotonic_ns.compare_exchange_weak(t, due_ns)) {
        }
        return;
      }
      if (monotonic_ns.load() >= due_ns) return;
      // The test moves the clock without the waiter's lock: look again shortly.
      wake.wait_for(lock, std::chrono::milliseconds(1));
    }
  }

  void SetDate(int year, int month, int day) {
    now.nYear = year;
    now.nMonth = month;
    now.nDay = day;
  }

  void SetTime(int hour, int minute, int second, int millisecond) {
    now.nHour = hour;
    now.nMinute = minute;
    now.nSecond = second;
    now.nMillisecond = millisecond;
  }

  // Moves both clocks on; the time of day passing midnight moves to the next day of the
  // month (tests stay away from month ends).
  void AdvanceMs(int64_t ms) {
    monotonic_ns += ms * NS_PER_MS;
    int64_t day_ms =
        ((now.nHour * 60 + now.nMinute) * 60 + now.nSecond) * 1000LL + now.nMillisecond;
    day_ms += ms;
    const int64_t day = 24LL * 3600 * 1000;
    now.nDay += static_cast<int>(day_ms / day);
    day_ms %= day;
    now.nHour = static_cast<int>(day_ms / 3600000);
    now.nMinute = static_cast<int>(day_ms / 60000 % 60);
    now.nSecond = static_cast<int>(day_ms / 1000 % 60);
    now.nMillisecond = static_cast<int>(day_ms % 1000);
  }
};
