/*
 * Backs SystemClock() with one process-wide object. Its wall time comes from the per-platform
 * SystemWallTime, and its monotonic time and waits use steady_clock.
 */
#include "clock.h"

#include <chrono>

namespace {

class CSystemClock : public IClock {
 public:
  WallTime Now() override;
  int64_t MonotonicNs() override { return ::MonotonicNs(); }
  void WaitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, int64_t due_ns,
                 const std::function<bool()>& done) override {
    // steady_clock is the clock MonotonicNs() reads.
    const std::chrono::steady_clock::time_point until{std::chrono::nanoseconds(due_ns)};
    // With a predicate, wait_until returns once done() holds or the deadline passes, and it
    // rechecks done() after spurious wakeups.
    wake.wait_until(lock, until, done);
  }
};

}  // namespace

WallTime CSystemClock::Now() {
  return SystemWallTime();
}

int64_t MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t UnixTimeMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

IClock& SystemClock() {
  // A function-local static is initialised once, even when several threads call this first.
  static CSystemClock clock;
  return clock;
}
