/*
 * Tests that turn reply frames and numbers into display text. FormatNumber writes eight
 * significant digits with its own spellings of infinities and NaNs, and is checked under a
 * comma-decimal C locale. DecodeValueText reads a frame's data field as KDFP, IEEE single or a
 * zero-ended string, and must honour the given total length at both the short and the long end.
 * ReplyBuffer builds each frame as a 7-byte header, the data and a one-byte sum checksum, in a
 * heap buffer of exactly FRAME_BUFFER_SIZE. The last tests cover hex dumps, exchange error texts
 * and ParseHexByte.
 */
#include "value_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "cp1251.h"
#include "cp1251_text.h"
#include "instrument_port.h"
#include "temp_dir.h"

namespace {

// A reply buffer of exactly FRAME_BUFFER_SIZE bytes on the heap, so that the address
// sanitizer catches any read past it. Every byte not set is `fill`.
std::vector<uint8_t> ReplyBuffer(std::initializer_list<uint8_t> data, uint8_t fill = 0) {
  std::vector<uint8_t> frame(FRAME_BUFFER_SIZE, fill);
  // Byte 2 holds the data size plus 4, so four data bytes give 0x08.
  const uint8_t header[] = {0x00, 0x01, static_cast<uint8_t>(data.size() + 4), 0x00, 0x10,
                            0x00, 0x00};
  std::memcpy(frame.data(), header, sizeof header);
  // The data field starts at offset 7, right after the header.
  std::copy(data.begin(), data.end(), frame.begin() + 7);
  unsigned sum = 0;
  for (size_t i = 0; i < data.size() + 7; ++i) sum += frame[i];
  // The checksum is the low byte of the sum of the header and the data, placed right after the
  // data. With four data bytes it sits at index 11.
  frame[data.size() + 7] = static_cast<uint8_t>(sum);
  return frame;
}

int LengthOf(std::initializer_list<uint8_t> data) {
  // Counts 7 header bytes, the data and 1 checksum byte, so four data bytes give 12, the length
  // the numeric tests pass.
  return static_cast<int>(data.size()) + 8;
}

struct NumberCase {
  double x;
  const char* text;
};

// Whole numbers keep a trailing point, and exponents carry a sign and three digits. The form is
// chosen from the value before the 8-digit rounding, so 99999999.7 stays plain as "100000000"
// while 1e8 takes the exponent form. A point appears only when fewer than eight integer digits
// leave a decimal due, which is why 12345678 has none.
TEST(FormatNumber, GeneralFormWithEightDigits) {
  const NumberCase cases[] = {
      {1, "1."},
      {-2.5, "-2.5"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {0, "0."},
      {-0.0, "0."},
      {3.1415927410125732, "3.1415927"},
      {100, "100."},
      {1234567, "1234567."},
      {12345678, "12345678"},
      {10000000, "10000000"},
      // Rounds up to 10^7 from below: one decimal is due, and it is a stripped zero.
      {9999999.999, "10000000."},
      {99999999.7, "100000000"},
      {-99999999.7, "-100000000"},
      {123456789, "1.2345679e+008"},
      {1e8, "1.e+008"},
      {9.99999999, "10."},
      {0.999999999, "1."},
      {0.099999, "9.9999e-002"},
      {0.05, "5.e-002"},
      // The form is chosen on 17 digits: below 0.1 there, so the exponent form, although
      // the 8-digit rounding reaches 0.1.
      {0.09999999999, "1.e-001"},
      {9.99999999e9, "1.e+010"},
      {0.000123, "1.23e-004"},
      {-0.000123, "-1.23e-004"},
      {std::ldexp(1.0, -128), "2.9387359e-039"},
      {-std::ldexp(1.0, 128), "-3.4028237e+038"},
      {DBL_MAX, "1.7976931e+308"},
      {std::numeric_limits<double>::denorm_min(), "4.9406565e-324"},
      // Rounded to 17 digits first: 12.34567849999999999966... becomes 12.345678500000000,
      // which then rounds up.
      {12.3456785, "12.345679"},
      {0.123456785, "0.12345679"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatNumber(c.x), c.text) << "x = " << c.x;
  }
}

// The NaN with only the sign and the top fraction bit set is spelled "IND". Other NaNs, including
// 0x7FF0000000000001 with the quiet bit clear, are spelled "QNAN".
TEST(FormatNumber, InfinitiesAndNans) {
  const struct {
    uint64_t bits;
    const char* text;
  } cases[] = {
      {0x7FF0000000000000, "1.#INF"},   {0xFFF0000000000000, "-1.#INF"},
      {0xFFF8000000000000, "-1.#IND"},  {0x7FF8000000000000, "1.#QNAN"},
      {0xFFF8000000000001, "-1.#QNAN"}, {0x7FF0000000000001, "1.#QNAN"},
      {0xFFFFFFFFE0000000, "-1.#QNAN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatNumber(std::bit_cast<double>(c.bits)), c.text) << std::hex << c.bits;
  }
}

// Sets a locale whose decimal separator is a comma: an installed one, else ru_RU compiled
// with localedef into `dir` and found through LOCPATH. Returns its name, or "" if none.
std::string SetCommaLocale(const std::string& dir) {
  // Success of setlocale is not enough: the locale must also report a comma separator, or the test
  // below would prove nothing.
  auto try_set = [](const char* name) {
    return std::setlocale(LC_ALL, name) != nullptr &&
           std::strcmp(std::localeconv()->decimal_point, ",") == 0;
  };
  for (const char* name : {"ru_RU.UTF-8", "ru_RU.utf8", "de_DE.UTF-8", "de_DE.utf8",
                           "Russian_Russia.1251"}) {  // the last: Windows' C library
    if (try_set(name)) return name;
  }
#ifdef _WIN32
  (void)dir;
  // On Windows there is no localedef fallback, so only the named locales can be used.
  return "";
#endif
  // The directory is single-quoted for the shell. Output is discarded because only the exit status
  // decides.
  const std::string command =
      "localedef -i ru_RU -f UTF-8 '" + dir + "/ru_RU.UTF-8' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return "";
  // LOCPATH makes the C library look for the compiled locale in `dir` before setlocale is tried
  // again.
  setenv("LOCPATH", dir.c_str(), 1);
  const bool ok = try_set("ru_RU.UTF-8");
  return ok ? "ru_RU.UTF-8 (compiled for the test)" : "";
}

// Under a locale whose decimal separator is a comma the text keeps its point.
TEST(FormatNumber, IndependentOfLocale) {
  // The name is copied into a string because the next setlocale call may overwrite the buffer it
  // points to.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  TempDir dir;
  const std::string used = SetCommaLocale(dir.path());
  // A missing locale fails the test rather than skipping it. The message names the package that
  // provides the locales.
  ASSERT_FALSE(used.empty()) << "no comma-decimal locale could be set (Debian package locales)";
  RecordProperty("locale", used);

  char buf[16];  // the locale really is in force for the C library
  // This proves the C library really formats with a comma, so the point in FormatNumber's output
  // does not come from the locale.
  std::snprintf(buf, sizeof buf, "%.1f", 0.5);
  EXPECT_STREQ(buf, "0,5");
  EXPECT_EQ(FormatNumber(0.5), "0.5");
  EXPECT_EQ(FormatNumber(-2.5), "-2.5");
  EXPECT_EQ(FormatNumber(0.000123), "1.23e-004");
  EXPECT_EQ(FormatNumber(1234567), "1234567.");
  // The locale and LOCPATH are global, so they are put back for the tests that follow.
  std::setlocale(LC_ALL, saved.c_str());
  unsetenv("LOCPATH");
}

struct BytesCase {
  uint8_t b[4];
  const char* text;
};

// As KdfpToDouble below shows, the value is the first three bytes taken as a 24-bit mantissa,
// times 2 to the power of the fourth byte minus 149. For example, 20 00 00 80 gives 0x200000 ×
// 2^(128−149) = 2^21 × 2^−21 = 1. Negative mantissas work as two's complement: C0 00 00 80 is
// −0x400000 × 2^−21 = −2. Mantissas outside 0x200000..0x3FFFFF and 0xC00000..0xDFFFFF (such as E0,
// 40, 10 and BF FF FF) read as 0.
TEST(DecodeValueText, Kdfp) {
  const BytesCase cases[] = {
      {{0x20, 0x00, 0x00, 0x80}, "1."},
      {{0x20, 0x00, 0x00, 0x81}, "2."},
      {{0x30, 0x00, 0x00, 0x80}, "1.5"},
      {{0x28, 0x00, 0x00, 0x84}, "20."},
      {{0x2A, 0x1B, 0x2C, 0x87}, "168.42456"},
      {{0x3F, 0xFF, 0xFF, 0x80}, "1.9999995"},
      {{0xD0, 0x00, 0x00, 0x80}, "-1.5"},
      {{0xC0, 0x00, 0x00, 0x80}, "-2."},
      {{0xDF, 0xFF, 0xFF, 0x80}, "-1.0000005"},
      {{0xD0, 0x00, 0x00, 0x95}, "-3145728."},
      {{0xC0, 0x00, 0x00, 0x94}, "-2097152."},
      {{0x20, 0x00, 0x00, 0x00}, "2.9387359e-039"},
      {{0xC0, 0x00, 0x00, 0xFF}, "-3.4028237e+038"},
      {{0x00, 0x00, 0x00, 0x00}, "0."},
      {{0xE0, 0x00, 0x00, 0x80}, "0."},
      {{0x40, 0x00, 0x00, 0x80}, "0."},
      {{0x10, 0x00, 0x00, 0x80}, "0."},
      {{0xBF, 0xFF, 0xFF, 0xFF}, "0."},
  };
  for (const auto& c : cases) {
    // Each value sits in a 12-byte frame, at bytes 7 to 10.
    const auto frame = ReplyBuffer({c.b[0], c.b[1], c.b[2], c.b[3]});
    EXPECT_EQ(DecodeValueText(frame.data(), 12, DATA_KDFP), c.text) << FormatFrameHex(c.b, 4);
  }
}

TEST(KdfpToDouble, ExactValuesAtTheEndsOfTheRange) {
  EXPECT_EQ(KdfpToDouble(0x20, 0x00, 0x00, 0x80), 1.0);
  EXPECT_EQ(KdfpToDouble(0x20, 0x00, 0x00, 0x00), std::ldexp(1.0, -128));
  // The largest positive mantissa at the largest exponent is 0x3FFFFF × 2^(255−149), which is
  // exact in a double.
  EXPECT_EQ(KdfpToDouble(0x3F, 0xFF, 0xFF, 0xFF), std::ldexp(0x3FFFFF, 106));
  EXPECT_EQ(KdfpToDouble(0xC0, 0x00, 0x00, 0xFF), -std::ldexp(1.0, 128));
  EXPECT_EQ(KdfpToDouble(0xDF, 0xFF, 0xFF, 0x00), -std::ldexp(0x200001, -149));
  EXPECT_EQ(KdfpToDouble(0x2A, 0x1B, 0x2C, 0x87), std::ldexp(0x2A1B2C, 0x87 - 149));
}

// The four bytes are little-endian IEEE single. After widening they format like the doubles above,
// so 3.1415927 and the NaN spellings match the FormatNumber tests.
TEST(DecodeValueText, IeeeSingle) {
  const BytesCase cases[] = {
      {{0x00, 0x00, 0x80, 0x3F}, "1."},        {{0x00, 0x00, 0x80, 0xBF}, "-1."},
      {{0xDB, 0x0F, 0x49, 0x40}, "3.1415927"}, {{0x00, 0x24, 0x74, 0x49}, "1000000."},
      {{0x41, 0x42, 0x43, 0x44}, "781.03522"}, {{0x01, 0x00, 0x00, 0x00}, "1.4012985e-045"},
      {{0x00, 0x00, 0x00, 0x80}, "0."},        {{0x00, 0x00, 0x80, 0x7F}, "1.#INF"},
      {{0x00, 0x00, 0x80, 0xFF}, "-1.#INF"},   {{0x00, 0x00, 0xC0, 0x7F}, "1.#QNAN"},
      {{0x00, 0x00, 0xC0, 0xFF}, "-1.#IND"},   {{0xFF, 0xFF, 0xFF, 0xFF}, "-1.#QNAN"},
  };
  for (const auto& c : cases) {
    const auto frame = ReplyBuffer({c.b[0], c.b[1], c.b[2], c.b[3]});
    EXPECT_EQ(DecodeValueText(frame.data(), 12, DATA_FLOAT), c.text) << FormatFrameHex(c.b, 4);
  }
}

// A marker byte fills the buffer beyond the frame, so a read past the data field shows up
// in the text.
constexpr uint8_t kMarker = 'Z';

// The text ends at the first zero byte, or else takes every data byte up to the checksum. Bytes
// above 0x7F pass through unchanged.
TEST(DecodeValueText, String) {
  const struct {
    std::initializer_list<uint8_t> data;
    const char* text;
  } cases[] = {
      {{'A', 'B', 'C', 0x00, 'D', 'E', 'F'}, "ABC"},
      {{'A', 'B', 'C', 'D', 'E', 'F'}, "ABCDEF"},  // taken whole, checksum left out
      {{0x00, 'A', 'B'}, ""},
      {{}, ""},
      {{0x01, 0x09, 0x7F, 0x80, 0x98, 0xC0, 0xFF}, "\x01\x09\x7F\x80\x98\xC0\xFF"},
  };
  for (const auto& c : cases) {
    const auto frame = ReplyBuffer(c.data, kMarker);
    EXPECT_EQ(DecodeValueText(frame.data(), LengthOf(c.data), DATA_ASCII), c.text)
        << FormatFrameHex(frame.data(), LengthOf(c.data));
  }
}

TEST(DecodeValueText, LongStringIsNotCut) {
  std::vector<uint8_t> frame(FRAME_BUFFER_SIZE, kMarker);
  // The only zero byte lies past the frame's length. The string must therefore end at the checksum
  // position set by the length, not at a terminator.
  frame[1023] = 0;
  // Data field 7..1021, checksum at 1022.
  EXPECT_EQ(DecodeValueText(frame.data(), 1023, DATA_ASCII), std::string(1015, 'Z'));
}

TEST(DecodeValueText, NoDataField) {
  const auto frame = ReplyBuffer({}, kMarker);
  // Any length of 8 or less leaves no data field. Negative values down to INT_MIN must not be
  // taken as large lengths.
  for (const int len : {8, 7, 4, 0, -1, INT_MIN}) {
    EXPECT_EQ(DecodeValueText(frame.data(), len, DATA_ASCII), "") << len;
  }
}

TEST(DecodeValueText, NumberWithShortDataFieldReadsTooLittleData) {
  // There are only three data bytes, and both number types need four. Length 11 is exactly 7 + 3 +
  // 1.
  const auto frame = ReplyBuffer({0x00, 0x00, 0x80}, kMarker);
  for (const int type : {DATA_FLOAT, DATA_KDFP}) {
    for (const int len : {11, 10, 9, 8, 4, 0, -5, INT_MIN}) {
      EXPECT_EQ(DecodeValueText(frame.data(), len, type), W("Мало данных"))
          << "type " << type << ", length " << len;
    }
  }
}

TEST(DecodeValueText, NumberDoesNotReadTheChecksum) {
  // Data 00 00 80 3F / 20 00 00 80, then the checksum and marker bytes.
  auto frame = ReplyBuffer({0x00, 0x00, 0x80, 0x3F}, kMarker);
  EXPECT_EQ(DecodeValueText(frame.data(), 12, DATA_FLOAT), "1.");
  // The fifth data byte 0x55 must be ignored: KDFP reads only bytes 7 to 10.
  frame = ReplyBuffer({0x20, 0x00, 0x00, 0x80, 0x55}, kMarker);
  EXPECT_EQ(DecodeValueText(frame.data(), 13, DATA_KDFP), "1.");
}

TEST(DecodeValueText, LengthBeyondTheBufferStopsAtItsEnd) {
  std::vector<uint8_t> frame(FRAME_BUFFER_SIZE, kMarker);
  // The header's length bytes are 0xFF, so they cannot be what bounds the read. Only the buffer's
  // own size does.
  const uint8_t header[] = {0x00, 0x01, 0xFF, 0xFF, 0x10, 0x00, 0x00};
  std::memcpy(frame.data(), header, sizeof header);
  // Positions 7..1023 are all data; no zero byte ends the string.
  const std::string whole(FRAME_BUFFER_SIZE - 7, 'Z');
  for (const int len : {1025, 1026, 2000, 65539, INT_MAX}) {
    // Every length past the buffer is cut to its end, so no checksum falls inside and positions 7
    // to 1023 are all text.
    EXPECT_EQ(DecodeValueText(frame.data(), len, DATA_ASCII), whole) << len;
  }
  // At 1024 the last byte is the checksum.
  EXPECT_EQ(DecodeValueText(frame.data(), 1024, DATA_ASCII), whole.substr(1));

  const uint8_t one[] = {0x00, 0x00, 0x80, 0x3F};
  std::memcpy(frame.data() + 7, one, sizeof one);
  // A number still reads only the four bytes at offset 7, however large the length.
  EXPECT_EQ(DecodeValueText(frame.data(), 65539, DATA_FLOAT), "1.");
  EXPECT_EQ(DecodeValueText(frame.data(), INT_MAX, DATA_FLOAT), "1.");
}

TEST(DecodeValueText, UnknownDataTypeGivesEmptyText) {
  const auto frame = ReplyBuffer({0x20, 0x00, 0x00, 0x80});
  // Types 3 and −1 match none of DATA_ASCII, DATA_FLOAT or DATA_KDFP.
  EXPECT_EQ(DecodeValueText(frame.data(), 12, 3), "");
  EXPECT_EQ(DecodeValueText(frame.data(), 12, -1), "");
}

// Each byte is written as two uppercase hex digits, joined by ", " unless another separator is
// given. Counts of zero or below give empty text, and an empty separator runs the digits together.
TEST(FormatFrameHex, BytesSeparatedByCommaAndBlankOrTheSeparatorGiven) {
  const uint8_t request[] = {0x00, 0x05, 0x04, 0x00, 0x10, 0x00, 0x00, 0x19};
  const uint8_t mixed[] = {0x0A, 0xFF, 0xab, 0x7F};
  const uint8_t zero[] = {0x00};
  const struct {
    const uint8_t* bytes;
    int count;
    const char* separator;  // nullptr: the default
    const char* text;
  } cases[] = {
      {request, 8, nullptr, "00, 05, 04, 00, 10, 00, 00, 19"},
      {mixed, 1, nullptr, "0A"},
      {zero, 1, nullptr, "00"},
      {mixed, 4, nullptr, "0A, FF, AB, 7F"},
      {mixed, 2, nullptr, "0A, FF"},
      {mixed, 0, nullptr, ""},
      {mixed, -1, nullptr, ""},
      {mixed, INT_MIN, nullptr, ""},
      {request, 8, " ", "00 05 04 00 10 00 00 19"},
      {mixed, 4, "", "0AFFAB7F"},
      {mixed, 1, " ", "0A"},
      {mixed, -1, " ", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.separator ? FormatFrameHex(c.bytes, c.count, c.separator)
                          : FormatFrameHex(c.bytes, c.count),
              c.text)
        << "count " << c.count;
  }
}

// Other results are written in uppercase hex with no leading zeros. Negative values appear as
// their 32-bit two's complement, so −1 gives FFFFFFFF and INT_MIN gives 80000000.
TEST(FormatExchangeError, TextPerResult) {
  const struct {
    int result;
    const char* text;
  } cases[] = {
      {5, "Ошибка 5h"},
      {31, "Ошибка 1Fh"},
      {171, "Ошибка ABh"},
      {1, "Ошибка 1h"},
      {255, "Ошибка FFh"},
      {EXCH_NO_REPLY, "Нет связи"},
      {EXCH_BAD_FRAME, "Ошибка пакета"},
      {EXCH_PORT_ERROR, "Ошибка COM порта"},
      // Outside the defined results, still a defined text.
      {0, "Ошибка 0h"},
      {259, "Ошибка 103h"},
      {-1, "Ошибка FFFFFFFFh"},
      {INT_MIN, "Ошибка 80000000h"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatExchangeError(c.result), W(c.text)) << c.result;
  }
}

// Non-hex characters are skipped, so "0x1F" reads 0, then 1 and F, giving 31. "-5" gives 5, and
// the two non-ASCII bytes before "A" leave 10. Reading stops once the value is 256 or more: "1234"
// reaches 0x123 = 291 and ignores the 4.
TEST(ParseHexByte, ReadsDigitsUntilTheValueReaches256) {
  const struct {
    const char* text;
    int value;
  } cases[] = {
      {"1F", 31},
      {"ff", 255},
      {"0x1F", 31},
      {" 7 ", 7},
      {"000000FF", 255},
      {"100", 256},
      {"1000", 256},
      {"123", 291},
      {"1234", 291},
      {"FFF", 4095},
      {"FFFF", 4095},
      {"zz", 0},
      {"", 0},
      {"-5", 5},
      {"1 0 0", 256},
      {"fF", 255},
      {"G1", 1},
      {"0100", 256},
      {"\xD0\xAF"
       "A",
       10},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseHexByte(c.text), c.value) << '"' << c.text << '"';
  }
}

}  // namespace
