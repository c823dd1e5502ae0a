// Where a read ends, as arithmetic: bytes received at given times, the deadline of the next
// wait and how a read that stops at a given time ended. The lines' own tests run the same
// rule against a pseudo-terminal and ser2net.
#include "read_deadline.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "clock.h"
#include "serial_line.h"

namespace {

// An arbitrary start, far from 0, so that a time taken from the wrong origin shows.
constexpr int64_t kStartNs = 7'000'000'000'123;

// Milliseconds after the start, plus `extra_ns`.
constexpr int64_t At(int64_t ms, int64_t extra_ns = 0) {
  return kStartNs + ms * NS_PER_MS + extra_ns;
}

struct Arrival {
  int64_t at_ns;
  size_t count;
};

struct ReadCase {
  const char* name;
  int total_limit_ms;
  size_t wanted;
  std::vector<Arrival> arrivals;
  int64_t next_deadline_ns;  // after the arrivals
  int64_t stop_ns;
  bool interrupted;
  int end;
};

const int kLocal = READ_TOTAL_TIMEOUT_MS;  // 200
const int kNet300 = READ_TOTAL_TIMEOUT_MS + 300;

TEST(ReadDeadline, TableOfReads) {
  const ReadCase cases[] = {
      // Nothing comes.
      {"silent until the limit", kLocal, 300, {}, At(200), At(200), false, READ_END_TIME_LIMIT},
      {"silent, woken 1 ns early", kLocal, 300, {}, At(200), At(200, -1), false, READ_END_UNKNOWN},
      {"silent, hung up early", kLocal, 300, {}, At(200), At(50), false, READ_END_UNKNOWN},
      {"silent, interrupted", kLocal, 300, {}, At(200), At(10), true, READ_END_INTERRUPTED},
      {"silent, interrupted past the limit",
       kLocal,
       300,
       {},
       At(200),
       At(250),
       true,
       READ_END_INTERRUPTED},
      // The silence after the last byte, not after the first or the start.
      {"one piece, then 40 ms", kLocal, 300, {{At(5), 3}}, At(45), At(45), false, READ_END_SILENCE},
      {"one piece, then 40 ms less 1 ns",
       kLocal,
       300,
       {{At(5), 3}},
       At(45),
       At(45, -1),
       false,
       READ_END_UNKNOWN},
      {"two pieces, silence from the second",
       kLocal,
       300,
       {{At(5), 3}, {At(30), 4}},
       At(70),
       At(70),
       false,
       READ_END_SILENCE},
      {"two pieces, 40 ms after the first only",
       kLocal,
       300,
       {{At(5), 3}, {At(30), 4}},
       At(70),
       At(45),
       false,
       READ_END_UNKNOWN},
      {"an empty receive prolongs nothing",
       kLocal,
       300,
       {{At(5), 3}, {At(30), 0}},
       At(45),
       At(45),
       false,
       READ_END_SILENCE},
      // The total limit comes before the silence and wins when both have passed.
      {"late piece, cut by the limit",
       kLocal,
       300,
       {{At(170), 9}},
       At(200),
       At(200),
       false,
       READ_END_TIME_LIMIT},
      {"past both", kLocal, 300, {{At(170), 9}}, At(200), At(215), false, READ_END_TIME_LIMIT},
      // An interrupt ends only a read that has received nothing.
      {"interrupted with bytes", kLocal, 300, {{At(5), 3}}, At(45), At(20), true, READ_END_UNKNOWN},
      {"interrupted with bytes, then silence",
       kLocal,
       300,
       {{At(5), 3}},
       At(45),
       At(45),
       true,
       READ_END_SILENCE},
      // Every byte asked for.
      {"full in two pieces",
       kLocal,
       8,
       {{At(5), 3}, {At(6), 5}},
       At(46),
       At(6),
       false,
       READ_END_FULL},
      {"full, though interrupted and late",
       kLocal,
       8,
       {{At(5), 8}},
       At(45),
       At(300),
       true,
       READ_END_FULL},
      {"nothing asked for", kLocal, 0, {}, At(200), At(0), false, READ_END_FULL},
      // A network line's delay allowance lengthens the total limit only.
      {"allowance, silent", kNet300, 300, {}, At(500), At(450), false, READ_END_UNKNOWN},
      {"allowance, silent to its end",
       kNet300,
       300,
       {},
       At(500),
       At(500),
       false,
       READ_END_TIME_LIMIT},
      {"allowance, silence after a byte",
       kNet300,
       300,
       {{At(300), 2}},
       At(340),
       At(340),
       false,
       READ_END_SILENCE},
      {"allowance, late piece",
       kNet300,
       300,
       {{At(480), 2}},
       At(500),
       At(500),
       false,
       READ_END_TIME_LIMIT},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    CReadDeadline read(kStartNs, c.total_limit_ms, c.wanted);
    size_t count = 0;
    for (const Arrival& a : c.arrivals) {
      read.Received(a.count, a.at_ns);
      count += a.count;
    }
    EXPECT_EQ(read.Count(), count);
    EXPECT_EQ(read.Complete(), count >= c.wanted);
    EXPECT_EQ(read.WatchesInterrupt(), count == 0);
    EXPECT_EQ(read.TotalDeadlineNs(), At(c.total_limit_ms));
    EXPECT_EQ(read.NextDeadlineNs() - kStartNs, c.next_deadline_ns - kStartNs);
    EXPECT_EQ(read.EndAt(c.stop_ns, c.interrupted), c.end);
  }
}

}  // namespace
