// The settings file: its 32 bytes, what reading accepts, and the file itself.
#include "settings_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "cp1251.h"
#include "file_permissions.h"
#include "temp_dir.h"

namespace {

PollSettings Make(int port, int net, int z, int r, int type, int period, int periodic, int log,
                  int no_display) {
  return PollSettings{port, net, z, r, type, period, periodic, log, no_display};
}

void ExpectSame(const PollSettings& a, const PollSettings& b) {
  EXPECT_EQ(a.nPort, b.nPort);
  EXPECT_EQ(a.nNetNumber, b.nNetNumber);
  EXPECT_EQ(a.nZ, b.nZ);
  EXPECT_EQ(a.nR, b.nR);
  EXPECT_EQ(a.nDataType, b.nDataType);
  EXPECT_EQ(a.nPeriod, b.nPeriod);
  EXPECT_EQ(a.bPeriodic, b.bPeriodic);
  EXPECT_EQ(a.bLogToFile, b.bLogToFile);
  EXPECT_EQ(a.bNoDisplay, b.bNoDisplay);
}

// A marker that no decoded file produces: shows whether a failed read left `out` alone.
const PollSettings kUntouched = Make(77, 77, 77, 77, 77, 77, 77, 77, 77);

}  // namespace

TEST(SettingsEncode, WritesTheRecordByteForByte) {
  struct Case {
    PollSettings s;
    std::string bytes;
  };
  const Case cases[] = {
      {Make(1, 0, 0, 0, 0, 1000, 0, 0, 0), "tolvekcfg 1001BAAAAAAAAAIODA0000"},
      {Make(3, 12, 0x1A, 5, 1, 500, 1, 1, 0), "tolvekcfg 1001DAMAKBFABAEPBA1100"},
      {Make(9, 255, 0xFF, 0xFF, 2, 65535, 1, 1, 1), "tolvekcfg 1001JAPPPPPPCAPPPP1110"},
      {Make(1, 300, 0, 0, 0, 100000, 0, 0, 0), "tolvekcfg 1001BAMCAAAAAAAKGI0000"},
      {Make(1, -1, 0, 0, 0, 0, 0, 0, 0), "tolvekcfg 1001BA@AAAAAAAAAAA0000"},
      // A flag is '1' for any set value; the reserved byte is always '0'.
      {Make(1, 0, 0, 0, 0, 0, 7, 0, 1), "tolvekcfg 1001BAAAAAAAAAAAAA1010"},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeSettings(c.s), c.bytes);
}

