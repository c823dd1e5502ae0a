#include "measurement_log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "cp1251.h"
#include "cp1251_text.h"
#include "fake_clock.h"
#include "instrument_port.h"
#include "temp_dir.h"
#include "value_text.h"

namespace {

WallTime At(int hour, int minute, int second, int millisecond) {
  return WallTime{2011, 3, 14, hour, minute, second, millisecond};
}

// A reply frame buffer as the exchange leaves it, with `data` in the data field.
struct Reply {
  explicit Reply(const std::vector<uint8_t>& data) {
    for (size_t i = 0; i < data.size(); ++i) frame[7 + i] = data[i];
    nRxLen = static_cast<int>(data.size()) + 8;
  }
  uint8_t frame[FRAME_BUFFER_SIZE] = {};
  int nRxLen;
};

std::vector<uint8_t> Bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// ---------------------------------------------------------------------------------------
// Time stamp and elapsed time

TEST(MakeTimeStamp, TextAndCentiseconds) {
  struct Case {
    WallTime t;
    const char* text;
    int result;
  };
  const Case cases[] = {
      {At(0, 0, 0, 0), "00:00:00.00\t", 0},
      {At(23, 59, 59, 999), "23:59:59.99\t", 8639999},
      {At(9, 5, 7, 45), "09:05:07.04\t", 3270704},
      {At(12, 5, 7, 436), "12:05:07.43\t", 4350743},
      {At(10, 10, 10, 100), "10:10:10.10\t", 3661010},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    clock.now = c.t;
    char stamp[256];
    std::strcpy(stamp, "stale text that is longer than a time stamp");
    EXPECT_EQ(MakeTimeStamp(clock, stamp), c.result) << c.text;
    EXPECT_STREQ(stamp, c.text);
  }
}

// The text and the number come from one reading: a clock that moves on every call would
// give a number that does not match the text.
TEST(MakeTimeStamp, ReadsTheClockOnce) {
  class CountingClock : public FakeClock {
   public:
    WallTime Now() override {
      ++calls;
      return At(9, 5, 7, 45 + 10 * calls);
    }
    int calls = 0;
  } clock;
  char stamp[256];
  EXPECT_EQ(MakeTimeStamp(clock, stamp), 3270705);
  EXPECT_STREQ(stamp, "09:05:07.05\t");
  EXPECT_EQ(clock.calls, 1);
}

TEST(ElapsedTime, BaseThenDifferenceWithMidnightWrap) {
  int base = -1;
  EXPECT_EQ(ElapsedTime(base, 4350743), 0);
  EXPECT_EQ(base, 4350743);
  EXPECT_EQ(ElapsedTime(base, 4350849), 106);
  EXPECT_EQ(ElapsedTime(base, 4350743), 0);
  EXPECT_EQ(base, 4350743);

  base = 8639850;  // 23:59:58.50
  EXPECT_EQ(ElapsedTime(base, 120), 270);
  EXPECT_EQ(ElapsedTime(base, 8639849), 8639999);
  EXPECT_EQ(base, 8639850);
}

// ---------------------------------------------------------------------------------------
// The day's file name

class LogFileName : public ::testing::Test {
 protected:
  LogFileName() : cd_(dir_.path()) { clock_.now = WallTime{2009, 1, 5, 10, 0, 0, 0}; }

  std::string Choose() {
    char name[64];
    std::memset(name, 'x', sizeof name);
    ChooseLogFileName(clock_, name);
    return name;
  }

