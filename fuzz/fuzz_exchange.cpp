// Fuzz target: exchanges whose replies are the fuzz input, then every text made from them.
//
// Input: byte 0 network number, byte 1 Z, byte 2 R, byte 3 flags, then the reply bytes.
//   flags bit 0:    the port cannot be opened
//   flags bit 1:    the network number asked for is byte 0 + 256, which no reply can match
//   flags bit 2:    two exchanges on one port: byte 4 is the length of the first reply, which
//                   follows it; the rest is the second reply, read over what the first left
//   flags bits 3-7: the number of data bytes in the request (0..31)
//
// A scripted serial line hands each reply to the one read of its exchange. The request, the
// reply buffer, the announced length and the result are checked against a model of the
// frame rules written here; the texts against their documented forms.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "instrument_port.h"
#include "measurement_log.h"
#include "serial_line.h"
#include "value_text.h"

namespace {

using Frame = std::array<uint8_t, FRAME_BUFFER_SIZE>;

class ScriptedLine : public ISerialLine {
 public:
  bool Open(const std::string& /*device*/) override {
    FUZZ_CHECK(!m_open);
    if (openFails) return false;
    m_open = true;
    return true;
  }
  void Write(const uint8_t* data, size_t len) override {
    FUZZ_CHECK(m_open);
    written.assign(data, data + len);
    ++writes;
  }
  size_t Read(uint8_t* buf, size_t len) override {
    FUZZ_CHECK(m_open);
    // The read must stay within the reply buffer it was given.
    FUZZ_CHECK(buf == rxBuffer);
    FUZZ_CHECK(len <= FRAME_BUFFER_SIZE);
    lastReadSize = len;
    const size_t n = std::min(len, reply.size());
    if (n > 0) std::memcpy(buf, reply.data(), n);
    ++reads;
    return n;
  }
  void Close() override { m_open = false; }
  bool IsOpen() const { return m_open; }

  bool openFails = false;
  const uint8_t* rxBuffer = nullptr;
  std::vector<uint8_t> reply;
  std::vector<uint8_t> written;
  size_t lastReadSize = 0;
  int writes = 0;
  int reads = 0;