TEST(SettingsDecode, AcceptsOrRejectsByTheDecodedValues) {
  const std::string h = "tolvekcfg 1001";
  struct Case {
    std::string bytes;
    int result;
    PollSettings expected;  // when loaded
  };
  const Case cases[] = {
      {h + "BAAAAAAAAAIODA0000", SETTINGS_LOADED, Make(1, 0, 0, 0, 0, 1000, 0, 0, 0)},
      {h + "DAMAKBFABAEPBA1100", SETTINGS_LOADED, Make(3, 12, 26, 5, 1, 500, 1, 1, 0)},
      {h + "JAPPPPPPCAPPPP1110", SETTINGS_LOADED, Make(9, 255, 255, 255, 2, 65535, 1, 1, 1)},
      // Out-of-range values written earlier come back cut to their low bits.
      {h + "BAMCAAAAAAAKGI0000", SETTINGS_LOADED, Make(1, 44, 0, 0, 0, 34464, 0, 0, 0)},
      {h + "BAQAAAAAAAAAAA0000", SETTINGS_LOADED, Make(1, 16, 0, 0, 0, 0, 0, 0, 0)},
      // Flags: only '1' sets; the reserved byte is not looked at.
      {h + "BAAAAAAAAAAAAAY21X", SETTINGS_LOADED, Make(1, 0, 0, 0, 0, 0, 0, 0, 1)},
      // Ends within the flags: missing ones are not set.
      {h + "BAAAAAAAAAAAAA", SETTINGS_LOADED, Make(1, 0, 0, 0, 0, 0, 0, 0, 0)},
      {h + "BAAAAAAAAAAAAA1", SETTINGS_LOADED, Make(1, 0, 0, 0, 0, 0, 1, 0, 0)},
      // Bytes after the 32nd are never read.
      {h + "BAAAAAAAAAIODA0110garbage", SETTINGS_LOADED, Make(1, 0, 0, 0, 0, 1000, 0, 1, 1)},
      // Each character counts as a signed 8-bit number: 0xC1 is -63, so "\xC1I" is
      // 8 * 16 - 128 = 0, a valid network number.
      {h + "BA\xC1I"
           "AAAAAAAAAA0000",
       SETTINGS_LOADED, Make(1, 0, 0, 0, 0, 0, 0, 0, 0)},
      {h + "BA@AAAAAAAAAAA0000", SETTINGS_INVALID, {}},  // network number -1
      {h + "AAAAAAAAAAAAAA0000", SETTINGS_INVALID, {}},  // port 0
      {h + "KAAAAAAAAAAAAA0000", SETTINGS_INVALID, {}},  // port 10
      {h + "BAAAAAAADAAAAA0000", SETTINGS_INVALID, {}},  // data type 3
      {h + "BAAAAAAAAA\xFF\xFF\xFF\xFF"
           "0000",
       SETTINGS_INVALID,
       {}},
      {h + "BAAAAAAAAAAAA", SETTINGS_INVALID, {}},  // 27 bytes: the period is cut
      {h, SETTINGS_INVALID, {}},
      {"tolvekcfg 1002BAAAAAAAAAIODA0000", SETTINGS_ABSENT, {}},
      {"Tolvekcfg 1001BAAAAAAAAAIODA0000", SETTINGS_ABSENT, {}},
      {"tolvekcfg 100", SETTINGS_ABSENT, {}},
      {"", SETTINGS_ABSENT, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    PollSettings out = kUntouched;
    ASSERT_EQ(DecodeSettings(c.bytes, out), c.result);
    ExpectSame(out, c.result == SETTINGS_LOADED ? c.expected : kUntouched);
  }
}

// What is wrong with a record that does not load: each field out of range with its value, the
// header as it stands, a record cut short. A record that loads has no problem.
TEST(SettingsDecode, SaysWhatIsWrongFieldByField) {
  const std::string h = "tolvekcfg 1001";
  struct Case {
    std::string bytes;
    int result;
    const char* problem;  // UTF-8
  };
  const Case cases[] = {
      {h + "BAAAAAAAAAIODA0000", SETTINGS_LOADED, ""},
      {h + "BAAAAAAAAAAAAA", SETTINGS_LOADED, ""},  // flags missing count as not set
      {h + "MAAAAAAAAAIODA1100", SETTINGS_INVALID, "порт 12 вне 1..9"},
      {h + "AAAAAAAAAAIODA1100", SETTINGS_INVALID, "порт 0 вне 1..9"},
      {h + "BA@AAAAAAAIODA0000", SETTINGS_INVALID, "сетевой номер -1 вне 0..255"},
      {h + "BAAA@AAAAAIODA0000", SETTINGS_INVALID, "Z -1 вне 0..255"},
      {h + "BAAAAA@AAAIODA0000", SETTINGS_INVALID, "R -1 вне 0..255"},
      {h + "BAAAAAAADAIODA0000", SETTINGS_INVALID, "тип данных 3 вне 0..2"},
      {h + "BAAAAAAAAA@AAA0000", SETTINGS_INVALID, "период -1 вне 0..65535"},
      {h + "KA@AAAAAAAIODA0000", SETTINGS_INVALID, "порт 10 вне 1..9, сетевой номер -1 вне 0..255"},
      {h + "BAAAAAAAAAAAA", SETTINGS_INVALID, "обрезан: 27 байт, нужно не меньше 28"},
      {h, SETTINGS_INVALID, "обрезан: 14 байт, нужно не меньше 28"},
      {"tolvekcfg 1002BAAAAAAAAAIODA0000", SETTINGS_ABSENT,
       "начинается с «tolvekcfg 1002», а не с «tolvekcfg 1001»"},
      {"tolv", SETTINGS_ABSENT, "начинается с «tolv», а не с «tolvekcfg 1001»"},
      {"\x01\x7F\nzz \xC7\xE0\x98", SETTINGS_ABSENT,
       "начинается с «???zz За?», а не с «tolvekcfg 1001»"},
      {"", SETTINGS_ABSENT, "файл пуст"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    PollSettings out = kUntouched;
    std::string problem = "?";
    EXPECT_EQ(DecodeSettings(c.bytes, out, &problem), c.result);
    EXPECT_EQ(problem, Cp1251FromUtf8(c.problem));
  }
}

TEST(SettingsDecode, EveryValidRecordReadsBackAsWritten) {
  for (int port = 1; port <= 9; ++port)
    for (int v : {0, 1, 15, 16, 128, 255})
      for (int period : {0, 50, 255, 256, 4096, 65535}) {
        const PollSettings s = Make(port, v, 255 - v, v, v % 3, period, v & 1, 1, 0);
        PollSettings out = kUntouched;
        ASSERT_EQ(DecodeSettings(EncodeSettings(s), out), SETTINGS_LOADED);
        ExpectSame(out, s);
      }
}

class SettingsFileTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir.File(SETTINGS_FILE_NAME); }

  TempDir dir;
  const PollSettings sample = Make(3, 12, 0x1A, 5, 1, 500, 1, 1, 0);
};

