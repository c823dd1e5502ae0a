#include "settings_file.h"

#include "data_types.h"
#include "platform.h"

namespace {

// Two nibble letters of v, least significant first. C++ division truncates toward zero and
// its remainder has the sign of v, so a negative value gives letters below 'A'.
void PutTwoLetters(std::string& out, int v) {
  out += static_cast<char>('A' + v % 16);
  out += static_cast<char>('A' + (v / 16) % 16);
}

int Letter(char c) {
  return static_cast<signed char>(c) - 'A';
}

int TwoLetters(std::string_view b, size_t at) {
  return Letter(b[at + 1]) * 16 + Letter(b[at]);
}

int FourLetters(std::string_view b, size_t at) {
  return Letter(b[at + 3]) * 4096 + Letter(b[at + 2]) * 256 + Letter(b[at + 1]) * 16 +
         Letter(b[at]);
}

bool InRange(int v, int lo, int hi) {
  return v >= lo && v <= hi;
}

}  // namespace

std::string EncodeSettings(const PollSettings& s) {
  std::string out(SETTINGS_HEADER, SETTINGS_HEADER_SIZE);
  PutTwoLetters(out, s.nPort);
  PutTwoLetters(out, s.nNetNumber);
  PutTwoLetters(out, s.nZ);
  PutTwoLetters(out, s.nR);
  PutTwoLetters(out, s.nDataType);
  PutTwoLetters(out, s.nPeriod % 256);
  PutTwoLetters(out, (s.nPeriod / 256) % 256);
  out += s.bPeriodic ? '1' : '0';
  out += s.bLogToFile ? '1' : '0';
  out += s.bNoDisplay ? '1' : '0';
  out += '0';
  return out;
}

int DecodeSettings(std::string_view bytes, PollSettings& out) {
  if (bytes.size() < SETTINGS_HEADER_SIZE ||
      bytes.substr(0, SETTINGS_HEADER_SIZE) != std::string_view(SETTINGS_HEADER))
    return SETTINGS_ABSENT;
  if (bytes.size() < 28) return SETTINGS_INVALID;

  PollSettings s;
  s.nPort = TwoLetters(bytes, 14);
  s.nNetNumber = TwoLetters(bytes, 16);
  s.nZ = TwoLetters(bytes, 18);
  s.nR = TwoLetters(bytes, 20);
  s.nDataType = TwoLetters(bytes, 22);
  s.nPeriod = FourLetters(bytes, 24);
  auto flag = [&](size_t at) { return at < bytes.size() && bytes[at] == '1' ? 1 : 0; };
  s.bPeriodic = flag(28);
  s.bLogToFile = flag(29);
  s.bNoDisplay = flag(30);

  bool valid = InRange(s.nPort, 1, 9) && InRange(s.nNetNumber, 0, 255) && InRange(s.nZ, 0, 255) &&
               InRange(s.nR, 0, 255) && InRange(s.nDataType, 0, DATA_TYPE_COUNT - 1) &&
               InRange(s.nPeriod, 0, 65535);
  if (!valid) return SETTINGS_INVALID;
  out = s;
  return SETTINGS_LOADED;
}

int ReadSettingsFile(const char* name, PollSettings& out) {
  // A file that cannot be opened, locked or read counts as absent.
  std::string bytes;
  if (!ReadLockedFile(name, SETTINGS_FILE_SIZE, bytes)) return SETTINGS_ABSENT;
  return DecodeSettings(bytes, out);
}

bool WriteSettingsFile(const char* name, const PollSettings& s, std::string& cause) {
  return ReplaceLockedFile(name, EncodeSettings(s), cause);
}
