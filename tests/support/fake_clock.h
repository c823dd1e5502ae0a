// A local clock that a test sets and moves by hand.
#pragma once

#include <cstdint>

#include "clock.h"

class FakeClock : public IClock {
 public:
  LocalTime now{2011, 3, 14, 12, 0, 0, 0};
  int reads = 0;  // how often the clock was read

  LocalTime Now() override {
    ++reads;
    return now;
  }

  void SetDate(int year, int month, int day) {
    now.year = year;
    now.month = month;
    now.day = day;
  }

  void SetTime(int hour, int minute, int second, int millisecond) {
    now.hour = hour;
    now.minute = minute;
    now.second = second;
    now.millisecond = millisecond;
  }

  // Moves the time of day on; passing midnight moves to the next day of the month (tests
  // stay away from month ends).
  void AdvanceMs(int64_t ms) {
    int64_t day_ms = ((now.hour * 60 + now.minute) * 60 + now.second) * 1000LL + now.millisecond;
    day_ms += ms;
    const int64_t day = 24LL * 3600 * 1000;
    now.day += static_cast<int>(day_ms / day);
    day_ms %= day;
    now.hour = static_cast<int>(day_ms / 3600000);
    now.minute = static_cast<int>(day_ms / 60000 % 60);
    now.second = static_cast<int>(day_ms / 1000 % 60);
    now.millisecond = static_cast<int>(day_ms % 1000);
  }
};
