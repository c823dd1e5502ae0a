/*
 * Counts the bytes a read receives and when the last one came, and derives from these where each
 * wait ends and how the read ended; a line calls Received after each chunk and EndAt once it
 * stops.
 */
#include "read_deadline.h"

#include <algorithm>

#include "clock.h"
#include "serial_line.h"

namespace {

constexpr int64_t kSilenceNs = int64_t{READ_INTERVAL_TIMEOUT_MS} * NS_PER_MS;

}  // namespace

CReadDeadline::CReadDeadline(int64_t start_ns, int total_limit_ms, size_t wanted)
    : m_nTotalDeadlineNs(start_ns + int64_t{total_limit_ms} * NS_PER_MS), m_nWanted(wanted) {}

void CReadDeadline::Received(size_t count, int64_t now_ns) {
  if (count == 0) return;
  m_nCount += count;
  m_nLastByteNs = now_ns;
}

int64_t CReadDeadline::NextDeadlineNs() const {
  if (m_nCount == 0) return m_nTotalDeadlineNs;
  // With a 200 ms limit starting at 0 and a last byte at 180 ms, the silence would end at 220 ms,
  // so the total limit at 200 ms wins.
  return std::min(m_nTotalDeadlineNs, m_nLastByteNs + kSilenceNs);
}

int CReadDeadline::EndAt(int64_t now_ns, bool interrupted) const {
  if (Complete()) return READ_END_FULL;
  if (interrupted && m_nCount == 0) return READ_END_INTERRUPTED;
  if (now_ns >= m_nTotalDeadlineNs) return READ_END_TIME_LIMIT;
  if (m_nCount > 0 && now_ns >= m_nLastByteNs + kSilenceNs) return READ_END_SILENCE;
  return READ_END_UNKNOWN;
}
