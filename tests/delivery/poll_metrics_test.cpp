// The metrics of a run: what records make of the counters, the histogram and the gauges, and
// the exposition format's text of them (escapes, cumulative buckets, families).
#include "poll_metrics.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "instrument_port.h"

namespace {

// Defaults to a 50 ms round trip and a zero WallTime for tests that do not care about either.
PollRecord Record(const std::string& point, const std::string& line, int result,
                  double round_trip_ms = 50, WallTime time = {}) {
  PollRecord r;
  r.strPoint = point;
  r.strLine = line;
  r.nResult = result;
  r.dRoundTripMs = round_trip_ms;
  r.time = time;
  return r;
}

// The rendered lines, without their line ends.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// Matches whole lines only, so that "...} 1" is not found inside "...} 10".
bool Has(const std::string& text, const std::string& line) {
  for (const std::string& l : Lines(text)) {
    if (l == line) return true;
  }
  return false;
}

// A health source that always reports the value it was built with, so a test can fix broker and
// spool figures.
class FixedHealth : public IDeliveryHealth {
 public:
  explicit FixedHealth(DeliveryHealth h) : h_(h) {}
  DeliveryHealth Health() const override { return h_; }

 private:
  DeliveryHealth h_;
};

}  // namespace

// Only backslash, double quote and line feed are escaped, as the exposition format's label values
// require. A tab and UTF-8 bytes pass through unchanged.
TEST(PollMetrics, LabelValuesEscapeBackslashQuoteAndLineFeed) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"flow", "flow"},
      {R"(a"b)", R"(a\"b)"},
      {R"(C:\dev)", R"(C:\\dev)"},
      {"two\nlines", R"(two\nlines)"},
      {R"(\"
)",
       R"(\\\"\n)"},
      {"расход м³/ч\t", "расход м³/ч\t"},  // UTF-8 and a tab stay as they are
  };
  for (const auto& c : cases) EXPECT_EQ(MetricsLabelValue(c.in), c.out) << c.in;
}

// Every nonzero code from 1 to 255 is an error reported by the instrument. Only the named exchange
// codes get labels of their own.
TEST(PollMetrics, ResultCodesMapToAFewLabels) {
  const struct {
    int code;
    const char* label;
  } cases[] = {
      {EXCH_OK, "ok"},
      {1, "instrument_error"},
      {31, "instrument_error"},
      {255, "instrument_error"},
      {EXCH_NO_REPLY, "no_reply"},
      {EXCH_BAD_FRAME, "bad_frame"},
      {EXCH_PORT_ERROR, "port_error"},
  };
  for (const auto& c : cases) EXPECT_EQ(MetricsResultLabel(c.code), c.label) << c.code;
}

// UnixSeconds subtracts the offset from the local time: 03:00 at +03:00 gives 0. With -(3 * 3600 +
// 1800) = -12600 s, 12600 s are added to the local time instead.
TEST(PollMetrics, UnixSecondsOfWallTimes) {
  const struct {
    WallTime t;
    double s;
  } cases[] = {
      {{1970, 1, 1, 0, 0, 0, 0, 0}, 0},
      {{1970, 1, 1, 3, 0, 0, 0, 3 * 3600}, 0},
      {{2026, 12, 17, 12, 0, 0, 123, 3 * 3600}, 1797498000.123},
      {{2011, 3, 14, 23, 59, 59, 999, -(3 * 3600 + 1800)}, 1300159799.999},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(UnixSeconds(c.t), c.s) << IsoTime(c.t);
    // Adding 0.5 before truncating rounds the milliseconds. Otherwise a product such as
    // 1797498000.123 * 1000 that comes out a hair below its integer would lose a millisecond.
    EXPECT_EQ(IsoTime(WallTimeAt(static_cast<int64_t>(c.s * 1000 + 0.5),
                                 static_cast<int>(c.t.nUtcOffsetS))),
              IsoTime(c.t));
  }
}

