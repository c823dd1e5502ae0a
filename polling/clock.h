// The local clock, replaceable in tests. SystemClock() (platform.h) reads the system's.
#pragma once

struct LocalTime {
  int year;         // e.g. 2011
  int month;        // 1..12
  int day;          // 1..31
  int hour;         // 0..23
  int minute;       // 0..59
  int second;       // 0..59
  int millisecond;  // 0..999
};

class IClock {
 public:
  virtual ~IClock() = default;
  virtual LocalTime Now() = 0;
};

IClock& SystemClock();
