/*
 * Fills WallTime on POSIX from CLOCK_REALTIME broken down by localtime_r, with milliseconds taken
 * from the nanoseconds and the offset from tm_gmtoff.
 */
#include <time.h>

#include "clock.h"

WallTime SystemWallTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  WallTime t;
  t.nYear = local.tm_year + 1900;
  t.nMonth = local.tm_mon + 1;
  t.nDay = local.tm_mday;
  t.nHour = local.tm_hour;
  t.nMinute = local.tm_min;
  t.nSecond = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second: the minute's last
  t.nMillisecond = static_cast<int>(ts.tv_nsec / 1000000);
  t.nUtcOffsetS = local.tm_gmtoff;
  return t;
}