// The constructor argument becomes the start time that is rendered, as the exposition test below
// shows with 1797411600.5. Codes 31 and 7 both count as instrument_error, which gives flow/north
// 2. Every pair of point and line that was seen renders all five results, with zeros included.
TEST(PollMetrics, PollsAreCountedByPointLineAndResult) {
  CPollMetrics m(1000);
  const PollRecord records[] = {
      Record("flow", "north", EXCH_OK),
      Record("flow", "north", EXCH_OK),
      Record("flow", "north", EXCH_NO_REPLY),
      Record("flow", "north", 31),
      Record("flow", "north", 7),
      Record("temp", "north", EXCH_BAD_FRAME),
      Record("temp", "south", EXCH_PORT_ERROR),
      Record("temp", "south", EXCH_OK),
  };
  for (const PollRecord& r : records) m.Deliver(r);
  const std::string text = m.Render();

  const struct {
    const char* point;
    const char* line;
    const char* counts;  // ok no_reply bad_frame port_error instrument_error
  } expected[] = {
      {"flow", "north", "2 1 0 0 2"},
      {"temp", "north", "0 0 1 0 0"},
      {"temp", "south", "1 0 0 1 0"},
  };
  const char* results[] = {"ok", "no_reply", "bad_frame", "port_error", "instrument_error"};
  for (const auto& e : expected) {
    std::vector<std::string> counts;
    // Splits the space-separated counts in the same order as the results array.
    for (size_t start = 0;;) {
      const size_t blank = std::string(e.counts).find(' ', start);
      counts.push_back(std::string(e.counts).substr(start, blank - start));
      if (blank == std::string::npos) break;
      start = blank + 1;
    }
    for (size_t i = 0; i < 5; ++i) {
      const std::string line = std::string("parampoll_polls_total{point=\"") + e.point +
                               "\",line=\"" + e.line + "\",result=\"" + results[i] + "\"} " +
                               counts[i];
      EXPECT_TRUE(Has(text, line)) << line << "\n" << text;
    }
  }
  // flow never went over the south line: no series for it.
  EXPECT_EQ(text.find("point=\"flow\",line=\"south\""), std::string::npos) << text;
}

// Round trips are observed in seconds (ms / 1000). The bounds run from 0.01 to 0.5 and then +Inf,
// and each bucket counts every observation at or below its bound. So 10 ms counts in le="0.01",
// and 60 ms first appears at 0.075, which makes that bucket 3. The north sum is 5 + 10 + 60 + 200
// + 700 = 975 ms = 0.975. A no-reply round trip is observed, as south's 0.03 shows, but a port
// error's is not.
TEST(PollMetrics, RoundTripBucketsAreCumulativeByLine) {
  CPollMetrics m(0);
  // north: 5 ms, 10 ms (on a bound: in it), 60 ms, 200 ms, 700 ms (above all bounds); a port
  // error's round trip is left out. south: one of 30 ms.
  for (double ms : {5.0, 10.0, 60.0, 200.0, 700.0}) m.Deliver(Record("p", "north", EXCH_OK, ms));
  m.Deliver(Record("p", "north", EXCH_PORT_ERROR, 0.2));
  m.Deliver(Record("q", "south", EXCH_NO_REPLY, 30));
  const std::string text = m.Render();

  const struct {
    const char* line;
    const char* le;
    int count;
  } buckets[] = {
      {"north", "0.01", 2}, {"north", "0.02", 2}, {"north", "0.05", 2}, {"north", "0.075", 3},
      {"north", "0.1", 3},  {"north", "0.15", 3}, {"north", "0.2", 4},  {"north", "0.25", 4},
      {"north", "0.3", 4},  {"north", "0.5", 4},  {"north", "+Inf", 5}, {"south", "0.01", 0},
      {"south", "0.02", 0}, {"south", "0.05", 1}, {"south", "+Inf", 1},
  };
  for (const auto& b : buckets) {
    const std::string line = std::string("parampoll_round_trip_seconds_bucket{line=\"") + b.line +
                             "\",le=\"" + b.le + "\"} " + std::to_string(b.count);
    EXPECT_TRUE(Has(text, line)) << line << "\n" << text;
  }
  EXPECT_TRUE(Has(text, "parampoll_round_trip_seconds_count{line=\"north\"} 5")) << text;
  EXPECT_TRUE(Has(text, "parampoll_round_trip_seconds_sum{line=\"north\"} 0.975")) << text;
  EXPECT_TRUE(Has(text, "parampoll_round_trip_seconds_sum{line=\"south\"} 0.03")) << text;
}

