// The simulator's frames: pure functions over bytes (see sim_frames.h).

#include "sim_frames.h"

#include <cstring>
#include <utility>

// Sums the bytes modulo 256, wrapping on overflow: 0xFF and 0x02 give 0x01. Every frame ends with
// this sum taken over all the bytes before it.
uint8_t SimChecksum(std::span<const uint8_t> bytes) {
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  return sum;
}

// Judges the front of the receive buffer: an empty result means wait for more bytes, kSkip drops
// the given count, kRequest covers one whole frame. A frame is 0, the network number, a
// little-endian length len, then len bytes, the last of them the checksum, so len + 4 bytes in
// all.
SimScan ScanRequest(std::span<const uint8_t> rx) {
  if (rx.empty()) return {};
  // Only a 0 can start a frame, so everything up to the next 0 is dropped, or the whole buffer if
  // it holds none.
  if (rx[0] != 0) {
    size_t next = 1;
    while (next < rx.size() && rx[next] != 0) ++next;
    return {SimScan::kSkip, next};
  }
  // The length field is not complete yet.
  if (rx.size() < 4) return {};
  const size_t len = rx[2] + 256u * rx[3];
  // len 4 is the shortest frame: command, Z, R and checksum, 8 bytes in all. A bad header drops
  // only its first byte, so a 0 inside it can still start the next frame.
  if (len < 4 || len + 4 > SIM_MAX_REQUEST) return {SimScan::kSkip, 1};
  // The header is good but the frame's last bytes have not arrived yet.
  if (rx.size() < len + 4) return {};
  // A wrong sum also drops just the leading 0, so the scan can find a frame that starts later in
  // the buffer.
  if (SimChecksum(rx.first(len + 3)) != rx[len + 3]) return {SimScan::kSkip, 1};
  return {SimScan::kRequest, len + 4};
}

// Returns the first instrument whose network number matches byte 1, or nullptr if none does. The
// request must already be a frame accepted by ScanRequest.
SimInstrument* AddressedInstrument(std::vector<SimInstrument>& instruments,
                                   std::span<const uint8_t> request) {
  for (SimInstrument& inst : instruments) {
    if (inst.nNet == request[1]) return &inst;
  }
  return nullptr;
}

// Expects a frame accepted by ScanRequest, so bytes 4 to 6 exist. On an error the command byte
// becomes SIM_ERROR_MARK and the code is the only data byte. A counter answers nCounter + 1 as a
// float and sets bCounter; inst is const, so the count itself is not changed here.
SimReply BuildReply(const SimInstrument& inst, std::span<const uint8_t> request) {
  const uint8_t cmd = request[4];
  const uint8_t z = request[5];
  const uint8_t r = request[6];
  SimReply reply;
  SimBytes data;
  uint8_t mark = cmd;
  auto error = [&](uint8_t code) {
    mark = SIM_ERROR_MARK;
    data = {code};
  };
  if (cmd != SIM_CMD_READ_PARAM) {
    error(SIM_ERR_UNKNOWN_COMMAND);
  } else if (auto it = inst.table.find({z, r}); it == inst.table.end()) {
    error(SIM_ERR_UNKNOWN_PARAM);
  } else if (const SimParam& p = it->second; p.kind == SimParamKind::kError) {
    error(p.nCode);
  } else if (p.kind == SimParamKind::kCounter) {
    data = FloatBytes(static_cast<float>(p.nCounter + 1));
    reply.bCounter = true;
  } else {
    data = p.data;
  }
  // len counts the mark, Z, R, the data and the checksum: 17 data bytes give len 21 (0x15) and a
  // 25-byte frame.
  const size_t len = data.size() + 4;
  reply.frame = {0,
                 static_cast<uint8_t>(inst.nNet),
                 static_cast<uint8_t>(len),
                 static_cast<uint8_t>(len >> 8),
                 mark,
                 z,
                 r};
  reply.frame.insert(reply.frame.end(), data.begin(), data.end());
  reply.frame.push_back(SimChecksum(reply.frame));
  return reply;
}

