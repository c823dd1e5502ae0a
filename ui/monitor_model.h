// What the poll monitor keeps of the results it follows, free of any widget: a bounded ring of
// trend points, the statistics of the run, the reason of the last failed poll, and the pure
// rules the trend is drawn by (min/max per pixel column, readable ticks) and exported by (CSV,
// in the poll record's columns: poll_record.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "poll_record.h"

struct PollResult;

// The columns of a poll record a trend point holds, as its CSV export writes them.
inline constexpr unsigned kMonitorColumns = COLUMN_TIME | COLUMN_NET | COLUMN_Z | COLUMN_R |
                                            COLUMN_RESULT | COLUMN_STATUS | COLUMN_NUMBER |
                                            COLUMN_ROUND_TRIP;

// One trend point. A number is drawn as a value; a text value and a failure are marks on the
// time axis. Points of one parameter in a row (the same port, network number, Z and R) make a
// series: its numbers are joined by a line, and a poll of another parameter ends it.
enum SampleKind : uint8_t { SAMPLE_NUMBER = 0, SAMPLE_TEXT = 1, SAMPLE_FAILURE = 2 };

struct MonitorSample {
  int64_t tMs = 0;  // wall time, ms since the epoch (UTC)
  double dValue = 0;
  int nResult = 0;                                    // the exchange's result code
  float fRoundTripMs = 0;                             // the exchange's wall time
  int32_t nPort = 0, nNetNumber = 0, nZ = 0, nR = 0;  // what the poll asked for
  SampleKind kind = SAMPLE_NUMBER;

  bool SameParameter(const MonitorSample& other) const {
    return nPort == other.nPort && nNetNumber == other.nNetNumber && nZ == other.nZ &&
           nR == other.nR;
  }
};

struct MonitorStats {
  int64_t nPolls = 0;
  int64_t nValid = 0;
  int64_t nNoReply = 0;
  int64_t nBadFrame = 0;
  int64_t nPortErrors = 0;
  std::array<int64_t, 256> instrumentErrors{};  // by code 1..255
  double dRttLastMs = 0, dRttMaxMs = 0, dRttSumMs = 0;
  int nPeriodAskedMs = 0;  // of the last periodic result
  // The intervals between consecutive periodic results.
  int64_t nIntervals = 0;
  double dIntervalMeanMs = 0, dIntervalM2 = 0;  // running mean and sum of squared deviations
  int64_t nMergedTicks = 0;  // ticks lost because an exchange ran past the next one

  double RttMeanMs() const { return nPolls ? dRttSumMs / static_cast<double>(nPolls) : 0; }
  double IntervalSpreadMs() const;  // standard deviation
  int64_t InstrumentErrorCount() const;
};

struct MonitorFailure {
  bool bAny = false;
  int64_t tMs = 0;
  int nResult = 0;
  std::string strText, strHint;      // UTF-8
  std::string strSent, strReceived;  // the frames in hex
};

// One pixel column of a decimated trend: the lowest and highest number of one series that
// fall in it. A column where a series starts (the view's first, or the first after a poll of
// another parameter) is not joined to the column before it; `nFirst` is the index of its first
// point, which names the parameter.
struct TrendColumn {
  int nColumn = 0;
  double dMin = 0, dMax = 0;
  bool bSeriesStart = false;
  size_t nFirst = 0;
};

class CMonitorModel {
 public:
  // Keeps the newest `capacity` points: an hour of polling at the 50 ms floor by default. The
  // memory grows with the points kept, so a model fed from the tool's start costs little
  // until polling runs.
  explicit CMonitorModel(size_t capacity = 76000);

  // One result at wall time `tMs`; `bPeriodic` when it belongs to periodic polling (its interval
  // to the previous periodic result counts). A result that started polling resets the
  // statistics first. O(1) amortised, apart from explaining a failure.
  void Add(const PollResult& result, int64_t tMs, bool bPeriodic);
  void ResetStatistics();

  const MonitorStats& Stats() const { return m_stats; }
  const MonitorFailure& LastFailure() const { return m_failure; }
  uint64_t Revision() const { return m_nRevision; }  // grows with every result

  size_t Size() const { return m_nCount; }
  size_t Capacity() const { return m_nCapacity; }
  const MonitorSample& At(size_t i) const;  // 0 is the oldest kept
  // Index of the first point at or after tMs (Size() when none).
  size_t LowerBound(int64_t tMs) const;

  // The numbers of [t0, t1) decimated to `columns` pixel columns, min and max of each series
  // in each: two series that share a pixel column give two entries.
  std::vector<TrendColumn> Decimate(int64_t t0, int64_t t1, int columns) const;
  // The points of [t0, t1] as CSV, UTF-8, in the columns of kMonitorColumns with the port
  // after the time: the time in ISO 8601 local time with its offset, the port ("COM2"), the
  // address, the result's code and name, the number, the round trip. `utcOffsetSec` is the
  // local zone's offset.
  std::string Csv(int64_t t0, int64_t t1, int utcOffsetSec) const;

 private:
  std::vector<MonitorSample> m_ring;  // grows up to m_nCapacity, then the newest overwrite
  size_t m_nCapacity;
  size_t m_nHead = 0;  // index of the oldest point
  size_t m_nCount = 0;
  uint64_t m_nRevision = 0;
  MonitorStats m_stats;
  MonitorFailure m_failure;
  int64_t m_lastPeriodicMs = -1;
};

// Ticks of an axis: the first tick and the step between them.
struct AxisTicks {
  double dFirst = 0;
  double dStep = 1;
};

// A 1-2-5 step times a power of ten that gives at most `maxTicks` ticks over [lo, hi].
AxisTicks ChooseValueTicks(double lo, double hi, int maxTicks);
// A step of the local clock (1, 2, 5, 10, 20, 50, 100, 200, 500 ms; 1, 2, 5, 10, 15, 30 s;
// 1, 2, 5, 10, 15, 30 min; 1, 2, 3, 6, 12 h) that gives at most `maxTicks` ticks over [t0, t1],
// the first tick falling on a multiple of the step in local time.
AxisTicks ChooseTimeTicks(int64_t t0Ms, int64_t t1Ms, int utcOffsetSec, int maxTicks);
