// The run's figures for a Prometheus server: what the polls gave, counted as records arrive,
// and rendered on request in the text exposition format (version 0.0.4).
//
// Deliver is called from the poll threads and only counts under a mutex; Render is called
// from the threads of whatever serves the text and copies nothing it does not write.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "record_sink.h"

// The result label of a result code: "ok", "no_reply", "bad_frame", "port_error", and
// "instrument_error" for every code of the instrument (1..255), so the set stays small; the
// code itself is in the poll's record.
std::string_view MetricsResultLabel(int result);

// A label value in the exposition format: backslash, double quote and line feed escaped.
std::string MetricsLabelValue(std::string_view text);

// The unix time of a wall time, in seconds with its milliseconds.
double UnixSeconds(const WallTime& t);

// The round trip histogram's upper bounds, seconds: an exchange at 9600 bit/s takes some
// 10-25 ms to send and answer, then 40 ms of silence end the reply; silence ends it at 200 ms.
inline constexpr double ROUND_TRIP_BUCKETS[] = {0.01, 0.02, 0.05, 0.075, 0.1,
                                                0.15, 0.2,  0.25, 0.3,   0.5};
inline constexpr size_t ROUND_TRIP_BUCKET_COUNT = sizeof ROUND_TRIP_BUCKETS / sizeof(double);

class CPollMetrics : public IRecordSink {
 public:
  // `dStartTimeS`: the run's start, unix seconds. `health`: the broker's delivery, or nullptr
  // when none is configured (the spool and broker series are then left out); it outlives this.
  explicit CPollMetrics(double dStartTimeS, const IDeliveryHealth* health = nullptr)
      : m_dStartTimeS(dStartTimeS), m_health(health) {}

  void Deliver(const PollRecord& r) override;

  // Every series as the exposition format's text, "\n" after each line.
  std::string Render() const;

 private:
  static constexpr size_t kResultKinds = 5;  // the labels of MetricsResultLabel

  struct RoundTrips {
    std::array<uint64_t, ROUND_TRIP_BUCKET_COUNT> nBuckets =
        {};  // observations in each bucket alone
    uint64_t nCount = 0;
    double dSum = 0;
  };
  struct LineFigures {
    RoundTrips roundTrips;
    bool bPortOpen = true;
  };

  mutable std::mutex m_mutex;
  double m_dStartTimeS;
  const IDeliveryHealth* m_health;
  // (point, line) -> polls by result, in the order of MetricsResultLabel's labels.
  std::map<std::pair<std::string, std::string>, std::array<uint64_t, kResultKinds>> m_polls;
  std::map<std::string, LineFigures> m_lines;
  std::map<std::string, double> m_lastValue;  // point -> unix time of its last valid value
};
