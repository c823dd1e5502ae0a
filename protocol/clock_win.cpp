/*
 * Fills WallTime on Windows from GetLocalTime and derives the UTC offset from the zone's bias.
 */
#include <windows.h>

#include "clock.h"

WallTime SystemWallTime() {
  SYSTEMTIME local{};
  GetLocalTime(&local);
  TIME_ZONE_INFORMATION zone{};
  const DWORD kind = GetTimeZoneInformation(&zone);
  // Bias is UTC minus local time, in minutes.
  LONG bias = zone.Bias;
  // The extra bias applies only for the period the zone reports as in force.
  if (kind == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
  if (kind == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
  WallTime t;
  t.nYear = local.wYear;
  t.nMonth = local.wMonth;
  t.nDay = local.wDay;
  t.nHour = local.wHour;
  t.nMinute = local.wMinute;
  t.nSecond = local.wSecond;
  t.nMillisecond = local.wMilliseconds;
  // The offset is negated and in seconds: a bias of -180 minutes gives +10800.
  t.nUtcOffsetS = -static_cast<long>(bias) * 60;
  return t;
}
