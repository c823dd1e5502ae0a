// The timers of a front end's own event loop: ticks that fall due during a long poll merge
// into one and keep the timer's rhythm.
#include "timer_set.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(TimerSet, TicksMergeInsteadOfPilingUp) {
  constexpr int64_t ms = 1000000;
  CTimerSet timers;
  int64_t due = 0;
  int id = 0;
  EXPECT_FALSE(timers.NextDue(due));
  EXPECT_FALSE(timers.TakeDue(0, id));

  timers.Set(2, 50 * ms, 1000 * ms);  // first tick one interval after creation
  timers.Set(3, 2550 * ms, 1000 * ms);
  ASSERT_TRUE(timers.NextDue(due));
  EXPECT_EQ(due, 1050 * ms);
  EXPECT_FALSE(timers.TakeDue(1049 * ms, id));
  ASSERT_TRUE(timers.TakeDue(1050 * ms, id));
  EXPECT_EQ(id, 2);
  EXPECT_FALSE(timers.TakeDue(1050 * ms, id));  // one tick, not two
  ASSERT_TRUE(timers.NextDue(due));
  EXPECT_EQ(due, 1100 * ms);

  // A poll of 237 ms: the ticks that fell due meanwhile come as one, and the next one keeps
  // the timer's rhythm.
  ASSERT_TRUE(timers.TakeDue(1337 * ms, id));
  EXPECT_EQ(id, 2);
  EXPECT_FALSE(timers.TakeDue(1337 * ms, id));
  ASSERT_TRUE(timers.NextDue(due));
  EXPECT_EQ(due, 1350 * ms);

  // Due together: the earlier first, then the lower number.
  ASSERT_TRUE(timers.TakeDue(3600 * ms, id));
  EXPECT_EQ(id, 2);  // due since 1350
  ASSERT_TRUE(timers.TakeDue(3600 * ms, id));
  EXPECT_EQ(id, 3);  // due since 3550
  EXPECT_FALSE(timers.TakeDue(3600 * ms, id));
  timers.Set(1, 50 * ms, 3600 * ms);
  timers.Set(4, 50 * ms, 3600 * ms);
  ASSERT_TRUE(timers.TakeDue(3650 * ms, id));
  EXPECT_EQ(id, 1);
  ASSERT_TRUE(timers.TakeDue(3650 * ms, id));
  EXPECT_EQ(id, 2);
  ASSERT_TRUE(timers.TakeDue(3650 * ms, id));
  EXPECT_EQ(id, 4);

  // Set again starts anew; a killed timer ticks no more.
  timers.Set(2, 1000 * ms, 3650 * ms);
  timers.Kill(1);
  timers.Kill(3);
  timers.Kill(4);
  EXPECT_FALSE(timers.TakeDue(4649 * ms, id));
  ASSERT_TRUE(timers.TakeDue(4650 * ms, id));
  EXPECT_EQ(id, 2);
  timers.Kill(2);
  EXPECT_TRUE(timers.Empty());
  EXPECT_FALSE(timers.NextDue(due));
}
