// When one read of a serial line ends, as arithmetic on the monotonic clock's nanoseconds
// (MonotonicNs(), clock.h); every line that waits for its bytes itself asks it.
//
// A read ends when the bytes asked for have come, when READ_INTERVAL_TIMEOUT_MS pass after a
// byte without another one, or when its total limit (READ_TOTAL_TIMEOUT_MS, plus a network
// line's delay allowance) has passed since it began. An interrupt ends only a read that has
// received nothing: a reply already on its way is read to its end. Whatever else decides
// where a reply ends belongs here too, beside these rules.
#pragma once

#include <cstddef>
#include <cstdint>

class CReadDeadline {
 public:
  // A read of up to `wanted` bytes that began at `start_ns` and lasts `total_limit_ms` at most.
  CReadDeadline(int64_t start_ns, int total_limit_ms, size_t wanted);

  // Takes note of `count` bytes received at `now_ns` (0 changes nothing).
  void Received(size_t count, int64_t now_ns);

  // The bytes received so far.
  size_t Count() const { return m_nCount; }
  // Every byte asked for has come: the read ends without another wait.
  bool Complete() const { return m_nCount >= m_nWanted; }
  // Whether an interrupt ends the next wait: only while nothing has come.
  bool WatchesInterrupt() const { return m_nCount == 0; }

  // Where the next wait for bytes ends: the total limit, or the silence after the last byte
  // when that comes first.
  int64_t NextDeadlineNs() const;
  // Where the total limit ends the read, however the bytes come.
  int64_t TotalDeadlineNs() const { return m_nTotalDeadlineNs; }

  // How a read that stops at `now_ns` ended (ReadEnd, serial_line.h): READ_END_FULL when
  // every byte came; READ_END_INTERRUPTED when it stops `interrupted` with nothing received;
  // else READ_END_TIME_LIMIT past the total limit, READ_END_SILENCE past the silence after a
  // byte, and READ_END_UNKNOWN before both (the line failed or hung up).
  int EndAt(int64_t now_ns, bool interrupted) const;

 private:
  int64_t m_nTotalDeadlineNs;
  size_t m_nWanted;
  size_t m_nCount = 0;
  int64_t m_nLastByteNs = 0;  // when the last byte came; meaningful once m_nCount > 0
};
