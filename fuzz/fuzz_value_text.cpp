// Fuzz target: the number and hex texts of value_text.h against independent rules.
//
// The first four input bytes are read as a KDFP number and as an IEEE single, the first eight
// (when there are eight) as an IEEE double; FormatNumber's text of each must read back as the
// value rounded to 8 significant digits (fuzz_check.h). The whole input is also a hex entry
// text for ParseHexByte and a frame for FormatFrameHex.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "value_text.h"

namespace {

// ParseHexByte's rule said another way: keep the hex digits, drop leading zeros; up to two
// digits are the value, otherwise the first three are (that is where the value first reaches
// 256, and reading stops).
int HexEntryModel(std::string_view text) {
  std::string digits;
  for (const char c : text) {
    if (c != '\0' && std::strchr("0123456789abcdefABCDEF", c) != nullptr) digits += c;
  }
  digits.erase(0, digits.find_first_not_of('0'));
  if (digits.empty()) return 0;
  if (digits.size() > 3) digits.resize(3);
  return static_cast<int>(std::strtol(digits.c_str(), nullptr, 16));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const int parsed = ParseHexByte(text);
  FUZZ_CHECK(parsed >= 0 && parsed <= 4095);
  FUZZ_CHECK_EQ(parsed, HexEntryModel(text));

  const int count = static_cast<int>(size);
  const std::string hex = FormatFrameHex(data, count);
  FUZZ_CHECK_EQ(hex.size(), size == 0 ? 0 : 4 * size - 2);
  FUZZ_CHECK_EQ(hex, fuzz::HexModel(data, size));
  FUZZ_CHECK_EQ(FormatFrameHex(data, -count), "");

  if (size >= 4) {
    const double kdfp = KdfpToDouble(data[0], data[1], data[2], data[3]);
    const double kdfpModel = fuzz::KdfpModel(data[0], data[1], data[2], data[3]);
    FUZZ_CHECK_EQ(std::bit_cast<uint64_t>(kdfp), std::bit_cast<uint64_t>(kdfpModel));
    fuzz::CheckNumberText(kdfp, FormatNumber(kdfp));
    const double single = fuzz::FloatModel(data);
    fuzz::CheckNumberText(single, FormatNumber(single));
  }
  if (size >= 8) {
    double x;
    std::memcpy(&x, data, sizeof x);
    fuzz::CheckNumberText(x, FormatNumber(x));
  }
  return 0;
}
