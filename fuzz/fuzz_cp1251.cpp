// Fuzz target: the code-page conversions of cp1251.h against glibc's iconv.
//
// The input is read both as Windows-1251 bytes and as UTF-8 text.
//  - Utf8FromCp1251 must give what iconv gives, except that the one byte the code page leaves
//    unassigned (0x98, which iconv refuses) reads as U+FFFD.
//  - Cp1251FromUtf8 must give what iconv gives, with one '?' for each character iconv finds no
//    byte for and for each byte that starts no well-formed UTF-8 character.
//  - Windows-1251 to UTF-8 and back gives the bytes again, with '?' for 0x98.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cp1251.h"
#include "fuzz_check.h"

namespace {

class Converter {
 public:
  Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {
    FUZZ_CHECK(m_cd != reinterpret_cast<iconv_t>(-1));
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter() { iconv_close(m_cd); }

  struct Result {
    std::string out;
    size_t consumed;
    bool complete;  // everything converted
  };

  // Converts from the start of `in` until the end, an error, or `outLimit` output bytes.
  // iconv takes its input through a pointer to non-const but does not write to it.
  Result Convert(std::string_view in, size_t outLimit) {
    iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    std::string dst(outLimit, '\0');
    char* inp = const_cast<char*>(in.data());
    char* outp = dst.data();
    size_t inLeft = in.size();
    size_t outLeft = dst.size();
    const size_t r = iconv(m_cd, &inp, &inLeft, &outp, &outLeft);
    dst.resize(dst.size() - outLeft);
    return {dst, in.size() - inLeft, r != static_cast<size_t>(-1)};
  }

 private:
  iconv_t m_cd;
};

Converter& ToUtf8() {
  static Converter c("UTF-8", "CP1251");
  return c;
}
Converter& ToCp1251() {
  static Converter c("CP1251", "UTF-8");
  return c;
}
Converter& ToUtf32() {
  static Converter c("UTF-32LE", "UTF-8");
  return c;
}

std::string IconvFromCp1251(std::string_view bytes) {
  std::string out;
  size_t start = 0;
  while (start <= bytes.size()) {
    const size_t stop = std::min(bytes.find('\x98', start), bytes.size());
    const std::string_view part = bytes.substr(start, stop - start);
    Converter::Result r = ToUtf8().Convert(part, part.size() * 3);
    FUZZ_CHECK(r.complete);
    out += r.out;
    if (stop < bytes.size()) out += "\xEF\xBF\xBD";
    start = stop + 1;
  }
  return out;
}

// The length of the well-formed UTF-8 character at the start of `text`, 0 when there is none:
// iconv to UTF-32 with room for exactly one character.
size_t CharLength(std::string_view text) {
  const Converter::Result r = ToUtf32().Convert(text.substr(0, 4), 4);
  return r.out.size() == 4 ? r.consumed : 0;
}

// One character at a time: glibc's iconv passes over the Unicode tag characters
// (U+E0000..U+E007F) without a trace when converting to CP1251, where the rule under test
// gives them a '?' like any other character without a byte.
std::string IconvToCp1251(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t length = CharLength(text.substr(pos));
    if (length == 0) {  // a byte of no well-formed character
      out += '?';
      ++pos;
      continue;
    }
    const std::string_view ch = text.substr(pos, length);
    const Converter::Result u = ToUtf32().Convert(ch, 4);
    const uint32_t cp = static_cast<uint8_t>(u.out[0]) | static_cast<uint8_t>(u.out[1]) << 8 |
                        static_cast<uint8_t>(u.out[2]) << 16 |
                        static_cast<uint32_t>(static_cast<uint8_t>(u.out[3])) << 24;
    const Converter::Result r = ToCp1251().Convert(ch, 4);
    const bool tag = cp >= 0xE0000 && cp <= 0xE007F;
    out += r.complete && r.out.size() == 1 && !tag ? r.out : std::string("?");
    pos += length;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string utf8 = Utf8FromCp1251(input);
  FUZZ_CHECK_EQ(utf8, IconvFromCp1251(input));

  const std::string cp1251 = Cp1251FromUtf8(input);
  FUZZ_CHECK_EQ(cp1251, IconvToCp1251(input));

  std::string back(input);
  std::replace(back.begin(), back.end(), '\x98', '?');
  FUZZ_CHECK_EQ(Cp1251FromUtf8(utf8), back);
  return 0;
}
