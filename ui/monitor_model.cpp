/*
 * Keeps a bounded history of poll results for the monitor, together with running statistics over
 * them. Add folds each result into the counters and into the periodic-interval mean and variance,
 * keeps the latest failure with its explanation and hex frames, and stores a sample in a ring that
 * grows to the capacity and then overwrites the oldest. At, LowerBound, Decimate and Csv read the
 * ring oldest first and rely on samples arriving in non-decreasing time. ChooseValueTicks and
 * ChooseTimeTicks pick round axis steps for the plot.
 */
#include "monitor_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "cp1251.h"
#include "data_types.h"
#include "exchange_explain.h"
#include "instrument_port.h"
#include "poll_engine.h"
#include "value_text.h"

namespace {

// The step of `steps` (ascending) that gives at most maxTicks ticks over `span`; the last one
// when none does.
template <size_t N>
double PickStep(const double (&steps)[N], double span, int maxTicks) {
  // Because the steps ascend, the first that fits is the finest one with at most maxTicks: a span
  // of 7000 ms with 5 ticks rejects 1000 (7 ticks) and takes 2000 (3.5 ticks).
  for (double step : steps) {
    if (span / step <= maxTicks) return step;
  }
  return steps[N - 1];
}

}  // namespace

double MonitorStats::IntervalSpreadMs() const {
  // Sample standard deviation, M2 divided by n-1; zero until there are two intervals.
  return nIntervals > 1 ? std::sqrt(dIntervalM2 / static_cast<double>(nIntervals - 1)) : 0;
}

int64_t MonitorStats::InstrumentErrorCount() const {
  int64_t n = 0;
  for (int64_t count : instrumentErrors) n += count;
  return n;
}

// The capacity is at least 1, so the modulo in At and Add never divides by zero.
CMonitorModel::CMonitorModel(size_t capacity) : m_nCapacity(std::max<size_t>(capacity, 1)) {}

void CMonitorModel::ResetStatistics() {
  m_stats = MonitorStats{};
  m_lastPeriodicMs = -1;
}

