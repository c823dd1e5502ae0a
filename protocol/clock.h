// The tool's one clock: the monotonic clock that intervals, deadlines and schedules run on,
// and the local wall clock that logs and records show. Whatever keeps time takes an IClock,
// so tests give it a clock they move by hand; SystemClock() reads the system's.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

// A local date and time with milliseconds and the zone's offset from UTC.
struct WallTime {
  int nYear = 1970;
  int nMonth = 1;        // 1..12
  int nDay = 1;          // 1..31
  int nHour = 0;         // 0..23
  int nMinute = 0;       // 0..59 (a leap second reads as 59)
  int nSecond = 0;       // 0..59
  int nMillisecond = 0;  // 0..999
  long nUtcOffsetS = 0;  // seconds east of UTC
};

inline constexpr int64_t NS_PER_MS = 1000000;

// The system's monotonic clock, nanoseconds from an arbitrary start. For the waits of the
// serial and network lines, which block in the system's own calls.
int64_t MonotonicNs();
// Milliseconds since the Unix epoch, UTC: for ages that outlive the process.
int64_t UnixTimeMs();
// The system's local wall time (one file per platform); what SystemClock().Now() reads.
WallTime SystemWallTime();

class IClock {
 public:
  virtual ~IClock() = default;
  // The local wall time now.
  virtual WallTime Now() = 0;
  // The monotonic clock, nanoseconds.
  virtual int64_t MonotonicNs() = 0;
  // Waits on `wake` (with `lock` held on entry and return) until MonotonicNs() reaches
  // `due_ns` or `done()` holds; whoever makes `done()` true notifies `wake`.
  virtual void WaitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                         int64_t due_ns, const std::function<bool()>& done) = 0;
};

// The system's clocks; one object for the whole process, safe from any thread.
IClock& SystemClock();