// The gauge takes the line's most recent result only. A port error gives 0, and every other result
// gives 1, because the port was open for that poll to happen.
TEST(PollMetrics, PortOpenFollowsTheLinesLastPoll) {
  const struct {
    std::vector<int> results;
    const char* open;
  } cases[] = {
      {{EXCH_OK}, "1"},
      {{EXCH_PORT_ERROR}, "0"},
      {{EXCH_OK, EXCH_PORT_ERROR}, "0"},
      {{EXCH_PORT_ERROR, EXCH_NO_REPLY}, "1"},
      {{EXCH_PORT_ERROR, 31}, "1"},
      {{EXCH_PORT_ERROR, EXCH_BAD_FRAME}, "1"},
  };
  for (const auto& c : cases) {
    CPollMetrics m(0);
    for (int result : c.results) m.Deliver(Record("p", "COM1", result));
    const std::string line = std::string("parampoll_line_port_open{line=\"COM1\"} ") + c.open;
    EXPECT_TRUE(Has(m.Render(), line)) << line << "\n" << m.Render();
  }
}

// Only an ok result moves a point's timestamp. flow's 12:00:00.250 at +03:00 is 09:00:00.25 UTC,
// which is 1797498000.25. The later no-reply leaves that value alone, and temp, which only ever
// had an instrument error, gets no series.
TEST(PollMetrics, LastValueTimeIsOfTheLastValidValueOnly) {
  CPollMetrics m(0);
  const WallTime first{2026, 12, 17, 12, 0, 0, 250, 3 * 3600};
  const WallTime later{2026, 12, 17, 12, 0, 1, 500, 3 * 3600};
  m.Deliver(Record("flow", "L", EXCH_OK, 50, first));
  m.Deliver(Record("flow", "L", EXCH_NO_REPLY, 200, later));
  m.Deliver(Record("temp", "L", 31, 50, later));
  const std::string text = m.Render();
  EXPECT_TRUE(Has(text, "parampoll_last_value_timestamp_seconds{point=\"flow\"} 1797498000.25"))
      << text;
  EXPECT_EQ(text.find("parampoll_last_value_timestamp_seconds{point=\"temp\""), std::string::npos)
      << text;
}

// The four broker series appear only when a health source is given and its first flag is set. A
// default health, with that flag false, renders no broker or spool lines, just as no source at all
// renders none.
TEST(PollMetrics, BrokerSeriesOnlyWithABroker) {
  const struct {
    const char* name;
    bool given;
    DeliveryHealth health;
    std::vector<std::string> lines;  // each must be there; none of the series when empty
  } cases[] = {
      {"no delivery", false, {}, {}},
      {"a delivery without a broker", true, {}, {}},
      {"connected",
       true,
       {true, true, 0, 0, 0},
       {"parampoll_broker_connected 1", "parampoll_spool_records 0",
        "parampoll_spool_oldest_age_seconds 0", "parampoll_spool_dropped_total 0"}},
      {"away with records waiting",
       true,
       {true, false, 1234, 61.5, 17},
       {"parampoll_broker_connected 0", "parampoll_spool_records 1234",
        "parampoll_spool_oldest_age_seconds 61.5", "parampoll_spool_dropped_total 17"}},
  };
  for (const auto& c : cases) {
    const FixedHealth health(c.health);
    // A null health pointer means the run has no delivery to report on.
    const CPollMetrics m(0, c.given ? &health : nullptr);
    const std::string text = m.Render();
    if (c.lines.empty()) {
      // The words are checked anywhere in the text, so that no HELP or TYPE line for these
      // families slips out either.
      EXPECT_EQ(text.find("broker"), std::string::npos) << c.name << "\n" << text;
      EXPECT_EQ(text.find("spool"), std::string::npos) << c.name << "\n" << text;
    }
    for (const std::string& line : c.lines) EXPECT_TRUE(Has(text, line)) << c.name << ": " << line;
  }
}

