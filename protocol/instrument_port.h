// One request/reply transaction with an instrument of the family.
//
// Request frame (multi-byte fields low byte first):
//   0: 00 | 1: network number | 2-3: L = D + 4 | 4: command | 5: Z | 6: R | 7..: D data bytes |
//   last: sum of all bytes before it, modulo 256.
// A reply has the same layout; byte 4 = 0x40 marks an error reply whose byte 7 is the code.
// Example: network 1, Z 0, R 0 reads 00 01 04 00 10 00 00 15; the reply
// 00 01 06 00 10 00 00 41 42 9A carries the data bytes 41 42.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "serial_line.h"

// Results of CInstrumentPort::Exchange. 1 to 255 are the instrument's own error codes.
enum : int {
  EXCH_OK = 0,
  EXCH_NO_REPLY = 256,
  EXCH_BAD_FRAME = 257,
  EXCH_PORT_ERROR = 258,
};

// Why the last reply failed its check (CInstrumentPort::m_replyCheck).
enum ReplyFault : int {
  REPLY_VALID = 0,  // every check passed: a value or the instrument's error reply
  REPLY_SILENT,     // nothing came
  REPLY_NO_LENGTH,  // bytes came, but their length field announces no frame
  REPLY_TOO_LONG,   // the frame announced is longer than the buffer
  REPLY_SHORT,      // a check failed on a frame of which fewer bytes came than it announced
  REPLY_CHECKSUM,   // the whole frame came, with a wrong checksum
  REPLY_LEAD_BYTE,  // a whole frame with a valid checksum whose byte 0 is not 0
  REPLY_WRONG_NET,  // ... for another network number
  REPLY_WRONG_Z,    // ... for another Z
  REPLY_WRONG_R,    // ... for another R
};

struct ReplyCheck {
  ReplyFault nFault = REPLY_VALID;
  uint8_t nExpectedSum = 0;  // the checksum the frame's bytes call for, once its length is known
};

inline constexpr int CMD_READ_PARAM = 0x10;
inline constexpr uint8_t REPLY_ERROR_MARK = 0x40;  // '@' in byte 4 of a reply
inline constexpr int FRAME_BUFFER_SIZE = 1024;
inline constexpr int MAX_DATA_COUNT = FRAME_BUFFER_SIZE - 8;

// Where an exchange goes: a COM port's number and the device it opens, as the front end
// resolved it (CPortDevices).
struct PortAddress {
  int nPort = 0;
  std::string strDevice;
};

// What one exchange left: the frames, the device it used and why it failed. A copy is a
// record of that exchange that the next one does not overwrite.
struct ExchangeFrames {
  // How many bytes of the reply lie within m_rxFrame: m_nRxLen limited to the buffer.
  int RxBytesInBuffer() const;

  uint8_t m_txFrame[FRAME_BUFFER_SIZE] = {};
  uint8_t m_rxFrame[FRAME_BUFFER_SIZE] = {};
  uint8_t m_txData[FRAME_BUFFER_SIZE] = {};
  int32_t m_nTxLen = 0;
  int32_t m_nRxLen = 0;
  // Where the exchange went (its PortAddress): the port names it in the failure text.
  int32_t m_nPortNumber = 0;
  std::string m_strDevice;  // the device of port m_nPortNumber, as the front end resolved it
  PortFailure m_portFailure;
  // What the last read took: the bytes received and how the read ended (ReadEnd). Both 0
  // after EXCH_PORT_ERROR.
  int32_t m_nRxCount = 0;
  int m_nReadEnd = READ_END_UNKNOWN;
  // Which check the reply failed, as the check found it; after every result but
  // EXCH_PORT_ERROR.
  ReplyCheck m_replyCheck;
};

class CInstrumentPort : public ExchangeFrames {
 public:
  // `line` must outlive the object. `beep` sounds the default beep when the port cannot be
  // opened; it may be empty.
  explicit CInstrumentPort(ISerialLine& line, std::function<void()> beep = {});

  // Records `where` in m_nPortNumber and m_strDevice, builds the request, opens the device,
  // writes, reads once, closes (a network line keeps its connection) and checks the reply.
  // Returns EXCH_OK, the instrument's error code 1..255, EXCH_NO_REPLY, EXCH_BAD_FRAME or
  // EXCH_PORT_ERROR. After every result m_txFrame/m_nTxLen hold the request; after every
  // result but EXCH_PORT_ERROR m_rxFrame holds the buffer as the read left it and m_nRxLen the
  // length the reply announced (4 when nothing came). m_nRxLen may exceed the buffer: a reply
  // announcing more than FRAME_BUFFER_SIZE bytes is EXCH_BAD_FRAME, and callers walk at most
  // RxBytesInBuffer() bytes. `data_count` is clamped to 0..MAX_DATA_COUNT. m_portFailure tells
  // why the port could not be opened after EXCH_PORT_ERROR (PORT_OTHER when the line cannot
  // tell) and is PORT_FAILURE_NONE after every other result. A line that fails during the
  // write or the read (Broken(): a network connection closed) gives EXCH_PORT_ERROR with its
  // reason too, unless a reply came whole before.
  int Exchange(const PortAddress& where, int net, int command, int z, int r, int data_count);

  void SetBeep(std::function<void()> beep) { m_beep = std::move(beep); }

 private:
  int CheckReply(int net, int z, int r);

  ISerialLine* m_line;
  std::function<void()> m_beep;
};