 private:
  bool m_open = false;
};

uint8_t ByteSum(const uint8_t* bytes, size_t count) {
  unsigned sum = 0;
  for (size_t i = 0; i < count; ++i) sum = (sum + bytes[i]) & 0xFF;
  return static_cast<uint8_t>(sum);
}

// The request: 00, network number, L = D + 4 low byte first, command, Z, R, D data bytes,
// then the sum of everything before it.
std::vector<uint8_t> RequestModel(int net, int z, int r, const uint8_t* data, size_t count) {
  const size_t length = count + 4;
  std::vector<uint8_t> frame = {0,
                                static_cast<uint8_t>(net & 0xFF),
                                static_cast<uint8_t>(length & 0xFF),
                                static_cast<uint8_t>(length >> 8),
                                static_cast<uint8_t>(CMD_READ_PARAM),
                                static_cast<uint8_t>(z),
                                static_cast<uint8_t>(r)};
  frame.insert(frame.end(), data, data + count);
  frame.push_back(ByteSum(frame.data(), frame.size()));
  return frame;
}

// The judgement of a reply buffer: nothing announced is no reply; a frame that does not fit
// the buffer, a wrong sum or a header that is not ours is a bad frame; an error mark gives
// the code in byte 7; anything else is a good reply.
int JudgeModel(const Frame& rx, int net, int z, int r) {
  const size_t announced = rx[2] + 256u * rx[3];
  if (announced == 0) return EXCH_NO_REPLY;
  const size_t total = announced + 4;
  if (total > rx.size()) return EXCH_BAD_FRAME;
  const bool sumHolds = ByteSum(rx.data(), total - 1) == rx[total - 1];
  const bool ours =
      rx[0] == 0 && net >= 0 && net <= 255 && rx[1] == net && rx[5] == z && rx[6] == r;
  if (!sumHolds || !ours) return EXCH_BAD_FRAME;
  return rx[4] == 0x40 ? rx[7] : EXCH_OK;
}

// The data field as ASCII text: bytes 7 .. nRxLen - 2 within the buffer, up to a zero byte.
std::string AsciiModel(const Frame& rx, int rxLen) {
  std::string text;
  for (int pos = 7; pos < rxLen - 1 && pos < FRAME_BUFFER_SIZE && rx[pos] != 0; ++pos) {
    text += static_cast<char>(rx[pos]);
  }
  return text;
}

std::string WithCommas(std::string text) {
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

std::string UpperHex(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", v);
  return buf;
}

struct Texts {
  std::string tooLittleData = fuzz::Cp1251("Мало данных");
  std::string error = fuzz::Cp1251("Ошибка ");
  std::string noReply = fuzz::Cp1251("Нет связи");
  std::string badFrame = fuzz::Cp1251("Ошибка пакета");
  std::string portError = fuzz::Cp1251("Ошибка COM порта");
  std::string quietNoReply = fuzz::Cp1251(" нет связи");
  std::string quietBadFrame = fuzz::Cp1251(" ошибка пакета");
  std::string quietPortError = fuzz::Cp1251(" ошибка COM порта");
};

const Texts& T() {
  static const Texts texts;
  return texts;
}

void CheckExchangeError(int result) {
  const std::string text = FormatExchangeError(result);
  switch (result) {
    case EXCH_NO_REPLY:
      FUZZ_CHECK_EQ(text, T().noReply);
      break;
    case EXCH_BAD_FRAME:
      FUZZ_CHECK_EQ(text, T().badFrame);
      break;
    case EXCH_PORT_ERROR:
      FUZZ_CHECK_EQ(text, T().portError);
      break;
    default:
      FUZZ_CHECK_EQ(text, T().error + UpperHex(static_cast<unsigned>(result)) + "h");
  }
}

// Every text made from the port after an exchange with `result`. The decoders get a copy of
// the reply buffer on the heap, exactly FRAME_BUFFER_SIZE bytes, so that ASan sees any read
// past its end (inside the port object it would land in the next member unseen).
void CheckTexts(const ExchangeFrames& port, const Frame& rx, int result) {
  const std::unique_ptr<uint8_t[]> frame(new uint8_t[FRAME_BUFFER_SIZE]);
  std::memcpy(frame.get(), port.m_rxFrame, FRAME_BUFFER_SIZE);
  const int rxLen = port.m_nRxLen;
  const int inBuffer = port.RxBytesInBuffer();
  FUZZ_CHECK_EQ(inBuffer, std::clamp(rxLen, 0, FRAME_BUFFER_SIZE));

  const std::string txHex = FormatFrameHex(port.m_txFrame, port.m_nTxLen);
  FUZZ_CHECK_EQ(txHex.size(), 4 * static_cast<size_t>(port.m_nTxLen) - 2);
  FUZZ_CHECK_EQ(txHex, fuzz::HexModel(port.m_txFrame, static_cast<size_t>(port.m_nTxLen)));
  const std::string rxHex = FormatFrameHex(frame.get(), inBuffer);
  FUZZ_CHECK_EQ(rxHex.size(), inBuffer > 0 ? 4 * static_cast<size_t>(inBuffer) - 2 : 0);
  FUZZ_CHECK_EQ(rxHex, fuzz::HexModel(rx.data(), static_cast<size_t>(inBuffer)));

  CheckExchangeError(result);

  const std::string timeStamp = "09:05:07.04\t";
  const int elapsed = rxLen * 7;
  for (int type = -1; type <= 3; ++type) {
    const std::string text = DecodeValueText(frame.get(), rxLen, type);
    if (type == DATA_ASCII) {
      FUZZ_CHECK_EQ(text, AsciiModel(rx, rxLen));
    } else if (type == DATA_FLOAT || type == DATA_KDFP) {
      if (rxLen < 12) {
        FUZZ_CHECK_EQ(text, T().tooLittleData);
      } else {
        const double value = type == DATA_FLOAT ? fuzz::FloatModel(&rx[7])
                                                : fuzz::KdfpModel(rx[7], rx[8], rx[9], rx[10]);
        fuzz::CheckNumberText(value, text);
      }
    } else {
      FUZZ_CHECK_EQ(text, "");
    }

    // Only numbers take the decimal comma in the log, shown and quiet alike.
    const std::string logged = type == DATA_ASCII ? text : WithCommas(text);
    const std::string shown = MakeShownRecordLine(timeStamp, elapsed, text, type);
    FUZZ_CHECK_EQ(shown, timeStamp + std::to_string(elapsed) + "\t" + logged + "\r\n");

    const std::string quiet = MakeQuietValueText(result, frame.get(), rxLen, type);
    std::string expected;
    if (result == EXCH_OK) {
      expected = logged;
    } else {
      expected = "Error " + UpperHex(static_cast<unsigned>(result)) + "h";
      if (result == EXCH_NO_REPLY) expected += T().quietNoReply;
      if (result == EXCH_BAD_FRAME) expected += T().quietBadFrame;
      if (result == EXCH_PORT_ERROR) expected += T().quietPortError;
    }
    FUZZ_CHECK_EQ(quiet, expected);
    const std::string record =
        MakeQuietRecordLine(timeStamp, elapsed, result, frame.get(), rxLen, type);
    FUZZ_CHECK_EQ(record, timeStamp + std::to_string(elapsed) + "\t" + expected + "\r\n");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t flags = data[3];
  const int net = data[0] + ((flags & 2) ? 256 : 0);
  const int z = data[1];
  const int r = data[2];
  const size_t dataCount = flags >> 3;

  std::vector<std::vector<uint8_t>> replies;
  if (flags & 4) {
    if (size < 5) return 0;
    const size_t first = std::min<size_t>(data[4], size - 5);
    replies.emplace_back(data + 5, data + 5 + first);
    replies.emplace_back(data + 5 + first, data + size);
  } else {
    replies.emplace_back(data + 4, data + size);
  }

  ScriptedLine line;
  line.openFails = (flags & 1) != 0;
  int beeps = 0;
  CInstrumentPort port(line, [&beeps] { ++beeps; });
  line.rxBuffer = port.m_rxFrame;
  uint8_t requestData[32];
  for (size_t i = 0; i < sizeof requestData; ++i) requestData[i] = static_cast<uint8_t>(i * 37 + 5);
  std::memcpy(port.m_txData, requestData, dataCount);

  Frame rx{};  // the model of the reply buffer; a new port's is all zeros
  FUZZ_CHECK(std::memcmp(port.m_rxFrame, rx.data(), rx.size()) == 0);
  int rxLen = port.m_nRxLen;
  for (const std::vector<uint8_t>& reply : replies) {
    line.reply = reply;
    const int writesBefore = line.writes;
    const int readsBefore = line.reads;
    const int beepsBefore = beeps;
    const int result =
        port.Exchange({1, ""}, net, CMD_READ_PARAM, z, r, static_cast<int>(dataCount));

    const std::vector<uint8_t> request = RequestModel(net, z, r, requestData, dataCount);
    FUZZ_CHECK_EQ(static_cast<size_t>(port.m_nTxLen), request.size());
    FUZZ_CHECK(std::memcmp(port.m_txFrame, request.data(), request.size()) == 0);
    FUZZ_CHECK(!line.IsOpen());

    if (line.openFails) {
      // Nothing is sent or read, the reply part stays as it was, the beep sounds once.
      FUZZ_CHECK_EQ(result, EXCH_PORT_ERROR);
      FUZZ_CHECK_EQ(line.writes, writesBefore);
      FUZZ_CHECK_EQ(line.reads, readsBefore);
      FUZZ_CHECK_EQ(beeps, beepsBefore + 1);
      FUZZ_CHECK_EQ(port.m_nRxLen, rxLen);
    } else {
      FUZZ_CHECK_EQ(beeps, beepsBefore);
      FUZZ_CHECK_EQ(line.writes, writesBefore + 1);
      FUZZ_CHECK(line.written == request);
      FUZZ_CHECK_EQ(line.reads, readsBefore + 1);
      FUZZ_CHECK_EQ(line.lastReadSize, READ_SIZE);
      // The buffer as the read left it: the first 128 bytes cleared, then the bytes received
      // from the start; what lies beyond both is the earlier contents.
      std::fill(rx.begin(), rx.begin() + 128, uint8_t{0});
      std::copy_n(reply.begin(), std::min(reply.size(), READ_SIZE), rx.begin());
      rxLen = rx[2] + 256 * rx[3] + 4;
      FUZZ_CHECK_EQ(port.m_nRxLen, rxLen);
      FUZZ_CHECK_EQ(result, JudgeModel(rx, net, z, r));
    }
    FUZZ_CHECK(std::memcmp(port.m_rxFrame, rx.data(), rx.size()) == 0);
    // The request's data bytes are the caller's; the exchange only reads them.
    FUZZ_CHECK(std::memcmp(port.m_txData, requestData, dataCount) == 0);
    FUZZ_CHECK(std::all_of(port.m_txData + dataCount, port.m_txData + FRAME_BUFFER_SIZE,
                           [](uint8_t b) { return b == 0; }));
    CheckTexts(port, rx, result);
  }

  // Texts of result codes callers never pass, from the input's first four bytes.
  int32_t anyResult;
  std::memcpy(&anyResult, data, sizeof anyResult);
  CheckExchangeError(anyResult);
  return 0;
}
