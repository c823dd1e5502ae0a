#include "data_types.h"

#include <bit>

#include "cp1251.h"
#include "instrument_port.h"
#include "value_text.h"

namespace {

constexpr int kDataStart = 7;  // first byte of a reply's data field
constexpr int kNumberSize = 4;

bool HasNumber(int rx_len) {
  return rx_len >= kDataStart + kNumberSize + 1;
}

const std::string& TooLittleDataText() {
  static const std::string text = Cp1251FromUtf8("Мало данных");
  return text;
}

// IEEE 754 single, least significant byte first: 00 00 80 3F is 1.0.
bool FloatNumber(const uint8_t* frame, int rx_len, double& value) {
  if (!HasNumber(rx_len)) return false;
  const uint8_t* b = frame + kDataStart;
  const uint32_t pattern =
      uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
  value = static_cast<double>(std::bit_cast<float>(pattern));
  return true;
}

bool KdfpNumber(const uint8_t* frame, int rx_len, double& value) {
  if (!HasNumber(rx_len)) return false;
  const uint8_t* b = frame + kDataStart;
  value = KdfpToDouble(b[0], b[1], b[2], b[3]);
  return true;
}

bool NoNumber(const uint8_t*, int, double&) {
  return false;
}

// A number's text; too short a data field would make a number of the checksum and of bytes
// past the frame, so it reads "Мало данных" instead.
template <bool (*Number)(const uint8_t*, int, double&)>
std::string NumberText(const uint8_t* frame, int rx_len) {
  double value = 0;
  if (!Number(frame, rx_len, value)) return TooLittleDataText();
  return FormatNumber(value);
}

// The data field up to its first zero byte, never past the checksum or the buffer.
std::string AsciiText(const uint8_t* frame, int rx_len) {
  std::string text;
  if (rx_len <= kDataStart + 1) return text;
  const int end = rx_len - 1 < FRAME_BUFFER_SIZE ? rx_len - 1 : FRAME_BUFFER_SIZE;
  for (int pos = kDataStart; pos < end && frame[pos] != 0; ++pos) {
    text += static_cast<char>(frame[pos]);
  }
  return text;
}

const DataTypeInfo kDataTypes[DATA_TYPE_COUNT] = {
    {DATA_FLOAT, "float", "Число (float)", true, true, NumberText<FloatNumber>, FloatNumber},
    {DATA_KDFP, "kdfp", "Число (KDFP)", true, true, NumberText<KdfpNumber>, KdfpNumber},
    {DATA_ASCII, "ascii", "Строка (ASCII)", false, false, AsciiText, NoNumber},
};

}  // namespace

const DataTypeInfo* FindDataType(int type) {
  if (type < 0 || type >= DATA_TYPE_COUNT) return nullptr;
  return &kDataTypes[type];
}

const DataTypeInfo* FindDataType(std::string_view name) {
  for (const DataTypeInfo& info : kDataTypes) {
    if (name == info.szName) return &info;
  }
  return nullptr;
}

const std::string& DataTypeListText(int type) {
  static const std::string texts[DATA_TYPE_COUNT] = {Cp1251FromUtf8(kDataTypes[0].szListText),
                                                     Cp1251FromUtf8(kDataTypes[1].szListText),
                                                     Cp1251FromUtf8(kDataTypes[2].szListText)};
  static const std::string none;
  return FindDataType(type) ? texts[type] : none;
}

bool DecodeValueNumber(const uint8_t* frame, int rx_len, int data_type, double& value) {
  const DataTypeInfo* info = FindDataType(data_type);
  return info != nullptr && info->decodeNumber(frame, rx_len, value);
}
