// The spool: records waiting for the broker, on disk, in order, so that nothing measured is
// lost while the broker or the network is away, across the poller's stop and restart, a full
// disk and a power cut (up to the records not yet synced). A record is written to its file as
// it is appended, so a process that is killed loses none; Sync makes them durable.
//
// Thread-safe: records are appended by the poll side and peeked and acknowledged by the
// delivery side (another thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct SpooledRecord {
  uint64_t nId = 0;     // increasing in the order of appending, across restarts
  int64_t nTimeMs = 0;  // when it was appended, ms since the epoch (UTC)
  std::string strTopic;
  std::string strPayload;
};

struct SpoolOptions {
  std::string strDir;  // created when missing (with parents), readable by the user only
  uint64_t nMaxBytes = 256u << 20;  // the bound on the records kept on disk
  int nSyncIntervalMs = 1000;       // appended records become durable at most this late
};

class CSpool {
 public:
  CSpool();
  ~CSpool();  // syncs what was appended
  CSpool(const CSpool&) = delete;
  CSpool& operator=(const CSpool&) = delete;

  // Opens the spool in options.strDir, taking over the records an earlier run left (a torn
  // record at the end of a file, from a power cut, is cut off). One process at a time: a
  // spool another process has open is refused. False with the reason. `seen` is shown every
  // sound record the files hold, acknowledged or not, before those acknowledged go. A damaged
  // "ack" file is set aside beside itself (Damage tells) and every record is sent again.
  bool Open(const SpoolOptions& options, std::string& error,
            const std::function<void(const SpooledRecord&)>& seen = {});

  // Adds a record at the end, written to its file at once (no sync): a process killed after
  // Append returns loses nothing; a power cut may lose what the next Sync (the caller syncs at
  // least every nSyncIntervalMs) has not made durable. When the bound is hit, the oldest
  // records are dropped to make room (counted: Dropped). A write the disk refuses (full) keeps
  // the record in memory until a later Sync writes it, so nothing is half-written; the fault
  // is reported once by Fault().
  void Append(std::string_view topic, std::string_view payload, int64_t nTimeMs);

  // Makes what was appended durable, writing first what the disk refused before. False while
  // the disk refuses it.
  bool Sync();

  // The owner's note, kept with the acknowledged position so that it outlives the records
  // acknowledged (the broker's sink keeps each point's numbering there): `source` is called,
  // under the spool's lock, at every Sync and before a segment is removed, and what it gives
  // is written with the position when it changed. It covers every record appended before it
  // is called; it must not call the spool.
  void SetNoteSource(std::function<std::string()> source);
  // The note as Open found it; empty when none.
  std::string Note() const;
  // What Open found damaged and set aside, with what was wrong (UTF-8); empty when nothing.
  std::string Damage() const;

  // Up to `n` of the oldest records not yet acknowledged, in order, without removing them;
  // only records already synced are handed out.
  std::vector<SpooledRecord> Peek(size_t n) const;
  // The broker has taken every record up to and including `nId`.
  void Ack(uint64_t nId);

  uint64_t Depth() const;        // records waiting
  int64_t OldestTimeMs() const;  // the oldest waiting record's time; 0 when none waits
  uint64_t Dropped() const;      // records dropped to the bound since Open
  std::string Fault() const;     // why the disk last refused a write; empty when it takes them
  uint64_t CutBytes() const;     // bytes of torn or damaged records cut off the files at Open

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};
