#include "cp1251.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

TEST(Cp1251, ToolTextsAsRawBytes) {
  EXPECT_EQ(Cp1251FromUtf8("Нет связи"), "\xCD\xE5\xF2\x20\xF1\xE2\xFF\xE7\xE8");
  EXPECT_EQ(Cp1251FromUtf8("Ошибка COM порта"),
            "\xCE\xF8\xE8\xE1\xEA\xE0 COM \xEF\xEE\xF0\xF2\xE0");
  EXPECT_EQ(Utf8FromCp1251("\xCD\xE5\xF2\x20\xF1\xE2\xFF\xE7\xE8"), "Нет связи");
}

// One row per group of the code page's upper half.
TEST(Cp1251, CharacterOfEachByte) {
  const struct {
    unsigned char byte;
    const char* utf8;
  } cases[] = {
      {0x80, "Ђ"}, {0x82, "‚"}, {0x88, "€"},      {0x8F, "Џ"}, {0x96, "–"}, {0x97, "—"},
      {0x99, "™"}, {0x9F, "џ"}, {0xA0, "\u00A0"}, {0xA5, "Ґ"}, {0xA8, "Ё"}, {0xAD, "\u00AD"},
      {0xB2, "І"}, {0xB4, "ґ"}, {0xB8, "ё"},      {0xB9, "№"}, {0xBF, "ї"}, {0xC0, "А"},
      {0xDF, "Я"}, {0xE0, "а"}, {0xFF, "я"},
  };
  for (const auto& c : cases) {
    const std::string byte(1, static_cast<char>(c.byte));
    EXPECT_EQ(Utf8FromCp1251(byte), c.utf8) << std::hex << int{c.byte};
    EXPECT_EQ(Cp1251FromUtf8(c.utf8), byte) << std::hex << int{c.byte};
  }
}

TEST(Cp1251, EveryByteButTheUnassignedOneRoundTrips) {
  for (int b = 0; b < 256; ++b) {
    if (b == 0x98) continue;
    const std::string byte(1, static_cast<char>(b));
    EXPECT_EQ(Cp1251FromUtf8(Utf8FromCp1251(byte)), byte) << std::hex << b;
  }
  // All 256 bytes in one string, the zero byte included.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string expected = all;
  expected[0x98] = '?';
  EXPECT_EQ(Cp1251FromUtf8(Utf8FromCp1251(all)), expected);
}

TEST(Cp1251, UnassignedByteReadsAsReplacementCharacter) {
  EXPECT_EQ(Utf8FromCp1251("\x98"), "\uFFFD");
  EXPECT_EQ(Cp1251FromUtf8("\uFFFD"), "?");
}

TEST(Cp1251, UnmappableCharacterBecomesOneQuestionMark) {
  const struct {
    const char* utf8;
    const char* cp1251;
  } cases[] = {
      {"日本", "??"},  {"a\U0001F600b", "a?b"},  // four-byte sequence
      {"Ä", "?"},      {"Ω=1", "?=1"},
      {"\u20AD", "?"},  // next to the euro sign, which maps
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cp1251FromUtf8(c.utf8), c.cp1251) << c.utf8;
  }
}

TEST(Cp1251, EachByteOfMalformedUtf8BecomesAQuestionMark) {
  const struct {
    const char* utf8;
    const char* cp1251;
  } cases[] = {
      {"\x80", "?"},  // stray continuation byte
      {"\xD0", "?"},  // truncated at the end
      {"\xD0"
       "A",
       "?A"},                        // truncated before a character
      {"\xE2\x82", "??"},            // truncated three-byte sequence
      {"\xC0\xAF", "??"},            // overlong form
      {"\xE0\x80\xAF", "???"},       // overlong three-byte form
      {"\xED\xA0\x80", "???"},       // surrogate
      {"\xF4\x90\x80\x80", "????"},  // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", "?????"},
      {"\xFF"
       "Я",
       "?\xDF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cp1251FromUtf8(c.utf8), c.cp1251);
  }
}

// System texts follow the process's codeset: UTF-8 ones are converted, others pass as they
// are (the C locale's texts are ASCII; bytes outside it are left alone, not guessed at).
#ifndef _WIN32  // POSIX: the codeset of the locale; a Windows system text is converted where it is
                // made
TEST(Cp1251, SystemTextFollowsTheCodeset) {
  const std::string utf8 = "Отказано в доступе";
  const std::string cp1251 =
      "\xCE\xF2\xEA\xE0\xE7\xE0\xED\xEE \xE2 "
      "\xE4\xEE\xF1\xF2\xF3\xEF\xE5";
  ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
  EXPECT_EQ(Cp1251FromSystemText("Permission denied"), "Permission denied");
  EXPECT_EQ(Cp1251FromSystemText(utf8), utf8);

  const char* utf8_locale = std::setlocale(LC_CTYPE, "C.UTF-8");
  if (utf8_locale == nullptr) utf8_locale = std::setlocale(LC_CTYPE, "C.utf8");
  ASSERT_NE(utf8_locale, nullptr) << "no UTF-8 locale to test with";
  EXPECT_EQ(Cp1251FromSystemText(utf8), cp1251);
  EXPECT_EQ(Cp1251FromSystemText("Permission denied"), "Permission denied");
  std::setlocale(LC_CTYPE, "C");
}
#endif

}  // namespace
