// Fuzz target: the settings file's bytes (settings_file.h).
//
// 1. The input as a file: DecodeSettings against a model of the layout (header, nibble
//    letters read as signed 8-bit numbers less 'A', flags '1'), the ranges and the rule that
//    only a loaded file changes the settings.
// 2. The input as nine 32-bit settings values (missing bytes are zero): EncodeSettings then
//    DecodeSettings gives back each number modulo 256 (the period modulo 65536) with the
//    sign of the value, and each flag as 0 or 1. When byte 0 is even the values are first
//    brought into their ranges, and must come back exactly.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "settings_file.h"

namespace {

bool operator==(const PollSettings& a, const PollSettings& b) {
  return a.nPort == b.nPort && a.nNetNumber == b.nNetNumber && a.nZ == b.nZ && a.nR == b.nR &&
         a.nDataType == b.nDataType && a.nPeriod == b.nPeriod && a.bPeriodic == b.bPeriodic &&
         a.bLogToFile == b.bLogToFile && a.bNoDisplay == b.bNoDisplay;
}

// Settings no decoder would produce, to see that a failed decode leaves them alone.
PollSettings Sentinel() {
  PollSettings s;
  s.nPort = s.nNetNumber = s.nZ = s.nR = s.nDataType = s.nPeriod = -12345;
  s.bPeriodic = s.bLogToFile = s.bNoDisplay = 7;
  return s;
}

bool InRange(const PollSettings& s) {
  auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
  return in(s.nPort, 1, 9) && in(s.nNetNumber, 0, 255) && in(s.nZ, 0, 255) && in(s.nR, 0, 255) &&
         in(s.nDataType, 0, 2) && in(s.nPeriod, 0, 65535) && in(s.bPeriodic, 0, 1) &&
         in(s.bLogToFile, 0, 1) && in(s.bNoDisplay, 0, 1);
}

// `count` nibble letters from `at`, least significant first.
int Letters(std::string_view bytes, size_t at, int count) {
  int value = 0;
  for (int i = count - 1; i >= 0; --i) {
    value = value * 16 + (static_cast<int8_t>(bytes[at + static_cast<size_t>(i)]) - 'A');
  }
  return value;
}

void CheckDecodeBytes(std::string_view bytes) {
  PollSettings out = Sentinel();
  const int result = DecodeSettings(bytes, out);
  FUZZ_CHECK(result == SETTINGS_LOADED || result == SETTINGS_ABSENT || result == SETTINGS_INVALID);

  const std::string_view header = "tolvekcfg 1001";
  int expected = SETTINGS_INVALID;
  PollSettings model;
  if (bytes.substr(0, header.size()) != header) {
    expected = SETTINGS_ABSENT;
  } else if (bytes.size() >= 28) {
    model.nPort = Letters(bytes, 14, 2);
    model.nNetNumber = Letters(bytes, 16, 2);
    model.nZ = Letters(bytes, 18, 2);
    model.nR = Letters(bytes, 20, 2);
    model.nDataType = Letters(bytes, 22, 2);
    model.nPeriod = Letters(bytes, 24, 4);
    model.bPeriodic = bytes.size() > 28 && bytes[28] == '1';
    model.bLogToFile = bytes.size() > 29 && bytes[29] == '1';
    model.bNoDisplay = bytes.size() > 30 && bytes[30] == '1';
    if (InRange(model)) expected = SETTINGS_LOADED;
  }
  FUZZ_CHECK_EQ(result, expected);
  // Asked what is wrong, the decoder gives the same result, and a reason exactly when the
  // record does not load.
  std::string problem = "?";
  PollSettings again = Sentinel();
  FUZZ_CHECK_EQ(DecodeSettings(bytes, again, &problem), result);
  FUZZ_CHECK(problem.empty() == (result == SETTINGS_LOADED));
  if (result == SETTINGS_LOADED) {
    FUZZ_CHECK(InRange(out));
    FUZZ_CHECK(out == model);
  } else {
    FUZZ_CHECK(out == Sentinel());
  }
}

void CheckRoundTrip(const uint8_t* data, size_t size) {
  int32_t v[9] = {};
  std::memcpy(v, data, std::min(size, sizeof v));
  const bool fold = size == 0 || (data[0] & 1) == 0;
  auto within = [&](int32_t x, uint32_t n) {
    return static_cast<int>(static_cast<uint32_t>(x) % n);
  };
  PollSettings s;
  s.nPort = fold ? 1 + within(v[0], 9) : v[0];
  s.nNetNumber = fold ? within(v[1], 256) : v[1];
  s.nZ = fold ? within(v[2], 256) : v[2];
  s.nR = fold ? within(v[3], 256) : v[3];
  s.nDataType = fold ? within(v[4], 3) : v[4];
  s.nPeriod = fold ? within(v[5], 65536) : v[5];
  s.bPeriodic = fold ? within(v[6], 2) : v[6];
  s.bLogToFile = fold ? within(v[7], 2) : v[7];
  s.bNoDisplay = fold ? within(v[8], 2) : v[8];

  const std::string bytes = EncodeSettings(s);
  FUZZ_CHECK_EQ(bytes.size(), SETTINGS_FILE_SIZE);
  FUZZ_CHECK_EQ(bytes.substr(0, 14), "tolvekcfg 1001");
  const std::string flags = {s.bPeriodic ? '1' : '0', s.bLogToFile ? '1' : '0',
                             s.bNoDisplay ? '1' : '0', '0'};
  FUZZ_CHECK_EQ(bytes.substr(28), flags);

  PollSettings expected;
  expected.nPort = s.nPort % 256;
  expected.nNetNumber = s.nNetNumber % 256;
  expected.nZ = s.nZ % 256;
  expected.nR = s.nR % 256;
  expected.nDataType = s.nDataType % 256;
  expected.nPeriod = s.nPeriod % 65536;
  expected.bPeriodic = s.bPeriodic != 0;
  expected.bLogToFile = s.bLogToFile != 0;
  expected.bNoDisplay = s.bNoDisplay != 0;

  PollSettings out = Sentinel();
  const int result = DecodeSettings(bytes, out);
  if (fold) FUZZ_CHECK(InRange(s) && expected == s);
  if (InRange(expected)) {
    FUZZ_CHECK_EQ(result, SETTINGS_LOADED);
    FUZZ_CHECK(out == expected);
  } else {
    FUZZ_CHECK_EQ(result, SETTINGS_INVALID);
    FUZZ_CHECK(out == Sentinel());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckDecodeBytes(std::string_view(reinterpret_cast<const char*>(data), size));
  CheckRoundTrip(data, size);
  return 0;
}
