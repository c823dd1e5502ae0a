/*
 * Raises a poll period to the 50 ms floor and derives the quiet flush interval from a period.
 */
#include "poll_period.h"

#include <climits>
#include <cstdint>

int PollPeriod(int period) {
  return period < MIN_PERIOD_MS ? MIN_PERIOD_MS : period;
}

int FlushInterval(int period) {
  // Computed in 64 bits so that 50 periods cannot overflow before the clamp to INT_MAX.
  const int64_t ms = 50 * static_cast<int64_t>(period) + 50;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}
