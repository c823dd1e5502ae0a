#include "clock.h"

#include <ctime>

namespace {

class CSystemClock : public IClock {
 public:
  LocalTime Now() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min,
                     // A leap second reads as the last second of its minute.
                     local.tm_sec > 59 ? 59 : local.tm_sec, static_cast<int>(ts.tv_nsec / 1000000)};
  }
};

}  // namespace

IClock& SystemClock() {
  static CSystemClock clock;
  return clock;
}