TEST_F(SettingsFileTest, WritesExactly32BytesAndReadsThemBack) {
  WriteFileBytes(Path(), std::string(100, 'x'));  // a longer old file is replaced whole
  std::string cause;
  ASSERT_TRUE(WriteSettingsFile(Path().c_str(), sample, cause)) << cause;
  EXPECT_EQ(ReadFileBytes(Path()), "tolvekcfg 1001DAMAKBFABAEPBA1100");

  PollSettings out = kUntouched;
  EXPECT_EQ(ReadSettingsFile(Path().c_str(), out), SETTINGS_LOADED);
  ExpectSame(out, sample);
}

TEST_F(SettingsFileTest, MissingFileIsAbsent) {
  PollSettings out = kUntouched;
  EXPECT_EQ(ReadSettingsFile(Path().c_str(), out), SETTINGS_ABSENT);
  ExpectSame(out, kUntouched);
}

TEST_F(SettingsFileTest, FileHeldByAnotherOpenerIsNeitherReadNorDestroyed) {
  const std::string old = "tolvekcfg 1001BAAAAAAAAAIODA0000";
  WriteFileBytes(Path(), old);
  const int holder = ::open(Path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

  PollSettings out = kUntouched;
  EXPECT_EQ(ReadSettingsFile(Path().c_str(), out), SETTINGS_ABSENT);
  std::string cause;
  EXPECT_FALSE(WriteSettingsFile(Path().c_str(), sample, cause));
  EXPECT_FALSE(cause.empty());
  EXPECT_EQ(ReadFileBytes(Path()), old);

  ::close(holder);
  EXPECT_TRUE(WriteSettingsFile(Path().c_str(), sample, cause)) << cause;
}

TEST_F(SettingsFileTest, DirectoryInItsPlace) {
  ASSERT_EQ(::mkdir(Path().c_str(), 0755), 0);
  PollSettings out = kUntouched;
  EXPECT_EQ(ReadSettingsFile(Path().c_str(), out), SETTINGS_ABSENT);
  std::string cause;
  EXPECT_FALSE(WriteSettingsFile(Path().c_str(), sample, cause));
  EXPECT_EQ(cause, "Is a directory");
}

// A named pipe has no other end: opening it must not wait for one, or the tool could neither
// start nor end.
TEST_F(SettingsFileTest, PipeInItsPlaceNeitherBlocksReadingNorSaving) {
  ASSERT_EQ(::mkfifo(Path().c_str(), 0644), 0);
  ::alarm(10);  // a blocked open would hang the run; the alarm ends it as a failure
  PollSettings out = kUntouched;
  EXPECT_EQ(ReadSettingsFile(Path().c_str(), out), SETTINGS_ABSENT);
  ExpectSame(out, kUntouched);
  std::string cause;
  EXPECT_FALSE(WriteSettingsFile(Path().c_str(), sample, cause));
  EXPECT_EQ(cause, std::strerror(ENXIO));
  ::alarm(0);
}

TEST_F(SettingsFileTest, ReadOnlyAndUnreadableFiles) {
  const std::string old = "tolvekcfg 1001BAAAAAAAAAIODA0000";
  WriteFileBytes(Path(), old);
  ASSERT_EQ(::chmod(Path().c_str(), 0444), 0);
  {
    ScopedFilePermissions as_user;
    std::string cause;
    EXPECT_FALSE(WriteSettingsFile(Path().c_str(), sample, cause));
    EXPECT_EQ(cause, "Permission denied");
    PollSettings out = kUntouched;
    EXPECT_EQ(ReadSettingsFile(Path().c_str(), out), SETTINGS_LOADED);  // reading is allowed
  }
  EXPECT_EQ(ReadFileBytes(Path()), old);

  ASSERT_EQ(::chmod(Path().c_str(), 0200), 0);
  ScopedFilePermissions as_user;
  PollSettings out = kUntouched;
  EXPECT_EQ(ReadSettingsFile(Path().c_str(), out), SETTINGS_ABSENT);
  ExpectSame(out, kUntouched);
}

// Reading tells why a file that is there is not used; a missing file is no problem.
TEST_F(SettingsFileTest, ReadingSaysWhyAFileThereIsNotUsed) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;  // puts it in place; null: nothing there
    int result;
    const char* problem;  // UTF-8
  };
  const Case cases[] = {
      {"missing", nullptr, SETTINGS_ABSENT, ""},
      {"good", [](const std::string& p) { WriteFileBytes(p, "tolvekcfg 1001BAAAAAAAAAIODA0000"); },
       SETTINGS_LOADED, ""},
      {"port out of range",
       [](const std::string& p) { WriteFileBytes(p, "tolvekcfg 1001MAAAAAAAAAIODA0000"); },
       SETTINGS_INVALID, "порт 12 вне 1..9"},
      {"another file", [](const std::string& p) { WriteFileBytes(p, "[settings]\nport=1\n"); },
       SETTINGS_ABSENT, "начинается с «[settings]?por», а не с «tolvekcfg 1001»"},
      {"directory", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); },
       SETTINGS_ABSENT, "не читается: Is a directory"},
      {"unreadable",
       [](const std::string& p) {
         WriteFileBytes(p, "tolvekcfg 1001BAAAAAAAAAIODA0000");
         ASSERT_EQ(::chmod(p.c_str(), 0200), 0);
       },
       SETTINGS_ABSENT, "не читается: Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir here;
    const std::string path = here.File(SETTINGS_FILE_NAME);
    if (c.make) c.make(path);
    ScopedFilePermissions as_user;
    PollSettings out = kUntouched;
    std::string problem = "?";
    EXPECT_EQ(ReadSettingsFile(path.c_str(), out, problem), c.result);
    EXPECT_EQ(problem, Cp1251FromUtf8(c.problem));
  }

  // Held by another program.
  WriteFileBytes(Path(), "tolvekcfg 1001BAAAAAAAAAIODA0000");
  const int holder = ::open(Path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  PollSettings out = kUntouched;
  std::string problem;
  EXPECT_EQ(ReadSettingsFile(Path().c_str(), out, problem), SETTINGS_ABSENT);
  EXPECT_EQ(problem, Cp1251FromUtf8("не читается: файл занят другим процессом"));
  ::close(holder);
}
