// Helpers shared by the fuzz targets: a check that stops the run, Windows-1251 texts built by
// iconv (not by the project's own converter), and independent models of the number rules.
#pragma once

#include <iconv.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

// A failed check prints what failed and aborts; libFuzzer then saves the input as a crash.
#define FUZZ_CHECK(cond) \
  ((cond) ? (void)0 : ::fuzz::Fail(#cond, __FILE__, __LINE__, std::string_view()))
#define FUZZ_CHECK_EQ(a, b) \
  (((a) == (b)) ? (void)0 : ::fuzz::Fail(#a " == " #b, __FILE__, __LINE__, ::fuzz::Show(a, b)))

namespace fuzz {

[[noreturn]] inline void Fail(const char* what, const char* file, int line,
                              std::string_view detail) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  if (!detail.empty())
    std::fprintf(stderr, "%.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// Bytes as C escapes, for failure messages.
inline std::string Escaped(std::string_view s) {
  std::string out;
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out += c;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      out += buf;
    }
  }
  return out;
}

inline std::string ToText(std::string_view s) {
  return "\"" + Escaped(s) + "\"";
}

template <class T>
std::enable_if_t<std::is_arithmetic_v<T> || std::is_enum_v<T>, std::string> ToText(T v) {
  if constexpr (std::is_floating_point_v<T>) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", static_cast<double>(v));
    return buf;
  } else if constexpr (std::is_enum_v<T> || std::is_signed_v<T>) {
    return std::to_string(static_cast<long long>(v));
  } else {
    return std::to_string(static_cast<unsigned long long>(v));
  }
}

template <class A, class B>
std::string Show(const A& a, const B& b) {
  return "  left:  " + ToText(a) + "\n  right: " + ToText(b);
}

// UTF-8 text to Windows-1251 through glibc's iconv; every character must have a byte.
inline std::string Cp1251(const char* utf8) {
  iconv_t cd = iconv_open("CP1251", "UTF-8");
  FUZZ_CHECK(cd != reinterpret_cast<iconv_t>(-1));
  std::string in(utf8);
  std::string out(in.size(), '\0');
  char* inp = in.data();
  char* outp = out.data();
  size_t inLeft = in.size();
  size_t outLeft = out.size();
  const size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
  FUZZ_CHECK(r != static_cast<size_t>(-1));
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

// The KDFP number from its definition: bytes 7..9 a 24-bit two's-complement mantissa whose
// top three bits are the class (001 positive, 110 negative, else the value is 0), byte 10
// the unsigned exponent E, value = mantissa * 2^(E - 149).
inline double KdfpModel(uint8_t b7, uint8_t b8, uint8_t b9, uint8_t b10) {
  const int cls = b7 >> 5;
  const int32_t raw = (b7 << 16) | (b8 << 8) | b9;
  int32_t mantissa = 0;
  if (cls == 1) {
    mantissa = raw;
  } else if (cls == 6) {
    mantissa = raw - (1 << 24);
  } else {
    return 0.0;
  }
  return std::ldexp(static_cast<double>(mantissa), b10 - 149);
}

// The IEEE single whose bytes, least significant first, are p[0..3].
inline double FloatModel(const uint8_t* p) {
  uint32_t pattern = 0;
  for (int i = 3; i >= 0; --i) pattern = pattern * 256 + p[i];
  float f;
  std::memcpy(&f, &pattern, sizeof f);
  return static_cast<double>(f);
}

// Checks a FormatNumber text against the value it was made from. Special values have fixed
// texts. Any other value: glibc's printf gives its 17 significant digits, which rounded half
// up to 8 digits are the value the text must read back as (strtod, C locale); the exponent
// form is used outside 0.1 <= |x| < 1e8 of the 17-digit value, with a three-digit exponent;
// no trailing zero after the point, and the point is there whenever digits could follow it.
inline void CheckNumberText(double x, const std::string& text) {
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  const bool negative = std::signbit(x);
  if (std::isinf(x)) {
    FUZZ_CHECK_EQ(text, negative ? "-1.#INF" : "1.#INF");
    return;
  }
  if (std::isnan(x)) {
    const char* expected = bits == 0xFFF8000000000000ull ? "-1.#IND"
                           : negative                    ? "-1.#QNAN"
                                                         : "1.#QNAN";
    FUZZ_CHECK_EQ(text, expected);
    return;
  }
  if (x == 0.0) {
    FUZZ_CHECK_EQ(text, "0.");
    return;
  }

  char s17[64];
  std::snprintf(s17, sizeof s17, "%.16e", std::fabs(x));  // d.dddddddddddddddde+XX
  FUZZ_CHECK(s17[1] == '.' && s17[18] == 'e');
  const int exp17 = std::atoi(s17 + 19);
  uint64_t mantissa8 = 0;
  for (int i = 0; i < 9; ++i) {
    if (i == 1) continue;  // the point
    mantissa8 = mantissa8 * 10 + static_cast<uint64_t>(s17[i] - '0');
  }
  if (s17[9] >= '5') ++mantissa8;  // the ninth significant digit
  char expectedText[64];
  std::snprintf(expectedText, sizeof expectedText, "%s%llue%d", negative ? "-" : "",
                static_cast<unsigned long long>(mantissa8), exp17 - 7);
  const double expected = std::strtod(expectedText, nullptr);

  // The shape of the text.
  size_t pos = 0;
  if (negative) {
    FUZZ_CHECK(!text.empty() && text[0] == '-');
    pos = 1;
  }
  const bool exponentForm = exp17 < -1 || exp17 > 7;
  const size_t ePos = text.find('e');
  FUZZ_CHECK_EQ(ePos != std::string::npos, exponentForm);
  const std::string mantissaText = text.substr(pos, exponentForm ? ePos - pos : std::string::npos);
  const size_t point = mantissaText.find('.');
  FUZZ_CHECK(!mantissaText.empty());
  for (size_t i = 0; i < mantissaText.size(); ++i) {
    FUZZ_CHECK(i == point || (mantissaText[i] >= '0' && mantissaText[i] <= '9'));
  }
  if (exponentForm) {
    FUZZ_CHECK(point == 1 && mantissaText[0] != '0');
    FUZZ_CHECK_EQ(text.size(), ePos + 5);
    FUZZ_CHECK(text[ePos + 1] == '+' || text[ePos + 1] == '-');
    for (size_t i = ePos + 2; i < text.size(); ++i) FUZZ_CHECK(text[i] >= '0' && text[i] <= '9');
  } else {
    FUZZ_CHECK_EQ(point != std::string::npos, exp17 < 7);
    FUZZ_CHECK(mantissaText[0] != '0' || mantissaText.size() == 1 || point == 1);
  }
  if (point != std::string::npos && point + 1 < mantissaText.size()) {
    FUZZ_CHECK(mantissaText.back() != '0');
  }
  std::string significant;
  for (const char c : mantissaText) {
    if (c != '.') significant += c;
  }
  significant.erase(0, significant.find_first_not_of('0'));
  significant.erase(significant.find_last_not_of('0') + 1);
  FUZZ_CHECK(!significant.empty() && significant.size() <= 8);

  // The value it reads back as.
  char* end = nullptr;
  const double parsed = std::strtod(text.c_str(), &end);
  FUZZ_CHECK(end == text.c_str() + text.size());
  if (parsed != expected) {
    Fail("FormatNumber text reads back as the value rounded to 8 digits", __FILE__, __LINE__,
         "  text: " + text + "\n  expected: " + expectedText + "\n" + Show(parsed, expected));
  }
}

// Bytes as two upper-case hex digits joined by ", ", built by printf.
inline std::string HexModel(const uint8_t* bytes, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    char buf[8];
    std::snprintf(buf, sizeof buf, i == 0 ? "%02X" : ", %02X", bytes[i]);
    out += buf;
  }
  return out;
}

}  // namespace fuzz