void CMonitorModel::Add(const PollResult& result, int64_t tMs, bool bPeriodic) {
  // A started poll resets only the statistics; the ring and the last failure are kept.
  if (result.bStarted) ResetStatistics();
  // The revision advances even for an interrupted result, so views also see a reset.
  ++m_nRevision;
  if (result.bInterrupted) return;  // not a measurement

  MonitorStats& s = m_stats;
  ++s.nPolls;
  s.dRttLastMs = result.dRoundTripMs;
  s.dRttSumMs += result.dRoundTripMs;
  s.dRttMaxMs = std::max(s.dRttMaxMs, result.dRoundTripMs);

  MonitorSample sample;
  sample.tMs = tMs;
  sample.nResult = result.nResult;
  sample.fRoundTripMs = static_cast<float>(result.dRoundTripMs);
  sample.nPort = result.exchange.m_nPortNumber;
  sample.nNetNumber = result.nNetNumber;
  sample.nZ = result.nZ;
  sample.nR = result.nR;
  sample.kind = SAMPLE_FAILURE;
  switch (result.nResult) {
    case EXCH_OK:
      ++s.nValid;
      // An OK reply counts as text unless its value decodes as a number.
      sample.kind = SAMPLE_TEXT;
      if (DecodeValueNumber(result.exchange.m_rxFrame, result.exchange.m_nRxLen, result.nDataType,
                            sample.dValue)) {
        sample.kind = SAMPLE_NUMBER;
      }
      break;
    case EXCH_NO_REPLY:
      ++s.nNoReply;
      break;
    case EXCH_BAD_FRAME:
      ++s.nBadFrame;
      break;
    case EXCH_PORT_ERROR:
      ++s.nPortErrors;
      break;
    default:
      // Any other code is an instrument's error; only codes 1..255 are counted.
      if (result.nResult > 0 && result.nResult < 256) ++s.instrumentErrors[result.nResult];
      break;
  }

  if (bPeriodic) {
    s.nPeriodAskedMs = result.nPeriod;
    // The first periodic poll after a reset or after a non-periodic poll has no interval to
    // measure.
    if (m_lastPeriodicMs >= 0) {
      const double d = static_cast<double>(tMs - m_lastPeriodicMs);
      ++s.nIntervals;
      // Running mean and M2 update: intervals of 1000 then 1200 ms give mean 1100 and M2 20000, so
      // the spread is sqrt(20000/1), about 141 ms.
      const double delta = d - s.dIntervalMeanMs;
      s.dIntervalMeanMs += delta / static_cast<double>(s.nIntervals);
      s.dIntervalM2 += delta * (d - s.dIntervalMeanMs);
      // An interval of about k+1 periods means k ticks merged into the late one.
      if (result.nPeriod > 0) {
        // With a period of 1000, an interval of 3100 ms rounds to 3 periods, so 2 ticks merged
        // into this one.
        const auto periods = std::llround(d / result.nPeriod);
        if (periods > 1) s.nMergedTicks += periods - 1;
      }
    }
    m_lastPeriodicMs = tMs;
  } else {
    // A non-periodic poll breaks the chain of intervals.
    m_lastPeriodicMs = -1;
  }

  if (sample.kind == SAMPLE_FAILURE) {
    const ExchangeExplanation why =
        ExplainExchange(result.exchange, result.nResult, result.nNetNumber, result.nZ, result.nR);
    m_failure.bAny = true;
    m_failure.tMs = tMs;
    m_failure.nResult = result.nResult;
    m_failure.strText = Utf8FromCp1251(why.strText);
    m_failure.strHint = Utf8FromCp1251(why.strHint);
    m_failure.strSent = FormatFrameHex(
        result.exchange.m_txFrame, std::clamp(result.exchange.m_nTxLen, 0, FRAME_BUFFER_SIZE), " ");
    m_failure.strReceived =
        FormatFrameHex(result.exchange.m_rxFrame,
                       std::clamp(result.exchange.m_nRxCount, 0, FRAME_BUFFER_SIZE), " ");
  }

  // The ring: it grows until full, then the newest point overwrites the oldest.
  if (m_ring.size() < m_nCapacity) {
    // Storage doubles from at least 256 entries and never grows past the capacity: with a capacity
    // of 1000 it goes 256, 512, 1000.
    if (m_ring.size() == m_ring.capacity()) {
      m_ring.reserve(std::min(std::max<size_t>(m_ring.size() * 2, 256), m_nCapacity));
    }
    m_ring.push_back(sample);
    ++m_nCount;
  } else {
    // When the ring is full, m_nHead marks the oldest slot; overwriting it and advancing keeps
    // m_nHead on the oldest, and m_nCount stays at the capacity.
    m_ring[m_nHead] = sample;
    m_nHead = (m_nHead + 1) % m_ring.size();
  }
}

const MonitorSample& CMonitorModel::At(size_t i) const {
  // `i` counts from the oldest sample and must be below m_nCount; until the ring is full m_nHead
  // is 0, so `i` indexes directly.
  return m_ring[(m_nHead + i) % m_ring.size()];
}

