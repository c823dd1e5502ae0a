// The telnet layer of an RFC 2217 connection: escaping what is sent, and a receiver that takes
// the server's byte stream apart into the line's data bytes, option negotiation and COM-PORT
// subnegotiations. Pure code over bytes; the receiver keeps its state between pieces, so a
// command split across TCP segments is taken as if it had come whole.
//
// Data: every 0xFF of the line is doubled (IAC IAC) on the wire, both ways.
// Options, by RFC 1143 without its queue: an option the client supports is agreed to once
// (BINARY, SUPPRESS-GO-AHEAD, and on the client's side COM-PORT-OPTION), any other is refused
// (DONT to a WILL, WONT to a DO), and a request that matches the option's state is not
// answered, so two parties never answer each other in a loop.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr uint8_t TELNET_IAC = 255;
inline constexpr uint8_t TELNET_DONT = 254;
inline constexpr uint8_t TELNET_DO = 253;
inline constexpr uint8_t TELNET_WONT = 252;
inline constexpr uint8_t TELNET_WILL = 251;
inline constexpr uint8_t TELNET_SB = 250;
inline constexpr uint8_t TELNET_SE = 240;
inline constexpr uint8_t TELNET_NOP = 241;

inline constexpr uint8_t TELOPT_BINARY = 0;
inline constexpr uint8_t TELOPT_ECHO = 1;
inline constexpr uint8_t TELOPT_SGA = 3;
inline constexpr uint8_t TELOPT_COM_PORT = 44;

// COM-PORT-OPTION commands, client to server; the server answers with the command + 100.
enum ComPortCommand : uint8_t {
  COMPORT_SET_BAUDRATE = 1,
  COMPORT_SET_DATASIZE = 2,
  COMPORT_SET_PARITY = 3,
  COMPORT_SET_STOPSIZE = 4,
  COMPORT_SET_CONTROL = 5,
  COMPORT_PURGE_DATA = 12,
  COMPORT_SERVER_OFFSET = 100,
};
inline constexpr uint8_t COMPORT_PARITY_NONE = 1;
inline constexpr uint8_t COMPORT_STOPSIZE_1 = 1;
inline constexpr uint8_t COMPORT_CONTROL_NO_FLOW = 1;
inline constexpr uint8_t COMPORT_CONTROL_DTR_OFF = 9;
inline constexpr uint8_t COMPORT_CONTROL_RTS_OFF = 12;
inline constexpr uint8_t COMPORT_PURGE_BOTH = 3;

// Appends `len` data bytes to `wire` with every 0xFF doubled.
void AppendTelnetData(const uint8_t* data, size_t len, std::vector<uint8_t>& wire);
// Appends IAC SB COM-PORT-OPTION <command> <value, escaped> IAC SE.
void AppendComPortCommand(uint8_t command, const uint8_t* value, size_t len,
                          std::vector<uint8_t>& wire);

// A COM-PORT-OPTION subnegotiation the server sent: its command byte and the value after it.
struct ComPortNotice {
  static constexpr size_t kKeptBytes = 8;  // a longer value is cut; nValueLen tells its size
  uint8_t nCommand = 0;
  std::array<uint8_t, kKeptBytes> value{};
  size_t nValueLen = 0;
  // Data bytes the Feed that found it gave before it: where it stood among the line's bytes.
  size_t nDataBefore = 0;
  // The value as a big-endian number of its first (at most 4) bytes.
  uint32_t Number() const;
};

class CTelnetReceiver {
 public:
  // A new connection: every option off, nothing pending.
  void Reset();

  // Asks to enable an option on the client's side (WILL) or the server's (DO); the request is
  // appended to Replies(). Asking for what is on or already asked for sends nothing.
  void OfferLocal(uint8_t option);
  void AskRemote(uint8_t option);

  // Takes `len` bytes from the server and writes the line's data bytes among them to `data`
  // (never more than `len`); returns their count. Answers to negotiations are appended to
  // Replies(), COM-PORT subnegotiations to Notices().
  size_t Feed(const uint8_t* in, size_t len, uint8_t* data);

  // Bytes to send to the server; the caller sends and clears them.
  std::vector<uint8_t>& Replies() { return m_replies; }
  // COM-PORT subnegotiations received; the caller takes and clears them.
  std::vector<ComPortNotice>& Notices() { return m_notices; }

  bool LocalEnabled(uint8_t option) const { return m_local[option] == kYes; }
  bool RemoteEnabled(uint8_t option) const { return m_remote[option] == kYes; }
  // The server refused an option the client offered (DONT after our WILL).
  bool LocalRefused(uint8_t option) const { return m_localRefused[option]; }

 private:
  enum OptionState : uint8_t { kNo = 0, kYes, kWantYes };
  enum ParseState : uint8_t { kData = 0, kIac, kOption, kSbOption, kSbData, kSbIac };

  void Command(uint8_t command, uint8_t option);
  // The byte after an IAC (outside a subnegotiation's IAC IAC / IAC SE).
  void AfterIac(uint8_t byte);
  void EndSubnegotiation(size_t data_before);
  void Send(uint8_t command, uint8_t option);

  ParseState m_state = kData;
  uint8_t m_command = 0;  // WILL/WONT/DO/DONT waiting for its option byte
  uint8_t m_sbOption = 0;
  std::array<uint8_t, 1 + ComPortNotice::kKeptBytes> m_sb{};
  size_t m_sbLen = 0;  // bytes of the subnegotiation so far, kept or not
  std::array<OptionState, 256> m_local{};
  std::array<OptionState, 256> m_remote{};
  std::array<bool, 256> m_localRefused{};
  std::vector<uint8_t> m_replies;
  std::vector<ComPortNotice> m_notices;
};
