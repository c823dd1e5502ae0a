#include "mqtt_sink.h"

#include <fcntl.h>
#include <mosquitto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "clock.h"

namespace {

using Clock = std::chrono::steady_clock;

// libmosquitto's global state, set up once for the process.
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

// --- The numbering's file (SeqStateText), replaced whole: a new file synced, renamed over
// the old one, the folder synced.

constexpr const char* kSeqFile = "mqtt-seq";
// Numbers reserved ahead for a point at each write, at least; twice what it used since the
// last write when that is more.
constexpr uint64_t kMinReserve = 8;

// The boot this process runs in. A run on the same boot finds in the spool's files every
// record a killed run wrote, synced or not; after another boot (a power cut) what was not
// synced may be gone. Empty when unknown: taken as another boot.
std::string BootId() {
  std::string id;
  const int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return id;
  char buf[64];
  const ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  if (n > 0) id.assign(buf, static_cast<size_t>(n));
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

// The whole file; `missing` when there is none.
bool ReadWholeFile(const std::string& path, std::string& text, bool& missing, std::string& error) {
  missing = false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    missing = errno == ENOENT;
    if (!missing) error = path + ": " + std::strerror(errno);
    return missing;
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = path + ": " + std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

bool WriteSeqFile(const std::string& dir, const std::string& text, std::string& error) {
  const std::string path = dir + "/" + kSeqFile;
  const std::string temp = path + ".new";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = temp + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = temp + ": " + std::strerror(n < 0 ? errno : ENOSPC);
      close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) {
    error = temp + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  close(fd);
  if (rename(temp.c_str(), path.c_str()) != 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

// "YYYYMMDDTHHMMSSZ" of now, for a damaged file's new name.
std::string StampNow() {
  const time_t t = time(nullptr);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// A key's passphrase is never asked for on a terminal: a key under one is refused.
int NoPassphrase(char* /*buf*/, int /*size*/, int /*rwflag*/, void* /*userdata*/) {
  return 0;
}

}  // namespace

struct CMqttSink::Impl {
  MqttOptions options;
  Report report;
  std::string strStatusTopic;
  CSpool spool;

  // --- Shared with Deliver and Health. Never held while the spool is called: the spool asks
  // for the numbering (its note) under its own lock.
  mutable std::mutex mutex;
  std::condition_variable wake;
  struct PointSeq {
    uint64_t nNext = 1;       // the next number to give
    uint64_t nReserved = 0;   // numbers below it are covered by the numbering's file
    uint64_t nSavedNext = 1;  // nNext when the file was last written
  };
  std::map<std::string, PointSeq> seqs;  // by point
  bool bSeqChanged = false;
  std::string strSeqFault;  // why the numbering's file was last not written; empty when it was
  std::string strBoot;
  bool bStop = false;
  bool bFinishing = false;
  Clock::time_point finishBy;
  std::atomic<bool> bConnected{false};
  std::atomic<uint64_t> nAcked{0};
  // One writer of the numbering's file at a time; taken before `mutex`.
  std::mutex seqFileMutex;

  // --- The sink's thread only.
  struct InFlight {
    uint64_t nId = 0;
    int nMid = 0;
    bool bAcked = false;
  };
  std::deque<InFlight> inflight;  // in the order sent
  uint64_t nLastSentId = 0;       // the newest record in flight
  mosquitto* mosq = nullptr;
  bool bLinkUp = false;  // a connection is made or being made
  bool bEverConnected = false;
  bool bStatusDue = false;  // "online" is to be said on the new connection
  int nBackoffMs = 0;
  Clock::time_point nextAttempt;
  std::string strReportedCause;  // the failure told last; told again only when it changes
  std::string strTlsCause;       // OpenSSL's words for the last failed handshake
  std::string strRefusal;        // the broker's CONNACK refusal, when it gave one
  std::string strDiskCause;
  std::string strSeqTold;  // the numbering's fault told last
  std::thread thread;

  bool LoadNumbering(std::string& error);
  bool SaveNumbering(bool release);
  SeqState Numbering(bool durable) const;

  void Run();
  bool Connect();
  void DropLink(const std::string& cause);
  void SyncSpool();
  void PublishMore();
  void OnAck(int mid);
  void Tell(const std::string& cause);
  std::string FailureText(int rc, bool lost) const;
  bool Drained();

  static void OnConnect(mosquitto*, void* obj, int rc) {
    auto* self = static_cast<Impl*>(obj);
    self->strTlsCause.clear();
    if (rc != 0) {
      self->strRefusal =
          rc == 4 || rc == 5
              ? std::string("брокер отказал во входе: ") + mosquitto_connack_string(rc) +
                    " (проверьте имя пользователя и пароль)"
              : std::string("брокер отказал в соединении: ") + mosquitto_connack_string(rc);
      return;
    }
    self->bConnected = true;
    self->bStatusDue = true;
  }
  static void OnDisconnect(mosquitto*, void* obj, int /*rc*/) {
    static_cast<Impl*>(obj)->bConnected = false;
  }
  static void OnPublish(mosquitto*, void* obj, int mid) { static_cast<Impl*>(obj)->OnAck(mid); }
  static void OnLog(mosquitto*, void* obj, int level, const char* text) {
    if (level != MOSQ_LOG_ERR || text == nullptr) return;
    // OpenSSL's reason of a failed handshake: "OpenSSL Error[0]: error:...:certificate verify
    // failed".
    if (std::strncmp(text, "OpenSSL Error[0]", 16) == 0) {
      const char* colon = std::strrchr(text, ':');
      static_cast<Impl*>(obj)->strTlsCause = colon != nullptr ? colon + 1 : text;
    }
  }
};

void CMqttSink::Impl::Tell(const std::string& cause) {
  if (cause == strReportedCause) return;
  strReportedCause = cause;
  if (report) report(cause);
}

std::string BrokerName(const BrokerAddress& b) {
  const bool v6 = b.strHost.find(':') != std::string::npos;
  return (b.bTls ? "mqtts://" : "mqtt://") + (v6 ? "[" + b.strHost + "]" : b.strHost) + ":" +
         std::to_string(b.nPort);
}

// What a failed connection or a lost one (`lost`) is told as: the broker's refusal, the TLS
// handshake's reason, or the network's.
std::string CMqttSink::Impl::FailureText(int rc, bool lost) const {
  if (!strRefusal.empty()) return strRefusal;
  if (rc == MOSQ_ERR_TLS || !strTlsCause.empty()) {
    return "TLS с брокером " + BrokerName(options.broker) + " не установлен: " +
           (strTlsCause.empty() ? std::string(mosquitto_strerror(rc)) : strTlsCause) +
           " (проверьте --mqtt-ca, --mqtt-cert, --mqtt-key)";
  }
  const std::string why = rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
  return lost ? "связь с брокером " + BrokerName(options.broker) + " потеряна: " + why
              : "брокер " + BrokerName(options.broker) + " недоступен: " + why;
}

bool CMqttSink::Impl::Connect() {
  if (mosq != nullptr) mosquitto_destroy(mosq);
  // A new client for every connection: what the last one had in flight is sent again from the
  // spool, so nothing of it needs to survive in the library.
  mosq = mosquitto_new(options.strClientId.c_str(), false, this);
  if (mosq == nullptr) {
    DropLink("клиент MQTT не создан: " + std::string(std::strerror(errno)));
    return false;
  }
  mosquitto_connect_callback_set(mosq, OnConnect);
  mosquitto_disconnect_callback_set(mosq, OnDisconnect);
  mosquitto_publish_callback_set(mosq, OnPublish);
  mosquitto_log_callback_set(mosq, OnLog);
  mosquitto_max_inflight_messages_set(mosq, static_cast<unsigned>(options.nInflight));
  mosquitto_will_set(mosq, strStatusTopic.c_str(), static_cast<int>(STATUS_OFFLINE.size()),
                     STATUS_OFFLINE.data(), 1, true);
  if (!options.strUser.empty()) {
    mosquitto_username_pw_set(mosq, options.strUser.c_str(),
                              options.strPassword.empty() ? nullptr : options.strPassword.c_str());
  }
  if (options.broker.bTls) {
    // Without --mqtt-ca the system's CAs (Debian keeps them hashed in /etc/ssl/certs).
    const int rc = mosquitto_tls_set(
        mosq, options.strCaFile.empty() ? nullptr : options.strCaFile.c_str(),
        options.strCaFile.empty() ? "/etc/ssl/certs" : nullptr,
        options.strCertFile.empty() ? nullptr : options.strCertFile.c_str(),
        options.strKeyFile.empty() ? nullptr : options.strKeyFile.c_str(), NoPassphrase);
    if (rc != MOSQ_ERR_SUCCESS) {
      DropLink("TLS не настроен: " + std::string(mosquitto_strerror(rc)));
      return false;
    }
  }
  // OpenSSL's reason stays from the last handshake: a failure found at once may come without it.
  strRefusal.clear();
  const int rc = mosquitto_connect_async(mosq, options.broker.strHost.c_str(), options.broker.nPort,
                                         options.nKeepAliveS);
  if (rc != MOSQ_ERR_SUCCESS) {
    // On the loopback the connection, and the TLS handshake, may fail at once: told in the
    // same words as when the loop finds it, so the cause is told once.
    DropLink(FailureText(rc, false));
    return false;
  }
  bLinkUp = true;
  return true;
}

// The connection is gone or never came: tell why (once), pause, then try again.
void CMqttSink::Impl::DropLink(const std::string& cause) {
  bLinkUp = false;
  bConnected = false;
  inflight.clear();
  nLastSentId = 0;
  std::string told = cause;
  if (!bEverConnected) told += "; измерения копятся в спуле и уйдут, когда брокер примет их";
  Tell(told);
  nBackoffMs =
      nBackoffMs == 0 ? options.nReconnectMinMs : std::min(nBackoffMs * 2, options.nReconnectMaxMs);
  nextAttempt = Clock::now() + std::chrono::milliseconds(nBackoffMs);
}

// Each point's numbering as the file holds it; `durable` gives the reservations the file on
// disk holds, else those about to be written. Under `mutex`.
SeqState CMqttSink::Impl::Numbering(bool durable) const {
  SeqState state;
  state.strBoot = strBoot;
  for (const auto& [name, p] : seqs) {
    const uint64_t used = p.nNext - std::min(p.nNext, p.nSavedNext);
    const uint64_t reserved =
        durable ? std::max(p.nReserved, p.nNext)
                : std::max(p.nReserved, p.nNext + std::max(kMinReserve, 2 * used));
    state.points[name] = {p.nNext, reserved};
  }
  return state;
}

// Writes the numbering's file: each point's next number and the numbers reserved ahead of it,
// so that no number is printed before the file covers it, and a run on another boot (after a
// power cut) starts above every number this one may have given. `release` gives the reserve
// back at the end, when every record is synced. False (the fault kept for the thread to tell)
// when the disk refuses it: the numbers go on, the next write tries again.
bool CMqttSink::Impl::SaveNumbering(bool release) {
  std::lock_guard file_lock(seqFileMutex);
  SeqState state;
  {
    std::lock_guard lock(mutex);
    if (release) {
      for (auto& [name, p] : seqs) p.nReserved = p.nNext;
    }
    state = Numbering(release);
    bSeqChanged = false;
  }
  std::string error;
  const bool written = WriteSeqFile(options.spool.strDir, SeqStateText(state), error);
  std::lock_guard lock(mutex);
  strSeqFault = error;
  if (!written) {
    bSeqChanged = true;
    return false;
  }
  for (const auto& [name, mark] : state.points) {
    PointSeq& p = seqs[name];
    p.nReserved = std::max(p.nReserved, mark.nReserved);
    p.nSavedNext = mark.nNext;
  }
  return true;
}

// Each point's next number: the highest that survives in the numbering's file, the copy kept
// with the spool's acknowledged position and the records in the spool. On the boot that wrote
// them the used numbers count (a killed run left every record it numbered in the spool's
// files); after another boot the reserved ones, so a power cut shows as a gap. A damaged file
// is named once, set aside beside itself, and the run goes on. False only when the file
// cannot be read at all.
bool CMqttSink::Impl::LoadNumbering(std::string& error) {
  const std::string path = options.spool.strDir + "/" + kSeqFile;
  std::string text;
  bool missing = false;
  if (!ReadWholeFile(path, text, missing, error)) return false;
  SeqState file, note;
  bool file_sound = false;
  if (!missing) {
    const std::string wrong = ParseSeqState(text, file);
    file_sound = wrong.empty();
    if (!file_sound) {
      const std::string aside = path + ".damaged-" + StampNow();
      std::string told = "файл нумерации " + path + " повреждён (" + wrong + ")";
      if (rename(path.c_str(), aside.c_str()) == 0) {
        told += "; отложен как " + aside;
      } else {
        told += "; не отложен (" + std::string(std::strerror(errno)) + ")";
      }
      if (report) report(told + "; номера продолжены выше всех уцелевших");
    }
  }
  ParseSeqState(spool.Note(), note);
  for (const SeqState* state : {&file, &note}) {
    const bool same_boot = !strBoot.empty() && state->strBoot == strBoot;
    for (const auto& [name, mark] : state->points) {
      PointSeq& p = seqs[name];
      p.nNext = std::max(p.nNext, same_boot ? mark.nNext : mark.nReserved);
      // Only a sound file on disk covers numbers.
      if (state == &file && file_sound) p.nReserved = std::max(p.nReserved, mark.nReserved);
    }
  }
  for (auto& [name, p] : seqs) p.nSavedNext = p.nNext;
  return true;
}

void CMqttSink::Impl::SyncSpool() {
  bool changed = false;
  {
    std::lock_guard lock(mutex);
    changed = bSeqChanged;
  }
  // The reserve goes to disk before the records it numbers are synced.
  if (changed) SaveNumbering(false);
  std::string seq_fault;
  {
    std::lock_guard lock(mutex);
    seq_fault = strSeqFault;
  }
  if (seq_fault != strSeqTold) {
    strSeqTold = seq_fault;
    if (report) {
      report(seq_fault.empty() ? std::string("нумерация записей снова записывается")
                               : "нумерация записей не записывается (" + seq_fault +
                                     "); после сбоя питания номера могут повториться");
    }
  }
  const bool synced = spool.Sync();
  const std::string fault = synced ? std::string() : spool.Fault();
  if (fault != strDiskCause) {
    strDiskCause = fault;
    if (report) {
      report(fault.empty() ? std::string("спул снова записывается")
                           : "спул не записывается: " + fault + "; записи ждут в памяти");
    }
  }
}

void CMqttSink::Impl::PublishMore() {
  if (!bConnected) return;
  if (bStatusDue) {
    bStatusDue = false;
    mosquitto_publish(mosq, nullptr, strStatusTopic.c_str(), static_cast<int>(STATUS_ONLINE.size()),
                      STATUS_ONLINE.data(), 1, true);
  }
  if (inflight.size() >= options.nInflight) return;
  const std::vector<SpooledRecord> records = spool.Peek(options.nInflight);
  for (const SpooledRecord& rec : records) {
    if (inflight.size() >= options.nInflight) break;
    if (rec.nId <= nLastSentId) continue;  // already in flight
    int mid = 0;
    const int rc =
        mosquitto_publish(mosq, &mid, rec.strTopic.c_str(), static_cast<int>(rec.strPayload.size()),
                          rec.strPayload.data(), 1, options.bRetain);
    if (rc != MOSQ_ERR_SUCCESS) break;  // the loop tells what happened to the connection
    inflight.push_back({rec.nId, mid, false});
    nLastSentId = rec.nId;
  }
}

// The broker took message `mid`: the spool lets go of every record up to the first one still
// waiting for its acknowledgement, so records leave in order.
void CMqttSink::Impl::OnAck(int mid) {
  for (InFlight& f : inflight) {
    if (f.nMid == mid) {
      f.bAcked = true;
      break;
    }
  }
  uint64_t upTo = 0;
  uint64_t n = 0;
  while (!inflight.empty() && inflight.front().bAcked) {
    upTo = inflight.front().nId;
    inflight.pop_front();
    ++n;
  }
  if (upTo != 0) {
    spool.Ack(upTo);
    nAcked += n;
  }
}

bool CMqttSink::Impl::Drained() {
  return spool.Depth() == 0 && inflight.empty();
}

void CMqttSink::Impl::Run() {
  auto nextSync = Clock::now() + std::chrono::milliseconds(options.spool.nSyncIntervalMs);
  for (;;) {
    bool finishing;
    Clock::time_point deadline;
    {
      std::lock_guard lock(mutex);
      if (bStop) break;
      finishing = bFinishing;
      deadline = finishBy;
    }
    const auto now = Clock::now();
    if (finishing || now >= nextSync) {
      SyncSpool();
      nextSync = now + std::chrono::milliseconds(options.spool.nSyncIntervalMs);
    }
    if (finishing && (Drained() || now >= deadline || (options.hurry && options.hurry()))) break;

    if (!bLinkUp) {
      if (now >= nextAttempt) {
        Connect();
      } else {
        std::unique_lock lock(mutex);
        auto until = std::min(nextAttempt, nextSync);
        // While finishing, a hurry is looked for every 100 ms.
        if (finishing) until = std::min({until, deadline, now + std::chrono::milliseconds(100)});
        wake.wait_until(lock, until, [&] { return bStop || bFinishing != finishing; });
      }
      continue;
    }
    const int rc = mosquitto_loop(mosq, 100, 1);
    if (rc != MOSQ_ERR_SUCCESS) {
      DropLink(FailureText(rc, bEverConnected));
      continue;
    }
    if (bConnected && !bEverConnected) bEverConnected = true;
    if (bConnected && !strReportedCause.empty()) {
      strReportedCause.clear();
      nBackoffMs = 0;
      if (report) report("брокер " + BrokerName(options.broker) + " принимает записи");
    } else if (bConnected) {
      nBackoffMs = 0;
    }
    PublishMore();
  }

  // The end: "offline", then the connection closed, all within the time left.
  if (mosq != nullptr && bConnected) {
    int mid = 0;
    mosquitto_publish(mosq, &mid, strStatusTopic.c_str(), static_cast<int>(STATUS_OFFLINE.size()),
                      STATUS_OFFLINE.data(), 1, true);
    const auto until = Clock::now() + std::chrono::milliseconds(500);
    while (Clock::now() < until && mosquitto_want_write(mosq)) {
      if (mosquitto_loop(mosq, 50, 1) != MOSQ_ERR_SUCCESS) break;
    }
    mosquitto_disconnect(mosq);
    mosquitto_loop(mosq, 50, 1);
  }
  if (mosq != nullptr) {
    mosquitto_destroy(mosq);
    mosq = nullptr;
  }
  SyncSpool();
  // Every record is synced: the numbers reserved and not used are given back.
  if (spool.Fault().empty()) SaveNumbering(true);
}

CMqttSink::CMqttSink(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

std::unique_ptr<CMqttSink> CMqttSink::Open(const MqttOptions& options, Report report,
                                           std::string& error) {
  InitLibrary();
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->report = std::move(report);
  impl->strStatusTopic = options.topic.StatusTopic();
  if (options.nInflight == 0) impl->options.nInflight = 1;
  for (const std::string* file : {&options.strCaFile, &options.strCertFile, &options.strKeyFile}) {
    if (file->empty()) continue;
    const int fd = open(file->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error = *file + ": " + std::strerror(errno);
      return nullptr;
    }
    close(fd);
  }
  // The numbers the spool's records carry.
  std::map<std::string, uint64_t> seen;
  const auto see = [&seen](const SpooledRecord& rec) {
    std::string point;
    uint64_t seq = 0;
    if (PayloadSeq(rec.strPayload, point, seq) && seq < UINT64_MAX) {
      uint64_t& next = seen[point];
      next = std::max(next, seq + 1);
    }
  };
  if (!impl->spool.Open(options.spool, error, see)) return nullptr;
  if (!impl->spool.Damage().empty() && impl->report) impl->report(impl->spool.Damage());
  impl->strBoot = BootId();
  if (!impl->LoadNumbering(error)) return nullptr;
  for (const auto& [point, next] : seen) {
    Impl::PointSeq& p = impl->seqs[point];
    p.nNext = p.nSavedNext = std::max(p.nNext, next);
  }
  std::unique_ptr<CMqttSink> sink(new CMqttSink(std::move(impl)));
  Impl* self = sink->m_impl.get();
  // The numbering is kept with the acknowledged position too: it outlives the records.
  self->spool.SetNoteSource([self] {
    std::lock_guard lock(self->mutex);
    return SeqStateText(self->Numbering(true));
  });
  self->SaveNumbering(false);
  self->thread = std::thread([self] { self->Run(); });
  return sink;
}

CMqttSink::~CMqttSink() {
  {
    std::lock_guard lock(m_impl->mutex);
    m_impl->bStop = true;
  }
  m_impl->wake.notify_all();
  if (m_impl->thread.joinable()) m_impl->thread.join();
  // The spool goes last (it syncs as it goes) and must not ask for the numbering then.
  m_impl->spool.SetNoteSource({});
}

// The record is numbered and written to the spool's file before it returns (and so before the
// run prints it): a kill loses nothing printed. Its number is covered by the numbering's file
// first, written here only when the point's reserve is used up.
void CMqttSink::Deliver(const PollRecord& r) {
  Impl& s = *m_impl;
  const std::string topic = s.options.topic.TopicOf(r);
  const int64_t t = UnixTimeMs();
  bool reserve = false;
  {
    std::lock_guard lock(s.mutex);
    const Impl::PointSeq& p = s.seqs[r.strPoint];
    reserve = p.nNext >= p.nReserved;
  }
  if (reserve) s.SaveNumbering(false);
  std::string payload;
  {
    std::lock_guard lock(s.mutex);
    Impl::PointSeq& p = s.seqs[r.strPoint];
    payload = MqttPayload(r, p.nNext++);
    s.bSeqChanged = true;
  }
  s.spool.Append(topic, payload, t);
}

void CMqttSink::Finish(int timeout_ms) {
  {
    std::lock_guard lock(m_impl->mutex);
    if (m_impl->bFinishing || !m_impl->thread.joinable()) return;
    m_impl->bFinishing = true;
    m_impl->finishBy = Clock::now() + std::chrono::milliseconds(timeout_ms);
  }
  m_impl->wake.notify_all();
  m_impl->thread.join();
  const uint64_t left = m_impl->spool.Depth();
  if (left > 0 && m_impl->report) {
    m_impl->report(
        std::to_string(left) +
        " записей не переданы брокеру и остались в спуле; они уйдут при следующем запуске");
  }
}

DeliveryHealth CMqttSink::Health() const {
  const Impl& s = *m_impl;
  DeliveryHealth h;
  h.bBroker = true;
  h.bBrokerConnected = s.bConnected;
  const int64_t oldest = s.spool.OldestTimeMs();
  h.nSpoolDepth = s.spool.Depth();
  h.dOldestAgeS = oldest == 0 ? 0.0 : static_cast<double>(UnixTimeMs() - oldest) / 1000.0;
  h.nSpoolDropped = s.spool.Dropped();
  return h;
}

uint64_t CMqttSink::Acknowledged() const {
  return m_impl->nAcked;
}