// Returns the first index whose time is at least tMs, or m_nCount when there is none. The binary
// search needs times in non-decreasing order.
size_t CMonitorModel::LowerBound(int64_t tMs) const {
  size_t lo = 0, hi = m_nCount;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (At(mid).tMs < tMs) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

std::vector<TrendColumn> CMonitorModel::Decimate(int64_t t0, int64_t t1, int columns) const {
  std::vector<TrendColumn> out;
  if (columns <= 0 || t1 <= t0) return out;
  const double perColumn = static_cast<double>(t1 - t0) / columns;
  // A series ends at any poll of another parameter, a failure or a text value among them.
  const MonitorSample* previous = nullptr;
  bool seriesStart = true;
  for (size_t i = LowerBound(t0); i < m_nCount; ++i) {
    const MonitorSample& s = At(i);
    if (s.tMs >= t1) break;
    // Series boundaries are checked against every sample, failures and texts included, before
    // non-numbers are skipped, so such a sample breaks the plotted line.
    if (previous && !s.SameParameter(*previous)) seriesStart = true;
    previous = &s;
    if (s.kind != SAMPLE_NUMBER) continue;
    // With t0 0, t1 1000 and 4 columns, each column spans 250 ms and tMs 620 falls in column 2;
    // the min keeps rounding from going past the last column.
    const int col =
        std::min(columns - 1, static_cast<int>(static_cast<double>(s.tMs - t0) / perColumn));
    // Every push follows a series start or a new column, and seriesStart is true before the first
    // push, so out.back() exists whenever it is read.
    if (seriesStart || out.back().nColumn != col) {
      out.push_back({col, s.dValue, s.dValue, seriesStart, i});
      seriesStart = false;
    } else {
      out.back().dMin = std::min(out.back().dMin, s.dValue);
      out.back().dMax = std::max(out.back().dMax, s.dValue);
    }
  }
  return out;
}

std::string CMonitorModel::Csv(int64_t t0, int64_t t1, int utcOffsetSec) const {
  // The port is not a column of a poll record: it goes in after the time.
  const auto withoutEnd = [](std::string line) {
    // The header and row helpers end their lines in CR LF; removing it lets the port be spliced
    // in, while the second part keeps its CR LF to end the line.
    line.resize(line.size() - 2);  // CR LF
    return line;
  };
  // Every monitor column except the time goes after the port.
  constexpr unsigned kAfterPort = kMonitorColumns & ~COLUMN_TIME;
  std::string csv =
      withoutEnd(RecordCsvHeader(COLUMN_TIME)) + ",port," + RecordCsvHeader(kAfterPort);
  for (size_t i = LowerBound(t0); i < m_nCount; ++i) {
    const MonitorSample& s = At(i);
    // Here t1 is inclusive, whereas Decimate stops at tMs >= t1.
    if (s.tMs > t1) break;
    PollRecord r;
    r.time = WallTimeAt(s.tMs, utcOffsetSec);
    r.nNetNumber = s.nNetNumber;
    r.nZ = s.nZ;
    r.nR = s.nR;
    r.nResult = s.nResult;
    r.bNumber = s.kind == SAMPLE_NUMBER;
    r.dNumber = s.dValue;
    r.dRoundTripMs = s.fRoundTripMs;
    csv += withoutEnd(RecordCsvRow(r, COLUMN_TIME)) + ",COM" + std::to_string(s.nPort) + ',' +
           RecordCsvRow(r, kAfterPort);
  }
  return csv;
}

AxisTicks ChooseValueTicks(double lo, double hi, int maxTicks) {
  maxTicks = std::max(maxTicks, 1);
  double span = hi - lo;
  // A zero, negative or NaN span fails the test and falls back to |lo|, or to 1 when lo is 0.
  if (!(span > 0)) span = std::max(std::abs(lo), 1.0);
  const double raw = span / maxTicks;
  // For lo 0, hi 37 and 5 ticks: raw is 7.4 and power is 1; multipliers 1, 2 and 5 fall short, so
  // 10 becomes the step, and the first tick is 0.
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = 10 * power;
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    // The tolerance lets a raw value that is a hair above m*power, through rounding, still take m.
    if (m * power >= raw * (1 - 1e-9)) {
      step = m * power;
      break;
    }
  }
  // The first tick is the first multiple of the step at or above lo: lo 3 with step 10 gives 10.
  // The -1e-9 keeps a lo that is already a multiple from moving up a step.
  return {std::ceil(lo / step - 1e-9) * step, step};
}

AxisTicks ChooseTimeTicks(int64_t t0Ms, int64_t t1Ms, int utcOffsetSec, int maxTicks) {
  static constexpr double kSteps[] = {
      1,      2,      5,       10,      20,      50,       100,      200,      500,
      1000,   2000,   5000,    10000,   15000,   30000,    60000,    120000,   300000,
      600000, 900000, 1800000, 3600000, 7200000, 10800000, 21600000, 43200000, 86400000};
  const double span = static_cast<double>(std::max<int64_t>(t1Ms - t0Ms, 1));
  const double step = PickStep(kSteps, span, std::max(maxTicks, 1));
  const auto stepMs = static_cast<int64_t>(step);
  // Align in local time: a tick at 10:05:00 local, not at a multiple of UTC.
  const int64_t offsetMs = int64_t{utcOffsetSec} * 1000;
  const int64_t local0 = t0Ms + offsetMs;
  // Integer division truncates toward zero, which rounds down for non-negative times and up for
  // negative ones; the check adds a step only when the result is below local0. A local time of
  // 10:03:20 with a 5-minute step gives 10:00:00, then 10:05:00.
  int64_t first = local0 / stepMs * stepMs;
  if (first < local0) first += stepMs;
  return {static_cast<double>(first - offsetMs), step};
}
