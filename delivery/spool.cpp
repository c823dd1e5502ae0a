#include "spool.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>

#include "spool_files.h"

// On disk: numbered segment files ("0000000000000001.seg", ...), each a run of frames with
// consecutive ids, and "ack", the last id the broker took, as decimal text, replaced whole
// (written beside, synced, renamed), then the owner's note after a line with its CRC-32
// ("note <8 hex digits>"). A frame, integers little-endian:
//   u32 body size | u32 CRC-32 of the body | body: u64 id | i64 time ms | u32 topic size |
//   topic | payload
// Each run writes segments of its own; a segment whose records are all acknowledged is
// removed, except the newest, which keeps the highest id for the next run. A record is
// written as it is appended and handed out once synced.

namespace {

constexpr char kAckLeaf[] = "ack";
constexpr char kAckTempLeaf[] = "ack.tmp";
constexpr char kLockLeaf[] = "lock";
constexpr char kSegmentSuffix[] = ".seg";
constexpr size_t kSegmentDigits = 16;
constexpr size_t kHeaderSize = 8;
constexpr size_t kBodyFixedSize = 20;
constexpr uint32_t kMaxBodySize = 64u << 20;
constexpr uint64_t kMaxSegmentBytes = 16u << 20;
constexpr size_t kReadChunk = 64u << 10;

uint32_t Crc32(std::string_view bytes) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (const char ch : bytes) crc = table[(crc ^ static_cast<uint8_t>(ch)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

void PutLe(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint64_t GetLe(std::string_view in, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(in[at + i]);
  return v;
}

size_t FrameSize(std::string_view topic, std::string_view payload) {
  return kHeaderSize + kBodyFixedSize + topic.size() + payload.size();
}

void AppendFrame(std::string& out, const SpooledRecord& r) {
  std::string body;
  body.reserve(kBodyFixedSize + r.strTopic.size() + r.strPayload.size());
  PutLe(body, r.nId, 8);
  PutLe(body, static_cast<uint64_t>(r.nTimeMs), 8);
  PutLe(body, r.strTopic.size(), 4);
  body += r.strTopic;
  body += r.strPayload;
  PutLe(out, body.size(), 4);
  PutLe(out, Crc32(body), 4);
  out += body;
}

// The whole frame at the start of `bytes`: its size, or 0 when none whole and sound is there
// (`size_needed` then tells how many bytes a whole frame would take, when its size reads sane).
size_t ParseFrame(std::string_view bytes, SpooledRecord& r, size_t* size_needed = nullptr) {
  if (bytes.size() < kHeaderSize) return 0;
  const uint64_t body_size = GetLe(bytes, 0, 4);
  if (body_size < kBodyFixedSize || body_size > kMaxBodySize) return 0;
  if (size_needed) *size_needed = kHeaderSize + body_size;
  if (bytes.size() < kHeaderSize + body_size) return 0;
  const std::string_view body = bytes.substr(kHeaderSize, body_size);
  if (Crc32(body) != GetLe(bytes, 4, 4)) return 0;
  const uint64_t topic_size = GetLe(body, 16, 4);
  if (topic_size > body_size - kBodyFixedSize) return 0;
  r.nId = GetLe(body, 0, 8);
  r.nTimeMs = static_cast<int64_t>(GetLe(body, 8, 8));
  r.strTopic.assign(body.substr(kBodyFixedSize, topic_size));
  r.strPayload.assign(body.substr(kBodyFixedSize + topic_size));
  return kHeaderSize + body_size;
}

std::string SegmentLeaf(uint64_t seq) {
  std::string digits = std::to_string(seq);
  return std::string(kSegmentDigits - std::min(kSegmentDigits, digits.size()), '0') + digits +
         kSegmentSuffix;
}

// The number of a segment's file name; 0 for any other name.
uint64_t SegmentSeq(const std::string& leaf) {
  const size_t suffix = sizeof kSegmentSuffix - 1;
  if (leaf.size() != kSegmentDigits + suffix ||
      leaf.compare(kSegmentDigits, suffix, kSegmentSuffix))
    return 0;
  uint64_t seq = 0;
  const auto [end, ec] = std::from_chars(leaf.data(), leaf.data() + kSegmentDigits, seq);
  return ec == std::errc() && end == leaf.data() + kSegmentDigits ? seq : 0;
}

struct Segment {
  uint64_t nSeq = 0;
  std::string strName;
  uint64_t nBytes = 0;    // whole frames written
  uint64_t nFirstId = 0;  // 0 while it holds none
  uint64_t nLastId = 0;
  uint64_t nSyncedBytes = 0;  // of them synced
  uint64_t nSyncedLastId = 0;
};

constexpr char kNoteTag[] = "note ";

// The ack file's text: the id, then the note under its CRC.
std::string AckText(uint64_t id, const std::string& note) {
  std::string text = std::to_string(id) + "\n";
  if (note.empty()) return text;
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(Crc32(note)));
  return text + kNoteTag + crc + "\n" + note;
}

// Reads the ack file's text; what is wrong with it, empty when it is sound.
std::string ParseAck(std::string_view text, uint64_t& id, std::string& note) {
  if (text.empty()) return "файл пуст";
  const size_t eol = text.find('\n');
  if (eol == std::string_view::npos) return "оборван (нет конца строки)";
  const auto [end, ec] = std::from_chars(text.data(), text.data() + eol, id);
  if (ec != std::errc() || end != text.data() + eol) return "первая строка не номер записи";
  text.remove_prefix(eol + 1);
  note.clear();
  if (text.empty()) return {};
  const size_t tag = sizeof kNoteTag - 1;
  uint32_t crc = 0;
  if (text.size() < tag + 9 || text.substr(0, tag) != kNoteTag || text[tag + 8] != '\n')
    return "вторая строка не «note CRC»";
  const auto [crc_end, crc_ec] = std::from_chars(text.data() + tag, text.data() + tag + 8, crc, 16);
  if (crc_ec != std::errc() || crc_end != text.data() + tag + 8) return "неверная CRC";
  text.remove_prefix(tag + 9);
  if (Crc32(text) != crc) return "CRC не сходится (файл испорчен или оборван)";
  note.assign(text);
  return {};
}

// "YYYYMMDDTHHMMSS" of now (UTC), for a damaged file's new name.
std::string StampNow() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

}  // namespace

struct CSpool::Impl {
  mutable std::mutex mutex;
  bool bOpen = false;
  std::string strDir;  // ends with a separator
  uint64_t nMaxBytes = 0;
  uint64_t nSegmentBytes = 0;
  CSpoolLock lock;

  std::deque<Segment> segments;  // oldest first
  CSpoolFile active;             // segments.back(), when bActive: this run appends to it
  bool bActive = false;
  std::deque<SpooledRecord> pending;  // appended, not yet written (the disk refused)
  uint64_t nPendingBytes = 0;         // their frames' size
  std::function<std::string()> noteSource;
  std::string strNoteSaved;  // what the ack file holds
  std::string strNoteRead;   // what Open found
  std::string strDamage;

  uint64_t nNextId = 1;
  uint64_t nNextSeq = 1;   // the number of the next segment file
  uint64_t nAck = 0;       // every id up to it is acknowledged
  uint64_t nAckSaved = 0;  // what the ack file says
  uint64_t nDropped = 0;
  uint64_t nCutBytes = 0;
  std::string strFault;

  // Synced records after nAck read back from the disk for Peek, and where reading goes on.
  mutable std::deque<SpooledRecord> cache;
  mutable uint64_t nCursorSeq = 0;
  mutable uint64_t nCursorOffset = 0;
  mutable CSpoolFile reader;
  mutable uint64_t nReaderSeq = 0;

  std::string Name(const char* leaf) const { return strDir + leaf; }

  static uint64_t Unacked(const Segment& s, uint64_t ack) {
    if (s.nFirstId == 0 || s.nLastId <= ack) return 0;
    return s.nLastId - std::max(ack, s.nFirstId - 1);
  }

  uint64_t DiskBytes() const {
    uint64_t n = 0;
    for (const Segment& s : segments) n += s.nBytes;
    return n;
  }

  bool SaveAck(std::string& cause) {
    const std::string note = noteSource ? noteSource() : strNoteSaved;
    if (nAck == nAckSaved && note == strNoteSaved) return true;
    const std::string temp = Name(kAckTempLeaf);
    const std::string text = AckText(nAck, note);
    CSpoolFile f;
    if (!f.Open(temp, true, cause) || !f.Truncate(0, cause) || !f.WriteAt(0, text, cause) ||
        !f.Sync(cause)) {
      cause = temp + ": " + cause;
      return false;
    }
    f.Close();
    if (!ReplaceSpoolFile(temp, Name(kAckLeaf), cause)) {
      cause = Name(kAckLeaf) + ": " + cause;
      return false;
    }
    nAckSaved = nAck;
    strNoteSaved = note;
    return true;
  }

  // Takes the oldest segment away; its waiting records count as dropped when `dropping`.
  bool RemoveOldest(bool dropping, std::string& cause) {
    const Segment s = segments.front();
    if (dropping) {
      nDropped += Unacked(s, nAck);
      nAck = std::max(nAck, s.nLastId);
    }
    // The ack file holds the position past the segment's records (the newest keeps the
    // highest id), and the owner's note covering them, before the file goes.
    if (!SaveAck(cause)) return false;
    if (segments.size() == 1) {
      active.Close();
      bActive = false;
    }
    if (nReaderSeq == s.nSeq) reader.Close();
    if (!RemoveSpoolFile(s.strName, cause)) {
      cause = s.strName + ": " + cause;
      return false;
    }
    segments.pop_front();
    while (!cache.empty() && cache.front().nId <= nAck) cache.pop_front();
    if (nCursorSeq <= s.nSeq) {
      nCursorSeq = s.nSeq + 1;
      nCursorOffset = 0;
    }
    return true;
  }

  // Syncs what the active segment holds beyond what was synced.
  bool SyncActive(std::string& cause) {
    if (!bActive) return true;
    Segment& s = segments.back();
    if (s.nSyncedBytes == s.nBytes) return true;
    if (!active.Sync(cause)) {
      cause = s.strName + ": " + cause;
      return false;
    }
    s.nSyncedBytes = s.nBytes;
    s.nSyncedLastId = s.nLastId;
    return true;
  }

  bool StartSegment(std::string& cause) {
    if (!SyncActive(cause)) return false;
    Segment s;
    s.nSeq = nNextSeq++;
    s.strName = strDir + SegmentLeaf(s.nSeq);
    bActive = false;
    if (!active.Open(s.strName, true, cause) || !active.Truncate(0, cause) ||
        !SyncSpoolFolder(strDir, cause)) {
      cause = s.strName + ": " + cause;
      active.Close();
      return false;
    }
    segments.push_back(s);
    bActive = true;
    return true;
  }

  // Writes one record at the end of the active segment (starting one when it is full or the
  // ids do not follow), without a sync. False, with nothing of it left in the file, when the
  // disk refuses it.
  bool WriteOne(const SpooledRecord& r, std::string& cause) {
    const size_t size = FrameSize(r.strTopic, r.strPayload);
    if (!bActive || (segments.back().nBytes > 0 && (segments.back().nBytes + size > nSegmentBytes ||
                                                    r.nId != segments.back().nLastId + 1))) {
      if (!StartSegment(cause)) return false;
    }
    Segment& s = segments.back();
    std::string frame;
    frame.reserve(size);
    AppendFrame(frame, r);
    if (!active.WriteAt(s.nBytes, frame, cause)) {
      std::string ignored;
      active.Truncate(s.nBytes, ignored);
      cause = s.strName + ": " + cause;
      return false;
    }
    s.nBytes += frame.size();
    if (s.nFirstId == 0) s.nFirstId = r.nId;
    s.nLastId = r.nId;
    return true;
  }

  // Writes the pending records, segment by segment, each batch synced; a batch the disk
  // refuses is cut off again and stays pending.
  bool WritePending(std::string& cause) {
    while (!pending.empty()) {
      const SpooledRecord& first = pending.front();
      const size_t first_size = FrameSize(first.strTopic, first.strPayload);
      if (!bActive ||
          (segments.back().nBytes > 0 && (segments.back().nBytes + first_size > nSegmentBytes ||
                                          first.nId != segments.back().nLastId + 1))) {
        if (!StartSegment(cause)) return false;
      }
      Segment& s = segments.back();
      std::string batch;
      size_t n = 0;
      uint64_t last_id = s.nLastId;
      for (const SpooledRecord& r : pending) {
        const size_t size = FrameSize(r.strTopic, r.strPayload);
        if (n > 0 && (s.nBytes + batch.size() + size > nSegmentBytes || r.nId != last_id + 1))
          break;
        AppendFrame(batch, r);
        last_id = r.nId;
        ++n;
      }
      if (!SyncActive(cause)) return false;
      if (!active.WriteAt(s.nBytes, batch, cause) || !active.Sync(cause)) {
        std::string ignored;
        active.Truncate(s.nBytes, ignored);
        cause = s.strName + ": " + cause;
        return false;
      }
      s.nBytes += batch.size();
      if (s.nFirstId == 0) s.nFirstId = pending.front().nId;
      s.nLastId = last_id;
      s.nSyncedBytes = s.nBytes;
      s.nSyncedLastId = s.nLastId;
      nPendingBytes -= batch.size();
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return true;
  }

  // Reads synced records after nAck into the cache until it holds `n`.
  void Fill(size_t n) const {
    std::string bytes, cause;
    while (cache.size() < n) {
      auto it = std::find_if(segments.begin(), segments.end(),
                             [&](const Segment& s) { return s.nSeq >= nCursorSeq; });
      if (it == segments.end()) return;
      if (it->nSeq != nCursorSeq) {
        nCursorSeq = it->nSeq;
        nCursorOffset = 0;
      }
      if (nCursorOffset >= it->nSyncedBytes || it->nLastId <= nAck) {
        if (it + 1 == segments.end()) {
          return;
        }
        nCursorSeq = (it + 1)->nSeq;
        nCursorOffset = 0;
        continue;
      }
      if (nReaderSeq != it->nSeq || !reader.IsOpen()) {
        reader.Close();
        if (!reader.Open(it->strName, false, cause)) return;
        nReaderSeq = it->nSeq;
      }
      const uint64_t left = it->nSyncedBytes - nCursorOffset;
      if (!reader.ReadAt(nCursorOffset, static_cast<size_t>(std::min<uint64_t>(left, kReadChunk)),
                         bytes, cause))
        return;
      std::string_view view = bytes;
      SpooledRecord r;
      size_t needed = 0;
      size_t size = ParseFrame(view, r, &needed);
      if (size == 0 && needed > view.size() && needed <= left) {
        if (!reader.ReadAt(nCursorOffset, needed, bytes, cause)) return;
        view = bytes;
        size = ParseFrame(view, r);
      }
      if (size == 0) {
        // Damaged since it was written: what follows in this segment cannot be framed.
        nCursorOffset = it->nSyncedBytes;
        continue;
      }
      while (size > 0) {
        nCursorOffset += size;
        if (r.nId > nAck) cache.push_back(std::move(r));
        view.remove_prefix(size);
        size = ParseFrame(view, r);
      }
    }
  }

  // Reads the segment, cuts off a torn or damaged end, and adds it to `segments`.
  bool LoadSegment(uint64_t seq, const std::string& name, std::string& cause,
                   const std::function<void(const SpooledRecord&)>& seen) {
    CSpoolFile f;
    uint64_t size = 0;
    std::string bytes;
    if (!f.Open(name, false, cause) || !f.Size(size, cause) ||
        !f.ReadAt(0, static_cast<size_t>(size), bytes, cause)) {
      cause = name + ": " + cause;
      return false;
    }
    Segment s;
    s.nSeq = seq;
    s.strName = name;
    std::string_view view = bytes;
    SpooledRecord r;
    while (size_t frame = ParseFrame(view, r)) {
      if (s.nFirstId != 0 && r.nId != s.nLastId + 1) break;
      if (s.nFirstId == 0) s.nFirstId = r.nId;
      s.nLastId = r.nId;
      s.nBytes += frame;
      view.remove_prefix(frame);
      if (seen) seen(r);
    }
    if (s.nBytes < size) {
      nCutBytes += size - s.nBytes;
      if (!f.Truncate(s.nBytes, cause)) {
        cause = name + ": " + cause;
        return false;
      }
    }
    // What a killed process wrote without a sync is made durable before it is handed out.
    if (!f.Sync(cause)) {
      cause = name + ": " + cause;
      return false;
    }
    s.nSyncedBytes = s.nBytes;
    s.nSyncedLastId = s.nLastId;
    f.Close();
    if (s.nFirstId == 0) {
      if (!RemoveSpoolFile(name, cause)) {
        cause = name + ": " + cause;
        return false;
      }
      return true;
    }
    segments.push_back(s);
    return true;
  }
};

CSpool::CSpool() : m_impl(std::make_unique<Impl>()) {}

CSpool::~CSpool() {
  if (m_impl->bOpen) Sync();
}

bool CSpool::Open(const SpoolOptions& options, std::string& error,
                  const std::function<void(const SpooledRecord&)>& seen) {
  Impl& d = *m_impl;
  std::lock_guard lock(d.mutex);
  if (d.bOpen) {
    error = "очередь уже открыта";
    return false;
  }
  if (options.strDir.empty()) {
    error = "не задана папка очереди";
    return false;
  }
  std::string cause;
  if (!MakeSpoolFolder(options.strDir, cause)) {
    error = options.strDir + ": " + cause;
    return false;
  }
  d.strDir = options.strDir;
  if (d.strDir.back() != '/' && d.strDir.back() != '\\') d.strDir += '/';
  bool busy = false;
  if (!d.lock.Take(d.Name(kLockLeaf), busy, cause)) {
    error = busy ? "очередь " + options.strDir + " открыта другим процессом"
                 : d.Name(kLockLeaf) + ": " + cause;
    return false;
  }
  d.nMaxBytes = options.nMaxBytes;
  d.nSegmentBytes = std::clamp<uint64_t>(options.nMaxBytes / 8, 1, kMaxSegmentBytes);

  // A missing or unreadable ack file sends everything again: duplicates, never a loss. A
  // damaged one is set aside, named with what is wrong, and a new one is written.
  CSpoolFile ack;
  std::string text;
  uint64_t ack_size = 0;
  if (ack.Open(d.Name(kAckLeaf), false, cause) && ack.Size(ack_size, cause) &&
      ack.ReadAt(0, static_cast<size_t>(std::min<uint64_t>(ack_size, kMaxBodySize)), text, cause)) {
    ack.Close();
    uint64_t id = 0;
    std::string note;
    const std::string wrong = ParseAck(text, id, note);
    if (wrong.empty()) {
      d.nAck = id;
      d.strNoteRead = note;
    } else {
      const std::string aside = d.Name(kAckLeaf) + ".damaged-" + StampNow();
      std::string moved;
      d.strDamage = d.Name(kAckLeaf) + " повреждён (" + wrong + ")";
      d.strDamage += ReplaceSpoolFile(d.Name(kAckLeaf), aside, moved)
                         ? "; отложен как " + aside + ", записи спула уйдут брокеру ещё раз"
                         : "; не отложен (" + moved + "), записи спула уйдут брокеру ещё раз";
    }
  }
  ack.Close();
  d.nAckSaved = d.nAck;
  d.strNoteSaved = d.strNoteRead;

  std::vector<std::string> leaves;
  if (!ListSpoolFolder(options.strDir, leaves, cause)) {
    error = options.strDir + ": " + cause;
    d.lock.Release();
    return false;
  }
  std::vector<uint64_t> seqs;
  for (const std::string& leaf : leaves)
    if (const uint64_t seq = SegmentSeq(leaf)) seqs.push_back(seq);
  std::sort(seqs.begin(), seqs.end());
  for (const uint64_t seq : seqs) {
    if (!d.LoadSegment(seq, d.strDir + SegmentLeaf(seq), cause, seen)) {
      error = cause;
      d.segments.clear();
      d.lock.Release();
      return false;
    }
  }
  uint64_t max_id = d.nAck;
  for (const Segment& s : d.segments) max_id = std::max(max_id, s.nLastId);
  d.nNextId = max_id + 1;
  d.nNextSeq = seqs.empty() ? 1 : seqs.back() + 1;
  // Segments wholly acknowledged go, the newest too: the ack file holds its last id.
  while (!d.segments.empty() && d.segments.front().nLastId <= d.nAck) {
    if (!d.RemoveOldest(false, cause)) {
      error = cause;
      d.segments.clear();
      d.lock.Release();
      return false;
    }
  }
  d.nCursorSeq = d.segments.empty() ? 0 : d.segments.front().nSeq;
  d.nCursorOffset = 0;
  d.bOpen = true;
  return true;
}

void CSpool::Append(std::string_view topic, std::string_view payload, int64_t nTimeMs) {
  Impl& d = *m_impl;
  std::lock_guard lock(d.mutex);
  if (!d.bOpen) return;
  const uint64_t size = FrameSize(topic, payload);
  if (size > d.nMaxBytes) {
    ++d.nDropped;
    ++d.nNextId;
    return;
  }
  // The bound: the oldest records make room, whole segments first, then those not yet written.
  // A segment that cannot be removed (the newest, while the ack file cannot be written) leaves
  // the room to be made among those not yet written.
  bool removing = true;
  while (d.DiskBytes() + d.nPendingBytes + size > d.nMaxBytes) {
    std::string cause;
    if (removing && !d.segments.empty()) {
      if (!d.RemoveOldest(true, cause)) {
        d.strFault = cause;
        removing = false;
      }
    } else if (!d.pending.empty()) {
      const SpooledRecord& r = d.pending.front();
      d.nPendingBytes -= FrameSize(r.strTopic, r.strPayload);
      d.pending.pop_front();
      ++d.nDropped;
    } else {
      break;
    }
  }
  SpooledRecord r{d.nNextId++, nTimeMs, std::string(topic), std::string(payload)};
  std::string cause;
  // After a refusal the records wait in order behind those refused.
  if (d.pending.empty() && d.WriteOne(r, cause)) return;
  d.pending.push_back(std::move(r));
  d.nPendingBytes += size;
}

bool CSpool::Sync() {
  Impl& d = *m_impl;
  std::lock_guard lock(d.mutex);
  if (!d.bOpen) return false;
  std::string cause;
  bool ok = d.SyncActive(cause) && d.WritePending(cause) && d.SaveAck(cause);
  while (ok && d.segments.size() > 1 && d.segments.front().nLastId <= d.nAck)
    ok = d.RemoveOldest(false, cause);
  if (ok) {
    d.strFault.clear();
  } else {
    d.strFault = cause;
  }
  return ok;
}

std::vector<SpooledRecord> CSpool::Peek(size_t n) const {
  const Impl& d = *m_impl;
  std::lock_guard lock(d.mutex);
  d.Fill(n);
  const size_t count = std::min(n, d.cache.size());
  return {d.cache.begin(), d.cache.begin() + static_cast<std::ptrdiff_t>(count)};
}

void CSpool::Ack(uint64_t nId) {
  Impl& d = *m_impl;
  std::lock_guard lock(d.mutex);
  // Only synced records are handed out: none beyond the last one written.
  uint64_t last = 0;
  for (const Segment& s : d.segments) last = std::max(last, s.nSyncedLastId);
  nId = std::min(nId, last);
  if (nId <= d.nAck) return;
  d.nAck = nId;
  while (!d.cache.empty() && d.cache.front().nId <= d.nAck) d.cache.pop_front();
}

uint64_t CSpool::Depth() const {
  const Impl& d = *m_impl;
  std::lock_guard lock(d.mutex);
  uint64_t n = d.pending.size();
  for (const Segment& s : d.segments) n += Impl::Unacked(s, d.nAck);
  return n;
}

int64_t CSpool::OldestTimeMs() const {
  const Impl& d = *m_impl;
  std::lock_guard lock(d.mutex);
  d.Fill(1);
  if (!d.cache.empty()) return d.cache.front().nTimeMs;
  return d.pending.empty() ? 0 : d.pending.front().nTimeMs;
}

uint64_t CSpool::Dropped() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->nDropped;
}

std::string CSpool::Fault() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->strFault;
}

uint64_t CSpool::CutBytes() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->nCutBytes;
}

void CSpool::SetNoteSource(std::function<std::string()> source) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->noteSource = std::move(source);
}

std::string CSpool::Note() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->strNoteRead;
}

std::string CSpool::Damage() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->strDamage;
}
