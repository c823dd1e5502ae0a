/*
 * Converts a serial line's bytes to and from the telnet wire form. Outgoing data goes through
 * AppendTelnetData, which doubles each 0xFF, and AppendComPortCommand wraps a command in a
 * COM-PORT subnegotiation. Incoming bytes go through Feed, a byte-at-a-time state machine that
 * keeps its state between calls. It copies line data out, passes WILL/WONT/DO/DONT to Command and
 * collects subnegotiation bytes for EndSubnegotiation. Answers wait in the reply buffer and
 * COM-PORT notices in the notice list until the caller drains them.
 */
#include "telnet_codec.h"

#include <algorithm>

namespace {

bool LocalSupported(uint8_t option) {
  return option == TELOPT_BINARY || option == TELOPT_SGA || option == TELOPT_COM_PORT;
}

bool RemoteSupported(uint8_t option) {
  return option == TELOPT_BINARY || option == TELOPT_SGA;
}

}  // namespace

void AppendTelnetData(const uint8_t* data, size_t len, std::vector<uint8_t>& wire) {
  for (size_t i = 0; i < len; ++i) {
    wire.push_back(data[i]);
    if (data[i] == TELNET_IAC) wire.push_back(TELNET_IAC);
  }
}

void AppendComPortCommand(uint8_t command, const uint8_t* value, size_t len,
                          std::vector<uint8_t>& wire) {
  wire.insert(wire.end(), {TELNET_IAC, TELNET_SB, TELOPT_COM_PORT});
  // The command byte is escaped like the value, so a 0xFF there is doubled as well.
  AppendTelnetData(&command, 1, wire);
  AppendTelnetData(value, len, wire);
  wire.insert(wire.end(), {TELNET_IAC, TELNET_SE});
}

uint32_t ComPortNotice::Number() const {
  uint32_t n = 0;
  // Big-endian over at most four bytes: a value of 00 00 25 80 gives 0x2580 = 9600, and any kept
  // bytes past the fourth are ignored.
  for (size_t i = 0; i < std::min<size_t>(nValueLen, 4); ++i) n = (n << 8) | value[i];
  return n;
}

void CTelnetReceiver::Reset() {
  *this = CTelnetReceiver();
}

void CTelnetReceiver::OfferLocal(uint8_t option) {
  // Both kYes and kWantYes return here, so a repeated offer never sends a second WILL.
  if (m_local[option] != kNo) return;
  m_local[option] = kWantYes;
  // A refusal left from an earlier offer is cleared, so LocalRefused reflects only this one.
  m_localRefused[option] = false;
  Send(TELNET_WILL, option);
}

void CTelnetReceiver::AskRemote(uint8_t option) {
  if (m_remote[option] != kNo) return;
  m_remote[option] = kWantYes;
  Send(TELNET_DO, option);
}

size_t CTelnetReceiver::Feed(const uint8_t* in, size_t len, uint8_t* data) {
  size_t out = 0;
  for (size_t i = 0; i < len; ++i) {
    const uint8_t b = in[i];
    switch (m_state) {
      case kData:
        if (b == TELNET_IAC)
          m_state = kIac;
        else
          data[out++] = b;
        break;
      case kIac:
        if (b == TELNET_IAC) {
          data[out++] = b;
          m_state = kData;
        } else {
          // An IAC followed by anything but another IAC is a command; AfterIac chooses the next
          // state.
          AfterIac(b);
        }
        break;
      case kOption:
        Command(m_command, b);
        m_state = kData;
        break;
      case kSbOption:
        m_sbOption = b;
        m_sbLen = 0;
        m_state = kSbData;
        break;
      case kSbData:
        if (b == TELNET_IAC) {
          m_state = kSbIac;
        } else {
          // Bytes beyond m_sb are dropped but still counted, so the notice can report the value's
          // full length.
          if (m_sbLen < m_sb.size()) m_sb[m_sbLen] = b;
          ++m_sbLen;
        }
        break;
      case kSbIac:
        if (b == TELNET_SE) {
          // out is the number of data bytes this Feed has written so far, which records where the
          // notice fell in the data.
          EndSubnegotiation(out);
          m_state = kData;
        } else if (b == TELNET_IAC) {
          if (m_sbLen < m_sb.size()) m_sb[m_sbLen] = b;
          ++m_sbLen;
          m_state = kSbData;
        } else {
          // A command inside a subnegotiation ends it unfinished; the command still counts.
          AfterIac(b);
        }
        break;
    }
  }
  return out;
}

void CTelnetReceiver::AfterIac(uint8_t byte) {
  switch (byte) {
    case TELNET_WILL:
    case TELNET_WONT:
    case TELNET_DO:
    case TELNET_DONT:
      m_command = byte;
      m_state = kOption;
      break;
    case TELNET_SB:
      m_state = kSbOption;
      break;
    default:  // NOP, data mark, go ahead, a stray SE: nothing for a serial line
      m_state = kData;
      break;
  }
}

void CTelnetReceiver::Command(uint8_t command, uint8_t option) {
  switch (command) {
    case TELNET_WILL:
      // A WILL for an option already on gets no answer, which stops two parties from echoing each
      // other forever.
      if (m_remote[option] == kYes) break;
      if (m_remote[option] == kWantYes) {
        // kWantYes means this WILL answers our own DO, so no reply is sent.
        m_remote[option] = kYes;  // our DO answered
      } else if (RemoteSupported(option)) {
        m_remote[option] = kYes;
        Send(TELNET_DO, option);
      } else {
        Send(TELNET_DONT, option);
      }
      break;
    case TELNET_WONT:
      if (m_remote[option] == kYes) Send(TELNET_DONT, option);
      // A pending kWantYes also drops to kNo.
      m_remote[option] = kNo;  // a refusal of our DO is not answered
      break;
    case TELNET_DO:
      if (m_local[option] == kYes) break;
      if (m_local[option] == kWantYes) {
        m_local[option] = kYes;
      } else if (LocalSupported(option)) {
        m_local[option] = kYes;
        Send(TELNET_WILL, option);
      } else {
        Send(TELNET_WONT, option);
      }
      break;
    case TELNET_DONT:
      if (m_local[option] == kYes) Send(TELNET_WONT, option);
      // A DONT that answers our WILL is recorded so the caller can see the offer was refused.
      if (m_local[option] == kWantYes) m_localRefused[option] = true;
      m_local[option] = kNo;
      break;
    default:
      break;
  }
}

void CTelnetReceiver::EndSubnegotiation(size_t data_before) {
  // Other options and empty subnegotiations are dropped; the zero-length check also guards m_sb[0]
  // and the subtractions below.
  if (m_sbOption != TELOPT_COM_PORT || m_sbLen == 0) return;
  ComPortNotice notice;
  notice.nDataBefore = data_before;
  notice.nCommand = m_sb[0];
  notice.nValueLen = m_sbLen - 1;
  // With m_sbLen 12 and a 9-byte m_sb, nValueLen is 11 and kept is 8.
  const size_t kept = std::min(m_sbLen, m_sb.size()) - 1;
  std::copy_n(m_sb.begin() + 1, kept, notice.value.begin());
  m_notices.push_back(notice);
}

void CTelnetReceiver::Send(uint8_t command, uint8_t option) {
  m_replies.insert(m_replies.end(), {TELNET_IAC, command, option});
}
