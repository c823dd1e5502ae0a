/*
 * Counts polls and round trips as records arrive and renders them, with the delivery's health, as
 * Prometheus text exposition. Deliver updates three maps under m_mutex: poll counts per point and
 * line with one slot per result kind, each line's round-trip histogram and port state, and the
 * time of each point's last valid value. Render takes the delivery's health first, then writes
 * every family in a fixed order under the same lock.
 */
#include "poll_metrics.h"

#include <charconv>
#include <chrono>
#include <limits>

#include "instrument_port.h"

namespace {

// Indexed by ResultIndex, so label i names result slot i in the counts.
constexpr std::string_view kResultLabels[] = {"ok", "no_reply", "bad_frame", "port_error",
                                              "instrument_error"};

// Any code other than the four named exchange results lands in the last slot, so every error code
// an instrument returns counts as instrument_error.
size_t ResultIndex(int nResult) {
  switch (nResult) {
    case EXCH_OK:
      return 0;
    case EXCH_NO_REPLY:
      return 1;
    case EXCH_BAD_FRAME:
      return 2;
    case EXCH_PORT_ERROR:
      return 3;
    default:
      return 4;
  }
}

// The shortest text that reads back as `v`, whatever the locale; "+Inf", "-Inf", "NaN" as
// the format writes them.
std::string Number(double v) {
  // Only NaN compares unequal to itself.
  if (v != v) return "NaN";
  if (v == std::numeric_limits<double>::infinity()) return "+Inf";
  if (v == -std::numeric_limits<double>::infinity()) return "-Inf";
  char buf[32];
  // to_chars with no format writes the shortest text that parses back to the same double, e.g. 0.1
  // as "0.1", with no locale's decimal comma.
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  return std::string(buf, end);
}

// The HELP and TYPE lines of a family.
void Family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

// One sample: `name{labels} value`; `labels` as written between the braces, or empty.
void Sample(std::string& out, std::string_view name, std::string_view labels,
            std::string_view value) {
  out += name;
  if (!labels.empty()) {
    out += '{';
    out += labels;
    out += '}';
  }
  out += ' ';
  out += value;
  out += '\n';
}

// The value is escaped; a point named a"b gives point="a\"b".
std::string Label(std::string_view name, std::string_view value) {
  return std::string(name) + "=\"" + MetricsLabelValue(value) + "\"";
}

}  // namespace

std::string_view MetricsResultLabel(int result) {
  return kResultLabels[ResultIndex(result)];
}

// Backslash, double quote and newline are the three characters the exposition format escapes
// inside a label value; every other byte, UTF-8 included, passes unchanged.
std::string MetricsLabelValue(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char c : text) {
    if (c == '\\') {
      s += "\\\\";
    } else if (c == '"') {
      s += "\\\"";
    } else if (c == '\n') {
      s += "\\n";
    } else {
      s += c;
    }
  }
  return s;
}

double UnixSeconds(const WallTime& t) {
  using namespace std::chrono;
  // Days since the Unix epoch from the civil date, to which the time of day less the UTC offset is
  // added in milliseconds: 1970-01-02 01:00:00.000 at offset 3600 gives 86400000 + 0 ms, so
  // 86400.0 s.
  const sys_days day = year{t.nYear} / month{static_cast<unsigned>(t.nMonth)} /
                       std::chrono::day{static_cast<unsigned>(t.nDay)};
  const int64_t ms = int64_t{day.time_since_epoch().count()} * 86400000 +
                     ((int64_t{t.nHour} * 60 + t.nMinute) * 60 + t.nSecond - t.nUtcOffsetS) * 1000 +
                     t.nMillisecond;
  return static_cast<double>(ms) / 1000.0;
}

void CPollMetrics::Deliver(const PollRecord& r) {
  const size_t result = ResultIndex(r.nResult);
  const double seconds = r.dRoundTripMs / 1000.0;
  const std::lock_guard<std::mutex> lock(m_mutex);
  // The first record of a point and line pair creates its counts.
  ++m_polls[{r.strPoint, r.strLine}][result];
  LineFigures& line = m_lines[r.strLine];
  // Holds only the line's latest poll, whatever came before.
  line.bPortOpen = r.nResult != EXCH_PORT_ERROR;
  // A port that did not open made no exchange: its round trip would only pull the figures
  // of the line towards zero.
  if (r.nResult != EXCH_PORT_ERROR) {
    RoundTrips& rt = line.roundTrips;
    size_t bucket = 0;
    while (bucket < ROUND_TRIP_BUCKET_COUNT && seconds > ROUND_TRIP_BUCKETS[bucket]) ++bucket;
    if (bucket < ROUND_TRIP_BUCKET_COUNT) ++rt.nBuckets[bucket];
    ++rt.nCount;
    rt.dSum += seconds;
  }
  // Only a successful poll moves the stamp, and it takes the record's own wall time, not the time
  // of delivery.
  if (r.nResult == EXCH_OK) m_lastValue[r.strPoint] = UnixSeconds(r.time);
}