// Spoils a correct reply in a fixed order. A burst keeps the 7 header bytes and pads the frame to
// nBurst bytes with fillers k % 251 + 1, which are never 0; its length field is nBurst - 4, so
// nBurst 20 gives length 16. The checksum is set again after a forced length, so only the length
// field is wrong. The bad checksum is applied after that. A truncation is ignored unless it is
// shorter than the frame.
SimBytes WireReply(const SimBytes& reply, const SimFaults& faults) {
  SimBytes wire = reply;
  auto checksum = [](SimBytes& frame) {
    frame.back() = SimChecksum(std::span(frame).first(frame.size() - 1));
  };
  if (faults.bForeignNet) wire[1] = static_cast<uint8_t>(wire[1] + 1);
  if (faults.nBurst > 0) {
    SimBytes burst(wire.begin(), wire.begin() + 7);
    const size_t n = static_cast<size_t>(faults.nBurst);
    burst[2] = static_cast<uint8_t>(n - 4);
    burst[3] = static_cast<uint8_t>((n - 4) >> 8);
    for (size_t k = 7; k < n; ++k) burst.push_back(static_cast<uint8_t>(k % 251 + 1));
    checksum(burst);
    return burst;
  }
  if (faults.nLength >= 0) {
    wire[2] = static_cast<uint8_t>(faults.nLength);
    wire[3] = static_cast<uint8_t>(faults.nLength >> 8);
  }
  checksum(wire);
  if (faults.bBadChecksum) wire.back() = static_cast<uint8_t>(wire.back() + 1);
  if (faults.nTruncate >= 0 && static_cast<size_t>(faults.nTruncate) < wire.size()) {
    wire.resize(static_cast<size_t>(faults.nTruncate));
  }
  return wire;
}

// Puts the float's bits in little-endian order whatever the host's byte order.
SimBytes FloatBytes(float value) {
  uint32_t bits = 0;
  static_assert(sizeof bits == sizeof value);
  std::memcpy(&bits, &value, sizeof bits);
  return {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
          static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
}

namespace {

// Windows-1251 bytes 80h..BFh by the Unicode character each stands for (98h stands for none).
constexpr uint16_t kCp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

// The Windows-1251 byte of a Unicode character; nothing when the code page lacks it.
std::optional<uint8_t> Cp1251Byte(uint32_t code_point) {
  // U+0410 to U+044F are contiguous and map onto bytes 0xC0 to 0xFF: U+041A gives 0xCA.
  if (code_point < 0x80) return static_cast<uint8_t>(code_point);
  if (code_point >= 0x0410 && code_point <= 0x044F) {
    return static_cast<uint8_t>(code_point - 0x0410 + 0xC0);  // А..я
  }
  // Any other character is searched for in the table; its index plus 0x80 is the byte.
  for (int i = 0; i < 64; ++i) {
    if (kCp1251High[i] == code_point) return static_cast<uint8_t>(0x80 + i);
  }
  return std::nullopt;
}

}  // namespace

// Decodes strictly. On malformed UTF-8 it returns false with bad empty; for a character the code
// page lacks it returns false with bad set to that character's bytes. Either way out keeps the
// bytes converted so far.
bool Utf8ToCp1251(std::string_view text, SimBytes& out, std::string_view& bad) {
  out.clear();
  bad = {};
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<uint8_t>(text[i]);
    // Bytes in the sequence; a byte that cannot lead one gives 0.
    const size_t length = lead < 0x80   ? 1
                          : lead < 0xC0 ? 0
                          : lead < 0xE0 ? 2
                          : lead < 0xF0 ? 3
                          : lead < 0xF5 ? 4
                                        : 0;
    if (length == 0 || i + length > text.size()) return false;
    constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};  // by length: no overlong forms
    // Keeps the lead byte's payload bits: D0 9A gives (0x10 << 6) | 0x1A = 0x41A.
    uint32_t cp = length == 1 ? lead : lead & (0x7Fu >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = cp << 6 | (next & 0x3Fu);
    }
    // Rejects overlong forms: C0 80 decodes to 0, which is below 0x80.
    if (cp < kLeast[length]) return false;
    const std::optional<uint8_t> byte = Cp1251Byte(cp);
    if (!byte) {
      bad = text.substr(i, length);
      return false;
    }
    out.push_back(*byte);
    i += length;
  }
  return true;
}

const SimBytes& DemoSignature() {
  // "КАЛДОРИН-СИМ V1.0" in Windows-1251.
  static const SimBytes kSignature = {0xCA, 0xC0, 0xCB, 0xC4, 0xCE, 0xD0, 0xC8, 0xCD, 0x2D,
                                      0xD1, 0xC8, 0xCC, 0x20, 0x56, 0x31, 0x2E, 0x30};
  return kSignature;
}

// Sets six {Z, R} entries and overwrites any existing ones with those keys. {4, 0} always answers
// with error 0x1F, and keys not listed get the unknown-parameter error from BuildReply.
void AddDemoTable(SimInstrument& inst) {
  auto data = [](SimBytes bytes) {
    SimParam p;
    p.data = std::move(bytes);
    return p;
  };
  SimParam counter;
  counter.kind = SimParamKind::kCounter;
  SimParam error;
  error.kind = SimParamKind::kError;
  error.nCode = 0x1F;
  inst.table[{0, 0}] = data(DemoSignature());
  inst.table[{1, 0}] = data(FloatBytes(3.1415927f));
  inst.table[{1, 1}] = counter;
  inst.table[{2, 0}] = data({0x2A, 0x1B, 0x2C, 0x87});
  inst.table[{3, 0}] = data({'V', '1', '.', '2'});
  inst.table[{4, 0}] = error;
}
