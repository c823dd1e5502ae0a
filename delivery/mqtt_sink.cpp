#include "mqtt_sink.h"

#include <fcntl.h>
#include <mosquitto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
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

// --- The numbering's file: "<next seq>\t<point>\n" per point. A point's name is written with
// bytes below 0x20 and '%' as %XX, so each point is one line.

constexpr const char* kSeqFile = "mqtt-seq";

std::string EscapeName(const std::string& name) {
  std::string s;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '%') {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", u);
      s += buf;
    } else {
      s += c;
    }
  }
  return s;
}

std::string UnescapeName(std::string_view text) {
  std::string s;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      s += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      s += text[i];
    }
  }
  return s;
}

bool ReadSeqFile(const std::string& path, std::map<std::string, uint64_t>& out,
                 std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;  // a new spool: every point starts at 1
    error = path + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = std::string_view(text).substr(start, end - start);
    const size_t tab = line.find('\t');
    if (tab != std::string_view::npos && tab > 0) {
      uint64_t v = 0;
      bool ok = true;
      for (char c : line.substr(0, tab)) {
        ok = ok && c >= '0' && c <= '9';
        v = v * 10 + static_cast<uint64_t>(c - '0');
      }
      if (ok) out[UnescapeName(line.substr(tab + 1))] = v;
    }
    start = end + 1;
  }
  return true;
}

// Replaces the file whole: a new file synced, renamed over the old one, the folder synced.
bool WriteSeqFile(const std::string& dir, const std::map<std::string, uint64_t>& seq,
                  std::string& error) {
  std::string text;
  for (const auto& [name, next] : seq)
    text += std::to_string(next) + "\t" + EscapeName(name) + "\n";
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

  // --- Shared with Deliver and Health.
  mutable std::mutex mutex;
  std::condition_variable wake;
  struct Pending {
    std::string strTopic;
    std::string strPayload;
    int64_t nTimeMs = 0;
  };
  std::vector<Pending> pending;             // delivered, not yet in the spool
  std::map<std::string, uint64_t> nextSeq;  // by point
  bool bSeqChanged = false;
  bool bStop = false;
  bool bFinishing = false;
  Clock::time_point finishBy;
  std::atomic<bool> bConnected{false};
  std::atomic<uint64_t> nAcked{0};
  std::atomic<uint64_t> nHeldDropped{0};

  // --- The sink's thread only.
  struct InFlight {
    uint64_t nId = 0;
    int nMid = 0;
    bool bAcked = false;
  };
  std::deque<InFlight> inflight;  // in the order sent
  uint64_t nLastSentId = 0;       // the newest record in flight
  std::vector<Pending> held;      // taken from `pending` while the numbering could not be written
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
  std::thread thread;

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

void CMqttSink::Impl::SyncSpool() {
  std::map<std::string, uint64_t> seq;
  bool seqChanged = false;
  {
    std::lock_guard lock(mutex);
    if (held.empty()) {
      held.swap(pending);
    } else {
      held.insert(held.end(), std::make_move_iterator(pending.begin()),
                  std::make_move_iterator(pending.end()));
      pending.clear();
    }
    if (bSeqChanged) {
      seq = nextSeq;
      seqChanged = true;
      bSeqChanged = false;
    }
  }
  // The numbers go to disk before the records they number, so no number on disk, and so none
  // that reaches the broker, is ever given again.
  if (seqChanged) {
    std::string error;
    if (!WriteSeqFile(options.spool.strDir, seq, error)) {
      {
        std::lock_guard lock(mutex);
        bSeqChanged = true;  // the next round writes it again
      }
      if (strDiskCause != error) {
        strDiskCause = error;
        if (report)
          report("нумерация записей не записывается (" + error + "); записи ждут в памяти");
      }
      // Held in memory meanwhile, within the spool's bound in records of this size.
      constexpr size_t kMaxHeld = 1000000;
      if (held.size() > kMaxHeld) {
        const size_t drop = held.size() - kMaxHeld;
        held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(drop));
        nHeldDropped += drop;
      }
      return;
    }
  }
  for (const Pending& p : held) spool.Append(p.strTopic, p.strPayload, p.nTimeMs);
  held.clear();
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
  std::lock_guard lock(mutex);
  return pending.empty() && held.empty() && spool.Depth() == 0 && inflight.empty();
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
    if (finishing && (Drained() || now >= deadline)) break;

    if (!bLinkUp) {
      if (now >= nextAttempt) {
        Connect();
      } else {
        std::unique_lock lock(mutex);
        auto until = std::min(nextAttempt, nextSync);
        if (finishing) until = std::min(until, deadline);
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
  if (!impl->spool.Open(options.spool, error)) return nullptr;
  if (!ReadSeqFile(options.spool.strDir + "/" + kSeqFile, impl->nextSeq, error)) return nullptr;
  std::unique_ptr<CMqttSink> sink(new CMqttSink(std::move(impl)));
  Impl* self = sink->m_impl.get();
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
}

void CMqttSink::Deliver(const PollRecord& r) {
  Impl& s = *m_impl;
  std::string topic = s.options.topic.TopicOf(r);
  const int64_t t = UnixTimeMs();
  std::lock_guard lock(s.mutex);
  uint64_t& next = s.nextSeq[r.strPoint];
  if (next == 0) next = 1;
  s.pending.push_back({std::move(topic), MqttPayload(r, next), t});
  ++next;
  s.bSeqChanged = true;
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
  int64_t oldest = s.spool.OldestTimeMs();
  uint64_t waiting = s.spool.Depth();
  {
    std::lock_guard lock(s.mutex);
    waiting += s.pending.size();
    if (oldest == 0 && !s.pending.empty()) oldest = s.pending.front().nTimeMs;
  }
  h.nSpoolDepth = waiting;
  h.dOldestAgeS = oldest == 0 ? 0.0 : static_cast<double>(UnixTimeMs() - oldest) / 1000.0;
  h.nSpoolDropped = s.spool.Dropped() + s.nHeldDropped;
  return h;
}

uint64_t CMqttSink::Acknowledged() const {
  return m_impl->nAcked;
}