std::string CPollMetrics::Render() const {
  // The broker's figures first, outside the lock: the delivery takes its own.
  const DeliveryHealth health = m_health != nullptr ? m_health->Health() : DeliveryHealth{};
  const bool broker = health.bBroker;

  std::string out;
  out.reserve(4096);
  Family(out, "parampoll_up", "gauge", "1 while the poller runs.");
  Sample(out, "parampoll_up", "", "1");
  Family(out, "parampoll_start_time_seconds", "gauge", "When the run started, unix time.");
  Sample(out, "parampoll_start_time_seconds", "", Number(m_dStartTimeS));

  const std::lock_guard<std::mutex> lock(m_mutex);
  Family(out, "parampoll_polls_total", "counter",
         "Polls made, by point, line and result (instrument_error: any error code of the "
         "instrument, 1..255).");
  for (const auto& [key, counts] : m_polls) {
    const std::string labels = Label("point", key.first) + "," + Label("line", key.second);
    // Every result kind is written, zeros included, so each series exists from a pair's first
    // poll.
    for (size_t i = 0; i < kResultKinds; ++i) {
      Sample(out, "parampoll_polls_total", labels + "," + Label("result", kResultLabels[i]),
             std::to_string(counts[i]));
    }
  }

  Family(out, "parampoll_round_trip_seconds", "histogram",
         "Exchanges' wall time from opening the port to closing it, by line (polls whose port "
         "did not open are left out).");
  for (const auto& [name, line] : m_lines) {
    const std::string labels = Label("line", name);
    const RoundTrips& rt = line.roundTrips;
    uint64_t below = 0;
    // Buckets are stored per range and summed here, so each le sample counts every exchange at or
    // below its bound.
    for (size_t i = 0; i < ROUND_TRIP_BUCKET_COUNT; ++i) {
      below += rt.nBuckets[i];
      Sample(out, "parampoll_round_trip_seconds_bucket",
             labels + "," + Label("le", Number(ROUND_TRIP_BUCKETS[i])), std::to_string(below));
    }
    Sample(out, "parampoll_round_trip_seconds_bucket", labels + ",le=\"+Inf\"",
           std::to_string(rt.nCount));
    Sample(out, "parampoll_round_trip_seconds_sum", labels, Number(rt.dSum));
    Sample(out, "parampoll_round_trip_seconds_count", labels, std::to_string(rt.nCount));
  }

  Family(out, "parampoll_line_port_open", "gauge",
         "1 when the line's last poll opened its port, 0 when the port did not open.");
  for (const auto& [name, line] : m_lines) {
    Sample(out, "parampoll_line_port_open", Label("line", name), line.bPortOpen ? "1" : "0");
  }

  Family(out, "parampoll_last_value_timestamp_seconds", "gauge",
         "When the point last gave a valid value, unix time.");
  for (const auto& [point, t] : m_lastValue) {
    Sample(out, "parampoll_last_value_timestamp_seconds", Label("point", point), Number(t));
  }

  // Broker families appear only when the health says a broker is used, as the MQTT sink's Health
  // always does.
  if (broker) {
    Family(out, "parampoll_broker_connected", "gauge", "1 while the broker is connected.");
    Sample(out, "parampoll_broker_connected", "", health.bBrokerConnected ? "1" : "0");
    Family(out, "parampoll_spool_records", "gauge", "Records waiting in the spool for the broker.");
    Sample(out, "parampoll_spool_records", "", std::to_string(health.nSpoolDepth));
    Family(out, "parampoll_spool_oldest_age_seconds", "gauge",
           "Age of the oldest record waiting in the spool; 0 when none waits.");
    Sample(out, "parampoll_spool_oldest_age_seconds", "", Number(health.dOldestAgeS));
    Family(out, "parampoll_spool_dropped_total", "counter",
           "Records dropped from the spool at its size bound.");
    Sample(out, "parampoll_spool_dropped_total", "", std::to_string(health.nSpoolDropped));
  }
  return out;
}
