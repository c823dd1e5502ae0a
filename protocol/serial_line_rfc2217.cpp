// The RFC 2217 line: telnet with the COM-PORT-OPTION, so the client sets the server's line.
//
// On a new connection the client offers COM-PORT-OPTION and BINARY, waits for the server to
// agree, then sets 9600 bit/s, 8 data bits, no parity, 1 stop bit, no flow control, DTR and
// RTS off, and waits for the server to confirm the speed, the data size, the parity and the
// stop size: a server that answers other values has refused the line's settings. DTR and RTS
// are not waited for: a server whose device has no modem lines (a pseudo-terminal) does not
// answer them. The settings stay with the connection, which no other client can use meanwhile.
// Each request goes out behind a PURGE-DATA of both buffers of the server's line, in the same
// segment, so that the server purges before it writes the request.
#include <array>
#include <memory>
#include <string>

#include "cp1251.h"
#include "net_serial_line.h"
#include "telnet_codec.h"

namespace {

constexpr int64_t kNsPerMs = 1'000'000;
constexpr uint32_t kBaudRate = 9600;
constexpr uint8_t kDataSize = 8;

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
        return m_failure.nKind != PORT_FAILURE_NONE
                   ? false
                   : FailWith(PORT_NET_SETTINGS,
                              W("сервер не ответил на согласование RFC 2217; если это порт без "
                                "telnet, укажите tcp://"));
      }
    }
    std::vector<uint8_t> wire;
    const uint8_t baud[4] = {0, 0, kBaudRate >> 8, kBaudRate & 0xFF};
    AppendComPortCommand(COMPORT_SET_BAUDRATE, baud, sizeof baud, wire);
    AppendComPortCommand(COMPORT_SET_DATASIZE, &kDataSize, 1, wire);
    AppendComPortCommand(COMPORT_SET_PARITY, &COMPORT_PARITY_NONE, 1, wire);
    AppendComPortCommand(COMPORT_SET_STOPSIZE, &COMPORT_STOPSIZE_1, 1, wire);
    AppendComPortCommand(COMPORT_SET_CONTROL, &COMPORT_CONTROL_NO_FLOW, 1, wire);
    AppendComPortCommand(COMPORT_SET_CONTROL, &COMPORT_CONTROL_DTR_OFF, 1, wire);
    AppendComPortCommand(COMPORT_SET_CONTROL, &COMPORT_CONTROL_RTS_OFF, 1, wire);
    std::vector<uint8_t>& out = m_receiver.Replies();
    out.insert(out.end(), wire.begin(), wire.end());
    if (!SendReplies(deadline_ns)) return false;
    m_confirmed = {};
    while (!(m_confirmed[0] && m_confirmed[1] && m_confirmed[2] && m_confirmed[3])) {
      if (!Wait(deadline_ns)) {
        return m_failure.nKind != PORT_FAILURE_NONE
                   ? false
                   : FailWith(PORT_NET_SETTINGS, W("сервер не подтвердил настройки линии (") +
                                                      Unconfirmed() + ")");
      }
      if (!CheckNotices()) return false;
    }
    return true;
  }

  void Frame(const uint8_t* data, size_t len, std::vector<uint8_t>& wire) override {
    AppendComPortCommand(COMPORT_PURGE_DATA, &COMPORT_PURGE_BOTH, 1, wire);
    AppendTelnetData(data, len, wire);
  }

  size_t Decode(const uint8_t* in, size_t len, uint8_t* data) override {
    const size_t n = m_receiver.Feed(in, len, data);
    // Between exchanges the server's notices (purge answers, line and modem state) tell
    // nothing the exchange uses; during Start they are checked there.
    if (!m_starting) m_receiver.Notices().clear();
    return n;
  }

  std::vector<uint8_t>* PendingReplies() override { return &m_receiver.Replies(); }

  // One wait for the server's bytes during Start; false when the deadline passed or the
  // connection broke (then m_failure tells).
  bool Wait(int64_t deadline_ns) {
    m_starting = true;
    uint8_t data[256];
    size_t got = 0;
    const int rc = ReceiveData(data, sizeof data, got, deadline_ns, false);
    m_starting = false;
    return rc == NET_RECEIVED;
  }

  // Checks the server's answers to the settings; false with m_failure filled at a refusal.
  bool CheckNotices() {
    for (const ComPortNotice& n : m_receiver.Notices()) {
      const int command = n.nCommand - COMPORT_SERVER_OFFSET;
      const uint32_t value = n.Number();
      std::string refused;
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
          // Flow control is answered with the flow in force (0..3, 17..19 for inbound); the
          // answers to DTR and RTS (7..12) are not needed.
          if (value == 2 || value == 3) refused = W("управление потоком ") + std::to_string(value);
          break;
        default:
          break;
      }
      if (!refused.empty()) {
        m_receiver.Notices().clear();
        return FailWith(PORT_NET_SETTINGS,
                        W("сервер установил ") + refused +
                            W(" вместо 9600 бит/с, 8 бит, без чётности, 1 стоп-бит, без "
                              "управления потоком"));
      }
    }
    m_receiver.Notices().clear();
    return true;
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
  bool m_starting = false;
};

}  // namespace

std::unique_ptr<ISerialLine> NewRfc2217SerialLine() {
  return std::make_unique<CRfc2217SerialLine>();
}
