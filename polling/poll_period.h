// The periods periodic polling runs at.
#pragma once

inline constexpr int MIN_PERIOD_MS = 50;

// The period periodic polling runs at: at least 50 ms.
int PollPeriod(int period);
// The quiet flush timer's interval for a period: 50 periods and 50 ms, at most INT_MAX.
int FlushInterval(int period);
