// The RFC 2217 line: telnet with the COM-PORT-OPTION, so the client sets the server's line.
//
// On a new connection the client offers COM-PORT-OPTION and BINARY, waits for the server to
// agree, then sets 9600 bit/s, 8 data bits, no parity, 1 stop bit, no flow control, DTR and
// RTS off, purges both buffers of the server's line, and waits for the server to confirm the
// speed, the data size, the parity and the stop size: a server that answers other values has
// refused the line's settings. DTR and RTS are not waited for: a server whose device has no
// modem lines (a pseudo-terminal) does not answer them. The settings stay with the
// connection, which no other client can use meanwhile.
//
// Before each request both buffers are purged again. A server that answered the first purge
// (ser2net does) is waited for until it answers this one too, and the line's bytes that come
// before that answer are thrown away: they left the device before the purge (a late reply,
// or what the device sent while nobody was connected). The request goes out only then, so
// no purge can overtake it. Other servers get the purge in the request's segment.
#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "cp1251.h"
#include "net_serial_line.h"
#include "telnet_codec.h"

namespace {

constexpr uint32_t kBaudRate = 9600;
constexpr uint8_t kDataSize = 8;
// How long a purge's answer is waited for once the settings' answers are in.
constexpr int kPurgeAnswerWaitMs = 50;

class CRfc2217SerialLine final : public CNetSerialLine {
 public:
  CRfc2217SerialLine() : CNetSerialLine(NET_RFC2217) {}

 private:
  bool Start(int64_t deadline_ns) override {
    m_receiver.Reset();
    m_receiver.Notices().clear();
    m_receiver.OfferLocal(TELOPT_COM_PORT);
    m_receiver.OfferLocal(TELOPT_BINARY);
    m_receiver.AskRemote(TELOPT_BINARY);
    if (!SendReplies(deadline_ns)) return false;
    while (!m_receiver.LocalEnabled(TELOPT_COM_PORT)) {
      if (m_receiver.LocalRefused(TELOPT_COM_PORT)) {
        return FailWith(PORT_NET_SETTINGS,
                        W("сервер отказался от управления портом по RFC 2217 (COM-PORT-OPTION)"));
      }
      if (!Wait(deadline_ns)) {
        return Lost() ? false
                      : FailWith(PORT_NET_SETTINGS,
                                 W("сервер не ответил на согласование RFC 2217; если это порт "
                                   "без telnet, укажите tcp://"));
      }
    }
    std::vector<uint8_t>& out = m_receiver.Replies();
    const uint8_t baud[4] = {0, 0, kBaudRate >> 8, kBaudRate & 0xFF};
    AppendComPortCommand(COMPORT_SET_BAUDRATE, baud, sizeof baud, out);
    AppendComPortCommand(COMPORT_SET_DATASIZE, &kDataSize, 1, out);
    AppendComPortCommand(COMPORT_SET_PARITY, &COMPORT_PARITY_NONE, 1, out);
    AppendComPortCommand(COMPORT_SET_STOPSIZE, &COMPORT_STOPSIZE_1, 1, out);
    AppendComPortCommand(COMPORT_SET_CONTROL, &COMPORT_CONTROL_NO_FLOW, 1, out);
    AppendComPortCommand(COMPORT_SET_CONTROL, &COMPORT_CONTROL_DTR_OFF, 1, out);
    AppendComPortCommand(COMPORT_SET_CONTROL, &COMPORT_CONTROL_RTS_OFF, 1, out);
    AppendComPortCommand(COMPORT_PURGE_DATA, &COMPORT_PURGE_BOTH, 1, out);
    if (!SendReplies(deadline_ns)) return false;
    m_confirmed = {};
    m_purgeAnswered = false;
    m_purgeSeen = false;
    while (!(m_confirmed[0] && m_confirmed[1] && m_confirmed[2] && m_confirmed[3])) {
      if (!Wait(deadline_ns)) {
        return Lost() ? false
                      : FailWith(PORT_NET_SETTINGS,
                                 W("сервер не подтвердил настройки линии (") + Unconfirmed() + ")");
      }
      if (!CheckNotices()) return false;
    }
    // A server that answers purges has done so by now, or does within a moment.
    const int64_t purge_deadline =
        std::min(deadline_ns, MonotonicNs() + kPurgeAnswerWaitMs * NS_PER_MS);
    while (!m_purgeSeen && Wait(purge_deadline)) {
      if (!CheckNotices()) return false;
    }
    if (Lost()) return false;
    m_purgeAnswered = m_purgeSeen;
    m_purged = true;  // the first request needs no purge of its own
    return true;
  }