// Every family has its HELP and TYPE before its samples, every sample line has the form of
// the format, and escaped label values stay inside their quotes.
TEST(PollMetrics, TextHasTheExpositionFormsShape) {
  const FixedHealth health({true, true, 3, 1.5, 0});
  CPollMetrics m(1797411600.5, &health);
  m.Deliver(Record(R"(odd "name" \ here)", "line\nwith a break", EXCH_OK));
  m.Deliver(Record("plain", "COM1", EXCH_PORT_ERROR));
  const std::string text = m.Render();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');

  const std::regex sample(
      R"(([a-z_]+)(\{[a-z_]+="(?:[^"\\\n]|\\["\\n])*"(?:,[a-z_]+="(?:[^"\\\n]|\\["\\n])*")*\})? )"
      R"((-?[0-9.e+-]+|\+Inf|NaN))");
  const std::regex help(R"(# HELP ([a-z_]+) .+)");
  const std::regex type(R"(# TYPE ([a-z_]+) (counter|gauge|histogram))");
  std::set<std::string> typed;
  std::string current;  // the family of the last TYPE line
  std::smatch match;
  for (const std::string& line : Lines(text)) {
    if (std::regex_match(line, match, help)) {
      // HELP must come before its family's TYPE line, and so also before the family's samples.
      EXPECT_EQ(typed.count(match[1]), 0u) << "HELP after its samples: " << line;
    } else if (std::regex_match(line, match, type)) {
      // insert returns false for a family already typed, which catches a family that is declared
      // twice.
      EXPECT_TRUE(typed.insert(match[1]).second) << "a family twice: " << line;
      current = match[1];
    } else {
      ASSERT_TRUE(std::regex_match(line, match, sample)) << "not a sample: " << line;
      const std::string name = match[1];
      // Sample names must start with the family of the last TYPE line. This lets the histogram's
      // _bucket, _sum and _count lines through while catching a sample placed under the wrong
      // family.
      EXPECT_EQ(name.rfind(current, 0), 0u) << name << " outside its family " << current;
    }
  }
  EXPECT_TRUE(Has(
      text,
      R"(parampoll_polls_total{point="odd \"name\" \\ here",line="line\nwith a break",result="ok"} 1)"))
      << text;
  // The start time is printed exactly as it was passed to the constructor.
  EXPECT_TRUE(Has(text, "parampoll_start_time_seconds 1797411600.5")) << text;
  EXPECT_TRUE(Has(text, "parampoll_up 1")) << text;
  // All ten families must be declared once. The broker families appear because the given health's
  // first flag is set.
  for (const char* family : {"parampoll_up", "parampoll_start_time_seconds",
                             "parampoll_polls_total", "parampoll_round_trip_seconds",
                             "parampoll_line_port_open", "parampoll_last_value_timestamp_seconds",
                             "parampoll_broker_connected", "parampoll_spool_records",
                             "parampoll_spool_oldest_age_seconds", "parampoll_spool_dropped_total"})
    EXPECT_EQ(typed.count(family), 1u) << family;
}

// The metrics read the broker's health from their server's thread until they stop, so the
// sinks of a run go in the reverse of their order: the reader before what it reads.
TEST(RecordSinks, GoInTheReverseOfTheirOrder) {
  // Records its own destruction in gone_ so that the order of destruction can be checked
  // afterwards.
  struct Broker : IRecordSink, IDeliveryHealth {
    explicit Broker(std::vector<std::string>& gone) : gone_(gone) {}
    ~Broker() override { gone_.push_back("health"); }
    void Deliver(const PollRecord&) override {}
    DeliveryHealth Health() const override { return {true, true, 3, 0, 0}; }
    std::vector<std::string>& gone_;
  };
  struct Reader : IRecordSink {
    Reader(const IDeliveryHealth& health, std::vector<std::string>& gone)
        : health_(health), gone_(gone) {}
    // What a server still running at this moment would read.
    ~Reader() override {
      // An empty gone_ means the Broker still exists at the moment the Reader goes.
      gone_.push_back(gone_.empty() ? "reader, health there" : "reader, health gone");
    }
    // Reads through the reference, as a metrics server would. After the Broker is destroyed such a
    // read would reach a destroyed object.
    void Deliver(const PollRecord&) override { depth_ = health_.Health().nSpoolDepth; }
    const IDeliveryHealth& health_;
    std::vector<std::string>& gone_;
    uint64_t depth_ = 0;
  };
  std::vector<std::string> gone;
  {
    CRecordSinks sinks;
    auto health = std::make_unique<Broker>(gone);
    auto reader = std::make_unique<Reader>(*health, gone);
    Reader* seen = reader.get();
    sinks.Add(std::move(health));
    sinks.Add(std::move(reader));
    // Moving the sinks keeps their order, so destruction at the end of this scope still runs in
    // reverse order of Add.
    CRecordSinks moved(std::move(sinks));  // a run's output takes the sinks over
    moved.Deliver(PollRecord{});
    EXPECT_EQ(seen->depth_, 3u);
  }
  // The Reader, added last, goes first while the health it reads is still there.
  EXPECT_EQ(gone, (std::vector<std::string>{"reader, health there", "health"}));
}
