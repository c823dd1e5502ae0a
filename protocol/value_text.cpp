#include "value_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "cp1251.h"
#include "data_types.h"
#include "instrument_port.h"

namespace {

char HexDigit(unsigned v) {
  return "0123456789ABCDEF"[v & 0xF];
}

// Upper-case hexadecimal without leading zeros.
std::string Hex(uint32_t v) {
  char buf[8];
  int n = 0;
  do {
    buf[n++] = HexDigit(v);
    v >>= 4;
  } while (v != 0);
  std::string out;
  while (n > 0) out += buf[--n];
  return out;
}

// Removes the zeros just before `pos`; the point before them stays.
void StripZerosBefore(std::string& s, size_t pos) {
  size_t start = pos;
  while (start > 0 && s[start - 1] == '0') --start;
  s.erase(start, pos - start);
}

}  // namespace

// KDFP, bytes 7..10 of the reply:
//   b7 b8 b9: 24-bit two's-complement mantissa M, most significant byte first; the top three
//             bits are the class: 001 positive, 110 negative, anything else reads 0.
//   b10:      unsigned exponent E.
//   value = M * 2^(E - 149), so 20 00 00 80 is 1.0 and D0 00 00 80 is -1.5.
double KdfpToDouble(uint8_t b7, uint8_t b8, uint8_t b9, uint8_t b10) {
  const unsigned cls = b7 & 0xE0u;
  if (cls != 0x20 && cls != 0xC0) return 0.0;
  const uint32_t m = (uint32_t{b7} << 16) | (uint32_t{b8} << 8) | b9;
  uint32_t magnitude = m;
  int shift = 0;
  if (cls == 0xC0) {
    magnitude = 0x1000000u - m;  // 0x200001..0x400000
    while ((magnitude & 0xC00000u) != 0) {
      magnitude >>= 1;
      ++shift;
    }
    magnitude &= 0x3FFFFFu;
  }
  // Exact: the mantissa has 22 bits and the result lies between 2^-128 and 2^128.
  const double value = std::ldexp(static_cast<double>(magnitude), int{b10} + shift - 149);
  return cls == 0xC0 ? -value : value;
}

std::string FormatNumber(double x) {
  const auto bits = std::bit_cast<uint64_t>(x);
  const bool negative = (bits >> 63) != 0;
  const uint64_t exponentBits = (bits >> 52) & 0x7FF;
  const uint64_t fraction = bits & 0xFFFFFFFFFFFFFull;
  if (exponentBits == 0x7FF) {
    if (fraction == 0) return negative ? "-1.#INF" : "1.#INF";
    if (bits == 0xFFF8000000000000ull) return "-1.#IND";
    return negative ? "-1.#QNAN" : "1.#QNAN";
  }
  if (exponentBits == 0 && fraction == 0) return "0.";

  // 17 significant digits, "d.dddddddddddddddde+XX". to_chars rounds the exact value
  // correctly; it can differ from rounding on the 18th digit alone only at an exact tie with
  // an even 17th digit, which moves that digit by one without a carry and so never changes
  // the 8-digit text below.
  char buf[40];
  const auto res =
      std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific, 16);
  const char* e = static_cast<const char*>(std::memchr(buf, 'e', res.ptr - buf));
  int exp10 = 0;
  std::from_chars(e + 2, res.ptr, exp10);
  if (e[1] == '-') exp10 = -exp10;
  char digits17[17];
  digits17[0] = buf[0];
  std::memcpy(digits17 + 1, buf + 2, 16);

  const int d3 = exp10 + 1;  // digits before the point
  const bool exponentForm = d3 - 1 < -1 || d3 - 1 > 7;

  // Round to 8 significant digits; a carry out of the first digit gives "1" and eight zeros.
  std::string digits(digits17, 8);
  int d5 = d3;
  if (digits17[8] >= '5') {
    int i = 7;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i >= 0) {
      ++digits[i];
    } else {
      digits = "100000000";
      ++d5;
    }
  }

  std::string out = negative ? "-" : "";
  if (!exponentForm) {
    if (d5 > 0) {
      out.append(digits, 0, d5);
    } else {
      out += '0';
    }
    const int decimals = 8 - d3;
    if (decimals > 0) {
      out += '.';
      out.append(digits, d5, decimals);
      StripZerosBefore(out, out.size());
    }
    return out;
  }
  out += digits[0];
  out += '.';
  out.append(digits, 1, 7);
  StripZerosBefore(out, out.size());
  const int exponent = d5 - 1;
  const int magnitude = exponent < 0 ? -exponent : exponent;  // at most 324
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  out += static_cast<char>('0' + magnitude / 100);
  out += static_cast<char>('0' + magnitude / 10 % 10);
  out += static_cast<char>('0' + magnitude % 10);
  return out;
}

std::string FormatFrameHex(const uint8_t* bytes, int count, std::string_view separator) {
  std::string out;
  if (bytes == nullptr || count <= 0) return out;
  out.reserve(static_cast<size_t>(count) * (2 + separator.size()));
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += separator;
    out += HexDigit(bytes[i] >> 4);
    out += HexDigit(bytes[i]);
  }
  return out;
}

std::string DecodeValueText(const uint8_t* frame, int rx_len, int data_type) {
  const DataTypeInfo* info = FindDataType(data_type);
  return info ? info->decodeText(frame, rx_len) : std::string();
}

std::string FormatExchangeError(int result) {
  static const std::string noReply = Cp1251FromUtf8("Нет связи");
  static const std::string badFrame = Cp1251FromUtf8("Ошибка пакета");
  static const std::string portError = Cp1251FromUtf8("Ошибка COM порта");
  static const std::string error = Cp1251FromUtf8("Ошибка ");
  switch (result) {
    case EXCH_NO_REPLY:
      return noReply;
    case EXCH_BAD_FRAME:
      return badFrame;
    case EXCH_PORT_ERROR:
      return portError;
    default:
      // The instrument's code 1..255; any other value is shown by its 32-bit pattern.
      return error + Hex(static_cast<uint32_t>(result)) + "h";
  }
}

int ParseHexByte(std::string_view text) {
  int value = 0;
  for (const char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    }
    if (digit >= 0) value = value * 16 + digit;
    if (value >= 256) break;
  }
  return value;
}

bool ParseStrictHexByte(std::string_view text, int& out) {
  std::string_view digits = text;
  if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    digits.remove_prefix(2);
  if (digits.empty()) return false;
  int v = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    v = v * 16 + d;
    if (v > 0xFF) return false;
  }
  out = v;
  return true;
}
