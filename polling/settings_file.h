// The settings file: the nine poll settings as 32 single-byte characters in "tolvekmy.cfg"
// in the working directory.
//
// Layout: "tolvekcfg 1001", then port, network number, Z, R and data type as two nibble
// letters each, the period as four, then the periodic, log and no-display flags as '1' or
// '0' and a reserved '0'. A nibble letter is 'A' + nibble, least significant nibble first;
// reading takes each character as a signed 8-bit number, so every byte gives a defined value
// and only the decoded value's range decides.
#pragma once

#include <string>
#include <string_view>

enum : int { SETTINGS_LOADED = 0, SETTINGS_ABSENT = 1, SETTINGS_INVALID = 2 };

inline constexpr char SETTINGS_FILE_NAME[] = "tolvekmy.cfg";
inline constexpr char SETTINGS_HEADER[] = "tolvekcfg 1001";
inline constexpr size_t SETTINGS_HEADER_SIZE = sizeof(SETTINGS_HEADER) - 1;  // 14
inline constexpr size_t SETTINGS_FILE_SIZE = 32;

struct PollSettings {
  int nPort = 1;
  int nNetNumber = 0;
  int nZ = 0;
  int nR = 0;
  int nDataType = 0;
  int nPeriod = 1000;
  int bPeriodic = 0;
  int bLogToFile = 0;
  int bNoDisplay = 0;
};

// The no-display mark counts only together with periodic polling and logging (the window
// offers its box only then).
inline bool NoDisplayInEffect(const PollSettings& s) {
  return s.bPeriodic != 0 && s.bLogToFile != 0 && s.bNoDisplay != 0;
}

// The 32 bytes of the file. Numbers keep their low 8 bits (the period its low 16), with the
// sign of the value: -1 is written "@A".
std::string EncodeSettings(const PollSettings& s);

// Reads the bytes of a file. SETTINGS_LOADED stores all nine values into `out`; any other
// result leaves `out` as it was. Shorter than the header or a header that differs:
// SETTINGS_ABSENT. Header whole but the numbers cut short, or a number out of range:
// SETTINGS_INVALID. Missing flags count as not set; bytes after the 32nd are ignored.
// `problem`, when given, says what is wrong for any result but SETTINGS_LOADED, naming each
// field and value that made it so (Windows-1251): "порт 12 вне 1..9".
int DecodeSettings(std::string_view bytes, PollSettings& out, std::string* problem = nullptr);

// Opens `name` for reading with an exclusive lock taken without waiting and decodes it. A
// file that cannot be opened, locked or read is SETTINGS_ABSENT.
int ReadSettingsFile(const char* name, PollSettings& out);
// The same, with what is wrong in `problem` (Windows-1251) when the file is there but not
// loaded: the cause when it cannot be read, else DecodeSettings's problem. Empty when the
// file loaded or there is no such file.
int ReadSettingsFile(const char* name, PollSettings& out, std::string& problem);

// Writes the 32 bytes: opens or creates `name` without truncating it, takes an exclusive lock
// without waiting, then truncates, writes, flushes to the disk and closes. So a file that
// another process holds is left as it was. On failure returns false with the cause in
// `cause`.
bool WriteSettingsFile(const char* name, const PollSettings& s, std::string& cause);
