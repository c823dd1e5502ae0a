// The simulator's frames: bytes in, bytes out, no I/O. A request found in what the line
// brought, the reply an instrument gives to it, the faults that change the reply's bytes,
// the value encodings of a parameter table and the demo table.
//
// Deliberately independent of the protocol library: the simulator is the tests' oracle, so
// one mistake shared with the code under test cannot pass every test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

using SimBytes = std::vector<uint8_t>;

inline constexpr uint8_t SIM_CMD_READ_PARAM = 0x10;
inline constexpr uint8_t SIM_ERROR_MARK = 0x40;  // the command byte of an error reply
inline constexpr uint8_t SIM_ERR_UNKNOWN_COMMAND = 0x01;
inline constexpr uint8_t SIM_ERR_UNKNOWN_PARAM = 0x02;
inline constexpr size_t SIM_MAX_REQUEST = 1024;  // longer announced requests are garbage
inline constexpr size_t SIM_MAX_DATA = 1016;     // data field of one reply
inline constexpr long SIM_BURST_MIN = 300;
inline constexpr long SIM_BURST_MAX = 2048;

// One parameter of an instrument's table.
enum class SimParamKind { kData, kError, kCounter };

struct SimParam {
  SimParamKind kind = SimParamKind::kData;
  SimBytes data;          // kData: the data field as sent
  uint8_t nCode = 0;      // kError: the error code
  uint32_t nCounter = 0;  // kCounter: replies sent so far for this parameter
};

// How an instrument misbehaves on every reply (--fault); they combine.
struct SimFaults {
  bool bSilent = false;
  bool bBadChecksum = false;
  bool bForeignNet = false;
  long nPauseAfter = -1;  // bytes before the pause; -1: none
  long nPauseMs = 0;
  long nLateMs = -1;  // -1: the turnaround applies
  long nTruncate = -1;
  long nLength = -1;
  long nBurst = 0;
};

// One instrument on the line.
struct SimInstrument {
  int nNet = 1;
  std::map<std::pair<int, int>, SimParam> table;  // by Z, R
  SimFaults faults;
  bool bHaveParams = false;           // some --param given: no demo table
  std::optional<SimBytes> signature;  // --signature, in Windows-1251
};

// The checksum of a frame: the sum of `bytes` mod 256 (all bytes before the checksum byte).
uint8_t SimChecksum(std::span<const uint8_t> bytes);

// What the front of the received bytes holds.
struct SimScan {
  enum Kind {
    kNeedMore,  // the start of a request: wait for more bytes (nothing to take yet)
    kSkip,      // nBytes bytes that cannot start a request
    kRequest,   // a well-formed request of nBytes bytes (byte 0 = 00, right checksum)
  } kind = kNeedMore;
  size_t nBytes = 0;
};

// Looks at the front of `rx`: bytes up to the next 00 cannot start a frame; a length field
// below 4 or announcing more than SIM_MAX_REQUEST, or a wrong checksum, skips the 00 alone.
SimScan ScanRequest(std::span<const uint8_t> rx);

// The instrument on the line that a well-formed `request` addresses by its network number
// (byte 1); nullptr when none has that number: the request gets silence.
SimInstrument* AddressedInstrument(std::vector<SimInstrument>& instruments,
                                   std::span<const uint8_t> request);

// The reply of `inst` to a well-formed `request` addressed to it: the data of the parameter
// Z, R, or an error reply (unknown command, unknown parameter, the parameter's error code).
// No fault applied.
struct SimReply {
  SimBytes frame;
  bool bCounter = false;  // a counter's value: the parameter counts once the reply is sent
};
SimReply BuildReply(const SimInstrument& inst, std::span<const uint8_t> request);

// The bytes that go on the line for `reply` under `faults`: the net+1 of foreign-net, then
// either the burst frame (00 net L L 10 Z R, filler k mod 251 + 1, checksum) or the reply
// with its length field replaced, its checksum over what is sent, off by one for
// bad-checksum, cut after the first nTruncate bytes. Silence and timing are not bytes: the
// line's part.
SimBytes WireReply(const SimBytes& reply, const SimFaults& faults);

// IEEE single, little endian.
SimBytes FloatBytes(float value);

// A UTF-8 text as Windows-1251 bytes in `out`. False when the text is not UTF-8 (`bad` left
// empty) or has a character the code page lacks (`bad` its UTF-8 bytes).
bool Utf8ToCp1251(std::string_view text, SimBytes& out, std::string_view& bad);

// The signature of the demo table: "КАЛДОРИН-СИМ V1.0" in Windows-1251.
const SimBytes& DemoSignature();

// Puts the demo table in `inst`: Z=0 R=0 the signature, 1,0 IEEE 3.1415927, 1,1 a counter,
// 2,0 KDFP 2A1B2C87, 3,0 ASCII "V1.2", 4,0 error 1F.
void AddDemoTable(SimInstrument& inst);