  TempDir dir_;
  ScopedChdir cd_;
  FakeClock clock_;
};

TEST_F(LogFileName, FirstNumberOfTheDayWithoutAFile) {
  EXPECT_EQ(Choose(), "p090105.1");

  WriteFileBytes(dir_.File("p090105.1"), "x");
  WriteFileBytes(dir_.File("p090105.2"), "");
  WriteFileBytes(dir_.File("p090106.3"), "");  // another day's file does not count
  EXPECT_EQ(Choose(), "p090105.3");

  clock_.now = WallTime{2011, 3, 14, 0, 0, 0, 0};
  EXPECT_EQ(Choose(), "p110314.1");
  clock_.now = WallTime{2000, 12, 31, 23, 59, 59, 999};
  EXPECT_EQ(Choose(), "p001231.1");
}

TEST_F(LogFileName, AllNumbersTakenGivesUnderscore) {
  for (int n = 1; n <= 999; ++n) WriteFileBytes(dir_.File("p090105." + std::to_string(n)), "");
  EXPECT_EQ(Choose(), "p090105._");
  ASSERT_EQ(unlink(dir_.File("p090105.999").c_str()), 0);
  EXPECT_EQ(Choose(), "p090105.999");
}

// A name that exists but cannot be opened for reading counts as free. Permissions do not
// stop root, so the entry is a symbolic link to itself, which no open can follow.
TEST_F(LogFileName, PresentButUnreadableCountsAsFree) {
  WriteFileBytes(dir_.File("p090105.1"), "");
  ASSERT_EQ(symlink("p090105.2", dir_.File("p090105.2").c_str()), 0);
  EXPECT_EQ(Choose(), "p090105.2");
}

TEST_F(LogFileName, CreatesNoFile) {
  WriteFileBytes(dir_.File("p090105.1"), "");
  EXPECT_EQ(Choose(), "p090105.2");
  struct stat st {};
  EXPECT_NE(stat(dir_.File("p090105.2").c_str(), &st), 0);
}

// The day's latest log is the one just before the name a new log would take.
TEST_F(LogFileName, LatestOfTheDay) {
  char latest[64];
  std::memset(latest, 'x', sizeof latest);
  EXPECT_FALSE(LatestLogFileName(clock_, latest));
  EXPECT_STREQ(latest, "");

  WriteFileBytes(dir_.File("p090105.1"), "");
  WriteFileBytes(dir_.File("p090105.2"), "");
  WriteFileBytes(dir_.File("p090105.4"), "");  // past a gap: a new log would take .3
  WriteFileBytes(dir_.File("p090106.5"), "");  // another day's
  EXPECT_TRUE(LatestLogFileName(clock_, latest));
  EXPECT_STREQ(latest, "p090105.2");
  EXPECT_EQ(Choose(), "p090105.3");

  for (int n = 3; n <= 999; ++n) WriteFileBytes(dir_.File("p090105." + std::to_string(n)), "");
  EXPECT_TRUE(LatestLogFileName(clock_, latest));
  EXPECT_STREQ(latest, "p090105.999");
  WriteFileBytes(dir_.File("p090105._"), "");
  EXPECT_TRUE(LatestLogFileName(clock_, latest));
  EXPECT_STREQ(latest, "p090105._");
  EXPECT_EQ(Choose(), "p090105._");
}

// Which logs a run of a parameter goes on in: the latest one, only while it ends under that
// parameter's header; otherwise the name a new log takes.
TEST_F(LogFileName, ContinuesTheLatestOnlyUnderTheSameHeader) {
  const std::string header = W("COM1, сетевой номер 5, Z=Ah, R=1Fh\r\n");
  const std::string other = W("COM1, сетевой номер 5, Z=Bh, R=1Fh\r\n");
  struct Case {
    const char* name;
    std::vector<std::string> logs;  // .1, .2, ...
    const char* chosen;
    int base;  // -2: not continued
  };
  const Case cases[] = {
      {"no log yet", {}, "p090105.1", -2},
      {"latest ends under it", {other, header + "10:00:00.50\t0\t1,5\r\n"}, "p090105.2", 3600050},
      {"latest ends under another", {header, other}, "p090105.3", -2},
      {"an earlier log ends under it", {header, other + header + "x\r\n"}, "p090105.3", -2},
      {"header without records", {header}, "p090105.1", -1},
      {"latest empty", {header, ""}, "p090105.3", -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ScopedChdir cd(dir.path());
    for (size_t i = 0; i < c.logs.size(); ++i)
      WriteFileBytes(dir.File("p090105." + std::to_string(i + 1)), c.logs[i]);
    char name[64];
    int base = -2;
    EXPECT_EQ(ContinueLogFile(clock_, header, name, base), c.base != -2);
    EXPECT_STREQ(name, c.chosen);
    EXPECT_EQ(base, c.base);
  }
}

// A log too long to read whole is not continued.
TEST_F(LogFileName, TooLongALogIsNotContinued) {
  const std::string header = MakeHeaderLine(1, 1, 0, 0);
  std::string bytes = header;
  const std::string record = "10:00:00.00\t0\t1,5\r\n";
  while (bytes.size() + record.size() <= MAX_CONTINUED_LOG_SIZE) bytes += record;
  WriteFileBytes(dir_.File("p090105.1"), bytes);
  char name[64];
  int base = -2;
  EXPECT_TRUE(ContinueLogFile(clock_, header, name, base));
  EXPECT_EQ(base, 3600000);
  bytes += record;
  WriteFileBytes(dir_.File("p090105.1"), bytes);
  EXPECT_FALSE(ContinueLogFile(clock_, header, name, base));
  EXPECT_STREQ(name, "p090105.2");
}

// ---------------------------------------------------------------------------------------
// Lines

TEST(HeaderLine, Bytes) {
  struct Case {
    int port, net, z, r;
    const char* utf8;
  };
  const Case cases[] = {
      {1, 5, 0x0A, 0x1F, "COM1, сетевой номер 5, Z=Ah, R=1Fh\r\n"},
      {9, 255, 0xFF, 0, "COM9, сетевой номер 255, Z=FFh, R=0h\r\n"},
      {2, 17, 0, 0, "COM2, сетевой номер 17, Z=0h, R=0h\r\n"},
      {3, -7, 0xFFF, 0x100, "COM3, сетевой номер -7, Z=FFFh, R=100h\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeHeaderLine(c.port, c.net, c.z, c.r), W(c.utf8)) << c.utf8;
  }
}

// A number's point becomes a comma; a text keeps its points.
TEST(RecordLine, ShownLineTakesTheFieldTextWithCommasForNumbers) {
  struct Case {
    int elapsed;
    std::string value;
    int type;
    std::string logged;
  };
  const Case cases[] = {
      {0, "1.2345678", DATA_FLOAT, "1,2345678"},
      {250, "-0.25", DATA_KDFP, "-0,25"},
      {1, "1.2.3.", DATA_FLOAT, "1,2,3,"},
      {8639999, "V1.2", DATA_ASCII, "V1.2"},
      {5, "1.2.3.", DATA_ASCII, "1.2.3."},
      {6, "V1.2", -1, "V1.2"},  // no such type: unchanged
      {2, FormatExchangeError(0x1A), DATA_FLOAT, W("Ошибка 1Ah")},
      {3, FormatExchangeError(EXCH_NO_REPLY), DATA_ASCII, W("Нет связи")},
      {4, "", DATA_KDFP, ""},
  };
  const std::string ts = "12:05:07.43\t";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(LogValueText(c.value, c.type), c.logged);
    EXPECT_EQ(MakeShownRecordLine(ts, c.elapsed, c.value, c.type),
              ts + std::to_string(c.elapsed) + "\t" + c.logged + "\r\n");
  }
}

TEST(RecordLine, QuietLineFromTheExchangeResult) {
  const Reply ascii(Bytes("V1.2"));
  const Reply kdfp({0x30, 0x00, 0x00, 0x80});
  const Reply floatMinusQuarter({0x00, 0x00, 0x80, 0xBE});  // -0.25f
  const Reply none({});
  struct Case {
    int result;
    const Reply* reply;
    int type;
    std::string value;
  };
  const Case cases[] = {
      {EXCH_OK, &ascii, DATA_ASCII, "V1.2"},
      {EXCH_OK, &kdfp, DATA_KDFP, "1,5"},
      {EXCH_OK, &floatMinusQuarter, DATA_FLOAT, "-0,25"},
      {EXCH_OK, &none, DATA_FLOAT, W("Мало данных")},
      {0x1A, &none, DATA_FLOAT, "Error 1Ah"},
      {1, &none, DATA_ASCII, "Error 1h"},
      {0xFF, &none, DATA_KDFP, "Error FFh"},
      {EXCH_NO_REPLY, &none, DATA_FLOAT, W("Error 100h нет связи")},
      {EXCH_BAD_FRAME, &kdfp, DATA_KDFP, W("Error 101h ошибка пакета")},
      {EXCH_PORT_ERROR, &ascii, DATA_ASCII, W("Error 102h ошибка COM порта")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeQuietValueText(c.result, c.reply->frame, c.reply->nRxLen, c.type), c.value);
    EXPECT_EQ(
        MakeQuietRecordLine("14:30:00.13\t", 11, c.result, c.reply->frame, c.reply->nRxLen, c.type),
        "14:30:00.13\t11\t" + c.value + "\r\n");
  }
}

// The same reply logs the same value shown and quiet: a number with its comma, a text with
// its points.
TEST(RecordLine, ShownAndQuietOfTheSameReply) {
  struct Case {
    std::vector<uint8_t> data;
    int type;
    const char* logged;
  };
  const Case cases[] = {
      {{0x30, 0x00, 0x00, 0x80}, DATA_KDFP, "1,5"},
      {{0xD0, 0x00, 0x00, 0x80}, DATA_KDFP, "-1,5"},
      {{0x00, 0x00, 0xC0, 0x3F}, DATA_FLOAT, "1,5"},
      {Bytes("V1.2"), DATA_ASCII, "V1.2"},
      {Bytes("1.5"), DATA_ASCII, "1.5"},  // a text that reads as a number is still a text
  };
  for (const Case& c : cases) {
    const Reply reply(c.data);
    const std::string field = DecodeValueText(reply.frame, reply.nRxLen, c.type);
    EXPECT_EQ(MakeShownRecordLine("", 0, field, c.type), std::string("0\t") + c.logged + "\r\n");
    EXPECT_EQ(MakeQuietRecordLine("", 0, EXCH_OK, reply.frame, reply.nRxLen, c.type),
              std::string("0\t") + c.logged + "\r\n");
  }
}

TEST(RecordLine, LongAsciiValueIsWrittenWhole) {
  const std::string value(300, 'A');
  const Reply reply(Bytes(value + "." + value));
  EXPECT_EQ(MakeQuietRecordLine("00:00:00.00\t", 0, EXCH_OK, reply.frame, reply.nRxLen, DATA_ASCII),
            "00:00:00.00\t0\t" + value + "." + value + "\r\n");
  EXPECT_EQ(MakeShownRecordLine("00:00:00.00\t", 0, value + "." + value, DATA_ASCII),
            "00:00:00.00\t0\t" + value + "." + value + "\r\n");
}

// Whether a log's end stands under a header, and the time its first record there was taken.
TEST(LogEnd, UnderTheHeaderAndItsFirstRecordsTime) {
  const std::string h = W("COM2, сетевой номер 17, Z=0h, R=0h\r\n");
  const std::string other = W("COM2, сетевой номер 17, Z=0h, R=1h\r\n");
  const std::string r1 = "14:30:00.02\t0\tV1.2\r\n";
  const std::string r2 = W("14:30:00.44\t42\tError 100h нет связи\r\n");
  const std::string empty_value = "23:59:59.99\t0\t\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    int base;  // -2: not under h
  };
  const Case cases[] = {
      {"empty", "", -2},
      {"the header alone", h, -1},
      {"records", h + r1 + r2, 5220002},
      {"a record with an empty value", h + empty_value + r1, 8639999},
      {"after another block", other + r2 + h + r2 + r1, 5220044},
      {"another header last", h + r1 + other + r2, -2},
      {"another header alone last", h + r1 + other, -2},
      {"after older lines", "old\r\n" + h + r1, 5220002},
      {"records with no header", r1 + r2, -2},
      {"no CRLF at the end", h + r1.substr(0, r1.size() - 2), -2},
      {"a lone LF", h + "14:30:00.02\t0\tV1\n2\r\n", -2},
      {"a blank line last", h + r1 + "\r\n", -2},
      {"a line that is no record", h + r1 + "x\r\n" + r2, -2},
      {"hour 24", h + "24:00:00.00\t0\t1\r\n", -2},
      {"minute 60", h + "12:60:00.00\t0\t1\r\n", -2},
      {"no elapsed time", h + "12:00:00.00\t\t1\r\n", -2},
      {"no value field", h + "12:00:00.00\t5\r\n", -2},
      {"the header without CRLF", h.substr(0, h.size() - 2), -2},
      {"the header as a prefix", h.substr(0, h.size() - 2) + "0\r\n" + r1, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int base = -2;
    EXPECT_EQ(LogEndsUnderHeader(c.bytes, h, base), c.base != -2);
    EXPECT_EQ(base, c.base);
  }
}

TEST(LogTitle, FileNameAndSuffix) {
  EXPECT_EQ(MakeLogTitle("p110314.1"), W("p110314.1 - опрос параметра"));
}

// ---------------------------------------------------------------------------------------
// Whole files, written the way the poll logic writes them

class LogFile : public ::testing::Test {
 protected:
  LogFile() : cd_(dir_.path()) {}

  // One logged poll: time stamp, elapsed time, line.
  std::string Stamp(const WallTime& t, int* elapsed) {
    clock_.now = t;
    char stamp[256];
    const int now = MakeTimeStamp(clock_, stamp);
    *elapsed = ElapsedTime(base_, now);
    return stamp;
  }

  void Append(const std::string& bytes) {
    std::string cause;
    ASSERT_TRUE(AppendToLog(name_, bytes, cause)) << cause;
  }

  TempDir dir_;
  ScopedChdir cd_;
  FakeClock clock_;
  int base_ = -1;
  const char* name_ = "p110314.1";
};

TEST_F(LogFile, ShownRunExample) {
  const struct {
    WallTime t;
    std::string value;
  } polls[] = {
      {At(12, 5, 7, 436), "1.2345678"},
      {At(12, 5, 8, 497), "1.2345679"},
      {At(12, 5, 9, 759), FormatExchangeError(EXCH_NO_REPLY)},
  };
  Append(MakeHeaderLine(1, 5, 0x0A, 0x1F));
  for (const auto& p : polls) {
    int elapsed = 0;
    const std::string ts = Stamp(p.t, &elapsed);
    Append("");  // the header step of a later poll writes nothing
    Append(MakeShownRecordLine(ts, elapsed, p.value, DATA_FLOAT));
  }
  EXPECT_EQ(ReadFileBytes(dir_.File(name_)), W("COM1, сетевой номер 5, Z=Ah, R=1Fh\r\n"
                                               "12:05:07.43\t0\t1,2345678\r\n"
                                               "12:05:08.49\t106\t1,2345679\r\n"
                                               "12:05:09.75\t232\tНет связи\r\n"));
}

TEST_F(LogFile, QuietRunExample) {
  CQuietBuffer buffer;
  Append(MakeHeaderLine(2, 17, 0, 0));
  int elapsed = 0;
  std::string ts = Stamp(At(14, 30, 0, 25), &elapsed);
  const Reply ascii(Bytes("V1.2"));
  // The starting poll is written at once, with its value as a quiet record has it.
  Append(MakeQuietRecordLine(ts, elapsed, EXCH_OK, ascii.frame, ascii.nRxLen, DATA_ASCII));

  ts = Stamp(At(14, 30, 0, 131), &elapsed);
  buffer.Append(MakeQuietRecordLine(ts, elapsed, EXCH_OK, ascii.frame, ascii.nRxLen, DATA_ASCII));
  const Reply none({});
  ts = Stamp(At(14, 30, 0, 440), &elapsed);
  buffer.Append(
      MakeQuietRecordLine(ts, elapsed, EXCH_NO_REPLY, none.frame, none.nRxLen, DATA_ASCII));

  const std::string shownPart = W("COM2, сетевой номер 17, Z=0h, R=0h\r\n14:30:00.02\t0\tV1.2\r\n");
  EXPECT_EQ(ReadFileBytes(dir_.File(name_)), shownPart);  // quiet lines wait for the flush
  std::string cause;
  ASSERT_TRUE(buffer.Flush(name_, cause)) << cause;
  EXPECT_TRUE(buffer.Empty());
  EXPECT_EQ(ReadFileBytes(dir_.File(name_)),
            shownPart + W("14:30:00.13\t11\tV1.2\r\n14:30:00.44\t42\tError 100h нет связи\r\n"));
}

// ---------------------------------------------------------------------------------------
// The append write

TEST_F(LogFile, AppendCreatesAndKeeps) {
  Append("");
  struct stat st {};
  ASSERT_EQ(stat(dir_.File(name_).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);

  WriteFileBytes(dir_.File(name_), "old\r\n");
  Append("new\r\n");
  Append("");
  Append(std::string(100000, 'z'));
  EXPECT_EQ(ReadFileBytes(dir_.File(name_)), "old\r\nnew\r\n" + std::string(100000, 'z'));
}

// Sets the immutable attribute, which stops writes even by root. False where the file
// system or the process's capabilities do not allow it.
bool SetImmutable(const std::string& path, bool on) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}

TEST_F(LogFile, FailuresGiveTheCauseAndLeaveTheFile) {
  struct Case {
    const char* what;
    std::string path;
    std::string cause;
  };
  ASSERT_EQ(mkdir(dir_.File("dir").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir_.File("pipe").c_str(), 0644), 0);
  const Case cases[] = {
      {"directory in its place", "dir", std::strerror(EISDIR)},
      {"missing directory", "none/p110314.1", std::strerror(ENOENT)},
      {"full disk", "/dev/full", std::strerror(ENOSPC)},
      // Nobody reads the pipe: the open fails instead of waiting for a reader.
      {"named pipe in its place", "pipe", std::strerror(ENXIO)},
  };
  alarm(10);  // a blocked open would hang the run; the alarm ends it as a failure
  for (const Case& c : cases) {
    std::string cause;
    EXPECT_FALSE(AppendToLog(c.path.c_str(), "line\r\n", cause)) << c.what;
    EXPECT_EQ(cause, c.cause) << c.what;
  }
  alarm(0);
  struct stat st {};
  EXPECT_NE(stat(dir_.File("none").c_str(), &st), 0);
}

TEST_F(LogFile, LockHeldElsewhereFails) {
  WriteFileBytes(dir_.File(name_), "kept\r\n");
  const int other = open(name_, O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  std::string cause;
  EXPECT_FALSE(AppendToLog(name_, "line\r\n", cause));
  EXPECT_EQ(cause, Cp1251FromUtf8("файл занят другим процессом"));
  EXPECT_EQ(ReadFileBytes(dir_.File(name_)), "kept\r\n");

  ASSERT_EQ(close(other), 0);
  Append("line\r\n");
  EXPECT_EQ(ReadFileBytes(dir_.File(name_)), "kept\r\nline\r\n");
}

TEST_F(LogFile, ImmutableFileFails) {
  WriteFileBytes(dir_.File(name_), "kept\r\n");
  if (!SetImmutable(dir_.File(name_), true)) {
    GTEST_SKIP() << "no immutable attribute here; read-only files do not stop root";
  }
  std::string cause;
  const bool written = AppendToLog(name_, "line\r\n", cause);
  SetImmutable(dir_.File(name_), false);
  EXPECT_FALSE(written);
  EXPECT_EQ(cause, std::strerror(EPERM));
  EXPECT_EQ(ReadFileBytes(dir_.File(name_)), "kept\r\n");
}

// A write cut short by the file size limit (as by a full disk) is taken back out, so the
// file holds no broken line and a later write of the same lines leaves each line once.
TEST_F(LogFile, PartialWriteIsTakenBack) {
  WriteFileBytes(dir_.File(name_), "kept\r\n");
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  struct rlimit small = old;
  small.rlim_cur = 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

  std::string cause;
  const bool written = AppendToLog(name_, "line one\r\nline two\r\n", cause);
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &previous, nullptr);

  EXPECT_FALSE(written);
  EXPECT_EQ(cause, std::strerror(EFBIG));
  EXPECT_EQ(ReadFileBytes(dir_.File(name_)), "kept\r\n");
}

// ---------------------------------------------------------------------------------------
// The quiet buffer

TEST_F(LogFile, FailedFlushKeepsEveryLineForTheNextOne) {
  CQuietBuffer buffer;
  std::string expected;
  // Far more than the 16384 bytes of a fixed buffer.
  for (int i = 0; i < 2000; ++i) {
    const std::string line = "10:00:00.00\t" + std::to_string(i) + "\t1,5\r\n";
    buffer.Append(line);
    expected += line;
  }
  ASSERT_GT(buffer.Size(), 16384u);
  ASSERT_EQ(mkdir(name_, 0755), 0);  // a directory where the log should be

  std::string cause;
  EXPECT_FALSE(buffer.Flush(name_, cause));
  EXPECT_EQ(cause, std::strerror(EISDIR));
  EXPECT_EQ(buffer.Text(), expected);

  ASSERT_EQ(rmdir(name_), 0);
  WriteFileBytes(dir_.File(name_), "head\r\n");
  const int other = open(name_, O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  EXPECT_FALSE(buffer.Flush(name_, cause));
  EXPECT_EQ(buffer.Text(), expected);
  close(other);

  buffer.Append("last\r\n");
  expected += "last\r\n";
  ASSERT_TRUE(buffer.Flush(name_, cause)) << cause;
  EXPECT_TRUE(buffer.Empty());
  EXPECT_EQ(buffer.Size(), 0u);
  EXPECT_EQ(ReadFileBytes(dir_.File(name_)), "head\r\n" + expected);

  // An empty flush still creates a missing file.
  ASSERT_TRUE(buffer.Flush("p110314.2", cause)) << cause;
  struct stat st {};
  EXPECT_EQ(stat(dir_.File("p110314.2").c_str(), &st), 0);
}

}  // namespace
