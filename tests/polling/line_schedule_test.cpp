// The turns the points of one line take, on a clock the test moves: each exchange of a point
// lasts as long as the test says, and the line runs the next one when it is due.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "line_schedule.h"

namespace {

constexpr int64_t kMs = 1000000;

struct Turn {
  size_t point;
  int64_t due;
  int64_t start;
  int merged;
};

// Runs the line until `until`: every exchange of point i lasts durations[i].
std::vector<Turn> RunLine(CLineSchedule& schedule, const std::vector<int64_t>& durations,
                          int64_t until) {
  std::vector<Turn> turns;
  schedule.Start(0);
  int64_t now = 0;
  size_t point = 0;
  int64_t due = 0;
  while (schedule.Next(point, due)) {
    now = std::max(now, due);
    if (now >= until) break;
    turns.push_back({point, due, now, schedule.Begin(point, now)});
    now += durations[point];
  }
  return turns;
}

int PollsOf(const std::vector<Turn>& turns, size_t point) {
  return static_cast<int>(
      std::count_if(turns.begin(), turns.end(), [&](const Turn& t) { return t.point == point; }));
}

TEST(LineScheduleTest, PointsKeepTheirOwnPeriodsWhenTheLineHasTime) {
  CLineSchedule schedule({100, 250, 1000});
  const std::vector<Turn> turns = RunLine(schedule, {10 * kMs, 10 * kMs, 10 * kMs}, 10000 * kMs);
  EXPECT_EQ(PollsOf(turns, 0), 100);
  EXPECT_EQ(PollsOf(turns, 1), 40);
  EXPECT_EQ(PollsOf(turns, 2), 10);
  for (const Turn& t : turns) {
    EXPECT_EQ(t.merged, 0);
    // Late only by the exchanges of the others due at the same moment.
    EXPECT_LE(t.start - t.due, 20 * kMs) << "point " << t.point << " at " << t.start;
  }
}

TEST(LineScheduleTest, PointsDueTogetherGoInThePlansOrder) {
  CLineSchedule schedule({1000, 1000, 1000});
  const std::vector<Turn> turns = RunLine(schedule, {5 * kMs, 5 * kMs, 5 * kMs}, 2000 * kMs);
  ASSERT_EQ(turns.size(), 6u);
  for (size_t i = 0; i < turns.size(); ++i) EXPECT_EQ(turns[i].point, i % 3);
  EXPECT_EQ(turns[3].start, 1000 * kMs);  // the next round starts on the period, not later
}

TEST(LineScheduleTest, TicksALineCannotKeepUpWithAreMergedAndCounted) {
  // 50 ms asked, 120 ms per exchange: every tick is either polled or merged into a poll, and
  // the next tick stays on the point's 50 ms grid.
  CLineSchedule schedule({50});
  const int64_t until = 6000 * kMs;
  const std::vector<Turn> turns = RunLine(schedule, {120 * kMs}, until);
  int merged = 0;
  for (const Turn& t : turns) {
    merged += t.merged;
    EXPECT_EQ(t.due % (50 * kMs), 0);
    // The poll serves its due tick and the ticks merged into it, the last one just past.
    EXPECT_LE(t.due + t.merged * 50 * kMs, t.start);
    EXPECT_LT(t.start, t.due + (t.merged + 1) * 50 * kMs);
  }
  EXPECT_EQ(static_cast<int>(turns.size()), 50);  // 6 s of 120 ms exchanges
  EXPECT_GT(merged, 0);
  // Ticks 0, 50, ... up to the last poll's start: each polled or merged once.
  const int64_t last = turns.back().start;
  EXPECT_EQ(static_cast<int64_t>(turns.size()) + merged, last / (50 * kMs) + 1);
}

TEST(LineScheduleTest, ASilentPointSlowsItsNeighboursButNeverStarvesThem) {
  // Point 0 waits out the 200 ms no-reply limit on every poll; point 1 answers in 10 ms.
  CLineSchedule schedule({100, 100});
  const std::vector<Turn> turns = RunLine(schedule, {200 * kMs, 10 * kMs}, 10000 * kMs);
  EXPECT_GE(PollsOf(turns, 1), 45);  // one turn in each 210 ms round
  EXPECT_GE(PollsOf(turns, 0), 45);
  for (const Turn& t : turns) {
    if (t.point == 1) {
      EXPECT_LE(t.start - t.due, 200 * kMs) << "at " << t.start;
    }
  }
}

TEST(LineScheduleTest, ARetiredPointTakesNoMoreTurns) {
  CLineSchedule schedule({100, 100});
  schedule.Start(0);
  size_t point = 9;
  int64_t due = -1;
  ASSERT_TRUE(schedule.Next(point, due));
  EXPECT_EQ(point, 0u);
  schedule.Retire(0);
  ASSERT_TRUE(schedule.Next(point, due));
  EXPECT_EQ(point, 1u);
  schedule.Retire(1);
  EXPECT_FALSE(schedule.Next(point, due));
}

TEST(LineScheduleTest, PeriodsBelowTheFloorRunAtFiftyMilliseconds) {
  CLineSchedule schedule({1, 49, 50});
  for (size_t i = 0; i < schedule.size(); ++i) EXPECT_EQ(schedule.PeriodNs(i), 50 * kMs);
}

}  // namespace
