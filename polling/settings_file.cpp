/*
 * Encodes and decodes the 32-byte settings record, and reads and writes it through the locked-file
 * helpers. EncodeSettings and DecodeSettings are inverses for in-range values, and the letter
 * helpers do the nibble packing. DecodeSettings checks the header, then the length, then each
 * range. Only when all of them pass does it copy into the caller's settings. SettingsProblem
 * rebuilds the reason from the same checks for messages.
 */
#include "settings_file.h"

#include "cp1251.h"
#include "data_types.h"
#include "platform.h"

namespace {

// Two nibble letters of v, least significant first. C++ division truncates toward zero and
// its remainder has the sign of v, so a negative value gives letters below 'A'.
void PutTwoLetters(std::string& out, int v) {
  out += static_cast<char>('A' + v % 16);
  out += static_cast<char>('A' + (v / 16) % 16);
}

// Signed, so bytes above 0x7F give negative values, which the range check then rejects instead of
// wrapping.
int Letter(char c) {
  return static_cast<signed char>(c) - 'A';
}

// Low nibble first: port 12 is written "MA", and 12 + 0*16 reads back as 12.
int TwoLetters(std::string_view b, size_t at) {
  return Letter(b[at + 1]) * 16 + Letter(b[at]);
}

// Period 1000 (0x3E8) is written "IODA" and reads back as 8 + 14*16 + 3*256.
int FourLetters(std::string_view b, size_t at) {
  return Letter(b[at + 3]) * 4096 + Letter(b[at + 2]) * 256 + Letter(b[at + 1]) * 16 +
         Letter(b[at]);
}

bool InRange(int v, int lo, int hi) {
  return v >= lo && v <= hi;
}

// The start of a file that is no settings file, as text: control characters as '?'.
std::string Shown(std::string_view bytes) {
  std::string shown(bytes.substr(0, SETTINGS_HEADER_SIZE));
  for (char& c : shown) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || u == 0x98) c = '?';  // 0x98 has no character in 1251
  }
  return shown;
}

// Why bytes are no settings record, in Windows-1251; empty for a record that loads.
std::string SettingsProblem(std::string_view bytes, const PollSettings& s) {
  if (bytes.empty()) return Cp1251FromUtf8("файл пуст");
  if (bytes.size() < SETTINGS_HEADER_SIZE ||
      bytes.substr(0, SETTINGS_HEADER_SIZE) != std::string_view(SETTINGS_HEADER)) {
    return Cp1251FromUtf8("начинается с «") + Shown(bytes) + Cp1251FromUtf8("», а не с «") +
           SETTINGS_HEADER + Cp1251FromUtf8("»");
  }
  // 28 bytes are the header plus the fourteen number letters; the flags after them may be missing.
  if (bytes.size() < 28) {
    return Cp1251FromUtf8("обрезан: " + std::to_string(bytes.size()) + " байт, нужно не меньше 28");
  }
  struct Field {
    const char* name;
    int value;
    int lo;
    int hi;
  };
  const Field fields[] = {
      {"порт", s.nPort, 1, 9},
      {"сетевой номер", s.nNetNumber, 0, 255},
      {"Z", s.nZ, 0, 255},
      {"R", s.nR, 0, 255},
      {"тип данных", s.nDataType, 0, DATA_TYPE_COUNT - 1},
      {"период", s.nPeriod, 0, 65535},
  };
  std::string problem;
  for (const Field& f : fields) {
    if (InRange(f.value, f.lo, f.hi)) continue;
    // Every field out of range is listed, joined by commas, so one message names them all.
    if (!problem.empty()) problem += ", ";
    problem += std::string(f.name) + " " + std::to_string(f.value) + " вне " +
               std::to_string(f.lo) + ".." + std::to_string(f.hi);
  }
  return Cp1251FromUtf8(problem);
}

}  // namespace

std::string EncodeSettings(const PollSettings& s) {
  std::string out(SETTINGS_HEADER, SETTINGS_HEADER_SIZE);
  PutTwoLetters(out, s.nPort);
  PutTwoLetters(out, s.nNetNumber);
  PutTwoLetters(out, s.nZ);
  PutTwoLetters(out, s.nR);
  PutTwoLetters(out, s.nDataType);
  // The period is split into its low and high byte so that it fits two letter pairs.
  PutTwoLetters(out, s.nPeriod % 256);
  PutTwoLetters(out, (s.nPeriod / 256) % 256);
  out += s.bPeriodic ? '1' : '0';
  out += s.bLogToFile ? '1' : '0';
  out += s.bNoDisplay ? '1' : '0';
  out += '0';
  return out;
}

int DecodeSettings(std::string_view bytes, PollSettings& out, std::string* problem) {
  if (bytes.size() < SETTINGS_HEADER_SIZE ||
      bytes.substr(0, SETTINGS_HEADER_SIZE) != std::string_view(SETTINGS_HEADER)) {
    // Default settings are enough here, because SettingsProblem returns at its header or length
    // check before reading any field.
    if (problem != nullptr) *problem = SettingsProblem(bytes, {});
    return SETTINGS_ABSENT;
  }
  if (bytes.size() < 28) {
    if (problem != nullptr) *problem = SettingsProblem(bytes, {});
    return SETTINGS_INVALID;
  }

  PollSettings s;
  s.nPort = TwoLetters(bytes, 14);
  s.nNetNumber = TwoLetters(bytes, 16);
  s.nZ = TwoLetters(bytes, 18);
  s.nR = TwoLetters(bytes, 20);
  s.nDataType = TwoLetters(bytes, 22);
  s.nPeriod = FourLetters(bytes, 24);
  // Flags past the end read as 0, so a 28-byte file loads with all three clear.
  auto flag = [&](size_t at) { return at < bytes.size() && bytes[at] == '1' ? 1 : 0; };
  s.bPeriodic = flag(28);
  s.bLogToFile = flag(29);
  s.bNoDisplay = flag(30);

  // These ranges repeat the table in SettingsProblem; if the two differed, a rejected record could
  // come with an empty problem.
  bool valid = InRange(s.nPort, 1, 9) && InRange(s.nNetNumber, 0, 255) && InRange(s.nZ, 0, 255) &&
               InRange(s.nR, 0, 255) && InRange(s.nDataType, 0, DATA_TYPE_COUNT - 1) &&
               InRange(s.nPeriod, 0, 65535);
  if (!valid) {
    if (problem != nullptr) *problem = SettingsProblem(bytes, s);
    return SETTINGS_INVALID;
  }
  if (problem != nullptr) problem->clear();
  // This is the only place `out` is written, so every failing path leaves it untouched.
  out = s;
  return SETTINGS_LOADED;
}

int ReadSettingsFile(const char* name, PollSettings& out) {
  std::string problem;
  return ReadSettingsFile(name, out, problem);
}

int ReadSettingsFile(const char* name, PollSettings& out, std::string& problem) {
  // A file that cannot be opened, locked or read counts as absent.
  std::string bytes;
  FileReadFailure failure;
  if (!ReadLockedFile(name, SETTINGS_FILE_SIZE, bytes, &failure)) {
    // A missing file gives no problem text; other read failures carry the cause.
    problem = failure.bMissing ? std::string() : Cp1251FromUtf8("не читается: ") + failure.strCause;
    return SETTINGS_ABSENT;
  }
  return DecodeSettings(bytes, out, &problem);
}

bool WriteSettingsFile(const char* name, const PollSettings& s, std::string& cause) {
  return ReplaceLockedFile(name, EncodeSettings(s), cause);
}
