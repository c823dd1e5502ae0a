#include "instrument_port.h"

#include <algorithm>
#include <cstring>

#include "serial_line.h"

namespace {

// Bytes of the reply buffer cleared before each read; a reply longer than that overwrites
// the rest, and a shorter one leaves the tail of an earlier reply in place.
constexpr int kClearedReplyBytes = 128;

uint8_t Sum8(const uint8_t* bytes, int count) {
  unsigned sum = 0;
  for (int i = 0; i < count; ++i) sum += bytes[i];
  return static_cast<uint8_t>(sum);
}

}  // namespace

CInstrumentPort::CInstrumentPort(ISerialLine& line, std::function<void()> beep)
    : m_line(&line), m_beep(std::move(beep)) {}

int CInstrumentPort::Exchange(const PortAddress& where, int net, int command, int z, int r,
                              int data_count) {
  m_nPortNumber = where.nPort;
  m_strDevice = where.strDevice;
  const int count = std::clamp(data_count, 0, MAX_DATA_COUNT);
  const int length_field = count + 4;
  m_txFrame[0] = 0;
  m_txFrame[1] = static_cast<uint8_t>(net);
  m_txFrame[2] = static_cast<uint8_t>(length_field);
  m_txFrame[3] = static_cast<uint8_t>(length_field >> 8);
  m_txFrame[4] = static_cast<uint8_t>(command);
  m_txFrame[5] = static_cast<uint8_t>(z);
  m_txFrame[6] = static_cast<uint8_t>(r);
  if (count > 0) std::memcpy(m_txFrame + 7, m_txData, static_cast<size_t>(count));
  m_txFrame[7 + count] = Sum8(m_txFrame, 7 + count);
  m_nTxLen = count + 8;

  // The request stands even when the port cannot be opened; the reply part is left alone.
  if (!m_line->Open(m_strDevice)) {
    m_portFailure = m_line->LastFailure();
    // A line that cannot tell why still failed.
    if (m_portFailure.nKind == PORT_FAILURE_NONE) m_portFailure.nKind = PORT_OTHER;
    m_nRxCount = 0;
    m_nReadEnd = READ_END_UNKNOWN;
    m_replyCheck = ReplyCheck{};  // no reply was checked
    if (m_beep) m_beep();
    return EXCH_PORT_ERROR;
  }
  m_portFailure = PortFailure{};
  std::memset(m_rxFrame, 0, kClearedReplyBytes);
  m_nRxLen = 0;
  m_line->Write(m_txFrame, static_cast<size_t>(m_nTxLen));
  // The check reads the buffer as the read left it; the count and the way the read ended
  // only explain a failure.
  m_nRxCount = static_cast<int32_t>(m_line->Read(m_rxFrame, READ_SIZE));
  m_nReadEnd = m_line->LastReadEnd();
  m_line->Close();
  const int result = CheckReply(net, z, r);
  // A line that broke during the write or the read (a network connection closed) is a port
  // error with its reason, unless a whole reply came before it broke. A local line reports
  // failures only from Open.
  if ((result == EXCH_NO_REPLY || result == EXCH_BAD_FRAME) && m_line->Broken()) {
    m_portFailure = m_line->LastFailure();
    if (m_portFailure.nKind == PORT_FAILURE_NONE) m_portFailure.nKind = PORT_OTHER;
    m_nRxCount = 0;
    m_nReadEnd = READ_END_UNKNOWN;
    m_replyCheck = ReplyCheck{};
    if (m_beep) m_beep();
    return EXCH_PORT_ERROR;
  }
  return result;
}

int ExchangeFrames::RxBytesInBuffer() const {
  return std::clamp(m_nRxLen, 0, FRAME_BUFFER_SIZE);
}

int CInstrumentPort::CheckReply(int net, int z, int r) {
  const int length_field = m_rxFrame[2] | (m_rxFrame[3] << 8);
  m_nRxLen = length_field + 4;
  m_replyCheck = ReplyCheck{};
  if (length_field == 0) {
    m_replyCheck.nFault = m_nRxCount == 0 ? REPLY_SILENT : REPLY_NO_LENGTH;
    return EXCH_NO_REPLY;
  }
  // A frame longer than the buffer cannot be checked: its checksum byte lies outside.
  if (m_nRxLen > FRAME_BUFFER_SIZE) {
    m_replyCheck.nFault = REPLY_TOO_LONG;
    return EXCH_BAD_FRAME;
  }
  m_replyCheck.nExpectedSum = Sum8(m_rxFrame, m_nRxLen - 1);
  // Header positions are read even in frames shorter than 8 bytes; the full argument values
  // are compared, so an address of 256 or more never matches.
  ReplyFault fault = REPLY_VALID;
  if (m_replyCheck.nExpectedSum != m_rxFrame[m_nRxLen - 1]) {
    fault = REPLY_CHECKSUM;
  } else if (m_rxFrame[0] != 0) {
    fault = REPLY_LEAD_BYTE;
  } else if (m_rxFrame[1] != net) {
    fault = REPLY_WRONG_NET;
  } else if (m_rxFrame[5] != z) {
    fault = REPLY_WRONG_Z;
  } else if (m_rxFrame[6] != r) {
    fault = REPLY_WRONG_R;
  }
  if (fault != REPLY_VALID) {
    // With fewer bytes come than the frame announces, the check read bytes that never came:
    // the frame was cut short, whichever check failed.
    m_replyCheck.nFault = m_nRxCount < m_nRxLen ? REPLY_SHORT : fault;
    return EXCH_BAD_FRAME;
  }
  if (m_rxFrame[4] == REPLY_ERROR_MARK) return m_rxFrame[7];
  return EXCH_OK;
}