  bool Prepare(int64_t deadline_ns) override {
    m_purged = false;
    if (!m_purgeAnswered) return true;  // purged in the request's segment
    AppendComPortCommand(COMPORT_PURGE_DATA, &COMPORT_PURGE_BOTH, 1, m_receiver.Replies());
    if (!SendReplies(deadline_ns)) return false;
    m_purgeSeen = false;
    while (!m_purgeSeen) {
      if (!Wait(deadline_ns)) {
        if (Lost()) return false;
        // No answer this time: the purge was sent all the same; later ones go with their
        // request.
        m_purgeAnswered = false;
        break;
      }
      CheckNotices();
    }
    m_purged = true;
    return true;
  }

  void Frame(const uint8_t* data, size_t len, std::vector<uint8_t>& wire) override {
    if (!m_purged) AppendComPortCommand(COMPORT_PURGE_DATA, &COMPORT_PURGE_BOTH, 1, wire);
    m_purged = false;
    AppendTelnetData(data, len, wire);
  }

  size_t Decode(const uint8_t* in, size_t len, uint8_t* data) override {
    const size_t n = m_receiver.Feed(in, len, data);
    // Outside Start and Prepare the server's notices (line and modem state) tell nothing the
    // exchange uses.
    if (!m_waiting) m_receiver.Notices().clear();
    return n;
  }

  std::vector<uint8_t>* PendingReplies() override { return &m_receiver.Replies(); }

  // A telnet NOP: the server ignores it, and its segment carries the acknowledgement.
  void AppendAckNudge(std::vector<uint8_t>& wire) override {
    wire.insert(wire.end(), {TELNET_IAC, TELNET_NOP});
  }

  // One wait for the server's bytes (the line's bytes among them are thrown away); false when
  // the deadline passed or the connection broke (Lost() tells).
  bool Wait(int64_t deadline_ns) {
    m_waiting = true;
    uint8_t data[256];
    size_t got = 0;
    const int rc = ReceiveData(data, sizeof data, got, deadline_ns, false);
    m_waiting = false;
    return rc == NET_RECEIVED;
  }

  // Takes the server's answers; false with m_failure filled when it refused a setting.
  bool CheckNotices() {
    std::string refused;
    for (const ComPortNotice& n : m_receiver.Notices()) {
      const int command = n.nCommand - COMPORT_SERVER_OFFSET;
      const uint32_t value = n.Number();
      switch (command) {
        case COMPORT_SET_BAUDRATE:
          m_confirmed[0] = true;
          if (value != kBaudRate) refused = W("скорость ") + std::to_string(value) + W(" бит/с");
          break;
        case COMPORT_SET_DATASIZE:
          m_confirmed[1] = true;
          if (value != kDataSize) refused = W("бит данных: ") + std::to_string(value);
          break;
        case COMPORT_SET_PARITY:
          m_confirmed[2] = true;
          if (value != COMPORT_PARITY_NONE) refused = W("чётность ") + std::to_string(value);
          break;
        case COMPORT_SET_STOPSIZE:
          m_confirmed[3] = true;
          if (value != COMPORT_STOPSIZE_1) refused = W("стоп-биты ") + std::to_string(value);
          break;
        case COMPORT_SET_CONTROL:
          // Flow control is answered with the flow in force: 2 XON/XOFF, 3 hardware. The
          // answers to DTR and RTS (7..12) are not needed.
          if (value == 2 || value == 3) refused = W("управление потоком ") + std::to_string(value);
          break;
        case COMPORT_PURGE_DATA:
          m_purgeSeen = true;
          break;
        default:
          break;
      }
    }
    m_receiver.Notices().clear();
    if (refused.empty()) return true;
    return FailWith(PORT_NET_SETTINGS,
                    W("сервер установил ") + refused +
                        W(" вместо 9600 бит/с, 8 бит, без чётности, 1 стоп-бит, без управления "
                          "потоком"));
  }

  std::string Unconfirmed() const {
    static const char* const kNames[] = {"скорость", "бит данных", "чётность", "стоп-биты"};
    std::string text;
    for (size_t i = 0; i < m_confirmed.size(); ++i) {
      if (m_confirmed[i]) continue;
      if (!text.empty()) text += ", ";
      text += W(kNames[i]);
    }
    return text;
  }

  static std::string W(const std::string& utf8) { return Cp1251FromUtf8(utf8); }

  CTelnetReceiver m_receiver;
  std::array<bool, 4> m_confirmed{};  // speed, data size, parity, stop size answered
  bool m_waiting = false;             // in Start or Prepare: notices are looked at
  bool m_purgeAnswered = false;       // the server answers PURGE-DATA
  bool m_purgeSeen = false;           // the purge waited for has been answered
  bool m_purged = false;              // the next request needs no purge of its own
};

}  // namespace

std::unique_ptr<ISerialLine> NewRfc2217SerialLine() {
  return std::make_unique<CRfc2217SerialLine>();
}
