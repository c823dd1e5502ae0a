// Periodic polling with ticks driven by the test: the timers and modes, the quiet buffer and
// its flush, Stop, the exit, the log file's bytes, and file failures with nothing lost.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <climits>
#include <filesystem>
#include <optional>

#include "file_permissions.h"
#include "log_lines.h"
#include "poll_fixture.h"

namespace {

// Another opener holding a file with an exclusive lock, as a second program would.
class FileHolder {
 public:
  explicit FileHolder(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~FileHolder() { Release(); }
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

const int kPollingDisabled[] = {IDC_SEND,        IDC_PORT,      IDC_DATA_TYPE, IDC_NET_NUMBER,
                                IDC_Z,           IDC_R,         IDC_PERIOD,    IDC_PERIODIC,
                                IDC_LOG_TO_FILE, IDC_NO_DISPLAY};

}  // namespace

class PeriodicTest : public PollDlgTest {
 protected:
  // Starts periodic polling with a press of the send button.
  void StartPolling(bool log, bool quiet, const std::string& period = "50") {
    Start();
    BeginPolling(log, quiet, period);
  }

  // The same on a dialog that has already started.
  void BeginPolling(bool log, bool quiet, const std::string& period = "50") {
    Boxes(true, log, quiet);
    Entries("1", "0", "0", period);
    ASSERT_TRUE(ui.Click(dlg, IDC_SEND));
    ASSERT_EQ(dlg.Engine().PollMode(), quiet ? POLL_QUIET : POLL_SHOWN);
  }

  void ExpectPollingControls() {
    EXPECT_TRUE(ui.IsEnabled(IDC_STOP));
    EXPECT_TRUE(ui.IsEnabled(IDCANCEL));
    for (int id : kPollingDisabled) EXPECT_FALSE(ui.IsEnabled(id)) << id;
    EXPECT_EQ(ui.focus, IDC_STOP);
  }

  void ExpectIdleControls() {
    for (int id : {IDC_SEND, IDC_PORT, IDC_DATA_TYPE, IDC_NET_NUMBER, IDC_Z, IDC_R, IDC_PERIODIC,
                   IDC_LOG_TO_FILE, IDCANCEL})
      EXPECT_TRUE(ui.IsEnabled(id)) << id;
    EXPECT_FALSE(ui.IsEnabled(IDC_STOP));
    EXPECT_EQ(ui.IsEnabled(IDC_PERIOD), ui.Checked(IDC_PERIODIC));
    EXPECT_EQ(ui.IsEnabled(IDC_NO_DISPLAY),
              ui.Checked(IDC_PERIODIC) && ui.Checked(IDC_LOG_TO_FILE));
    EXPECT_EQ(ui.focus, IDC_SEND);
  }

  // Lines a failed write kept are retried on a timer of their own.
  void ExpectStopped(bool lines_waiting = false) {
    EXPECT_EQ(dlg.Engine().PollMode(), POLL_IDLE);
    EXPECT_EQ(dlg.m_bPeriodic, 0);
    EXPECT_EQ(dlg.Engine().BaseTime(), -1);
    EXPECT_FALSE(dlg.Engine().Busy());
    if (lines_waiting)
      EXPECT_EQ(ui.timers, (std::map<int, int>{{TIMER_RETRY, RETRY_INTERVAL_MS}}));
    else
      EXPECT_TRUE(ui.timers.empty());
    ExpectIdleControls();
  }

  void QuietTicks(int n) {
    for (int i = 0; i < n; ++i) {
      clock.AdvanceMs(50);
      ASSERT_TRUE(ui.Tick(dlg, TIMER_QUIET_POLL));
    }
  }
};

TEST_F(PeriodicTest, ShownPollingRunsOnItsTimer) {
  StartPolling(false, false, "10");
  EXPECT_EQ(dlg.m_nPeriod, 50);
  EXPECT_EQ(ui.Text(IDC_PERIOD), "10");  // the field keeps what was typed
  EXPECT_EQ(ui.timers, (std::map<int, int>{{TIMER_POLL, 50}}));
  EXPECT_EQ(dlg.m_bPeriodic, 1);
  ExpectPollingControls();

  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ui.Tick(dlg, TIMER_POLL));
  EXPECT_EQ(line.requests.size(), 4u);
  EXPECT_EQ(ui.events, std::vector<std::string>{"SetTimer 1 50"});  // ticks create no timer
  EXPECT_EQ(dlg.Engine().PollMode(), POLL_SHOWN);
  ExpectPollingControls();

  // Numbers that are not this mode's timers do nothing.
  for (int id : {int{TIMER_QUIET_POLL}, int{TIMER_FLUSH}, 0, 99}) dlg.OnTimer(id);
  EXPECT_EQ(line.requests.size(), 4u);
  EXPECT_EQ(ui.beeps, 0);
  EXPECT_EQ(ReadFileBytes(dir.File(LogName())), "");
}

TEST_F(PeriodicTest, QuietPollingTimersFollowThePeriod) {
  struct Case {
    const char* period;
    int poll_ms, flush_ms;
  };
  const Case cases[] = {{"10", 50, 2550},
                        {"", 50, 2550},
                        {"-5", 50, 2550},
                        {"1000", 1000, 50050},
                        {"100000000", 100000000, INT_MAX}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.period);
    ui = FakeDialog();
    StartPolling(true, true, c.period);
    EXPECT_EQ(ui.timers,
              (std::map<int, int>{{TIMER_QUIET_POLL, c.poll_ms}, {TIMER_FLUSH, c.flush_ms}}));
    ExpectPollingControls();
    ui.Click(dlg, IDC_STOP);
  }
}

TEST_F(PeriodicTest, QuietStartShowsOnlyTheSentFrame) {
  line.Reply(AsciiReply(1, 0, 0, "V1"));
  StartPolling(true, true);
  EXPECT_EQ(ui.Text(IDC_SENT), "00, 01, 04, 00, 10, 00, 00, 15");
  EXPECT_EQ(ui.Text(IDC_RECEIVED), "");
  EXPECT_EQ(ui.Text(IDC_VALUE), "");
  QuietTicks(2);  // quiet polls do not touch the screen
  EXPECT_EQ(ui.Text(IDC_SENT), "00, 01, 04, 00, 10, 00, 00, 15");
  EXPECT_EQ(ui.Text(IDC_VALUE), "");
  EXPECT_EQ(line.requests.size(), 3u);
}

TEST_F(PeriodicTest, ShownLogFileBytes) {
  Start();
  Boxes(true, true, false);
  Entries("5", "A", "1F", "1000");
  clock.SetTime(12, 5, 7, 436);
  line.Reply(FloatReply(5, 0x0A, 0x1F, 1.2345678f));
  ui.Click(dlg, IDC_SEND);
  EXPECT_EQ(ui.title, W("p110314.1 - опрос параметра"));
  clock.SetTime(12, 5, 8, 490);
  line.Reply(FloatReply(5, 0x0A, 0x1F, 1.2345679f));
  ASSERT_TRUE(ui.Tick(dlg, TIMER_POLL));
  clock.SetTime(12, 5, 9, 752);
  ASSERT_TRUE(ui.Tick(dlg, TIMER_POLL));

  EXPECT_EQ(LogBytes(), W("COM1, сетевой номер 5, Z=Ah, R=1Fh\r\n"
                          "12:05:07.43\t0\t1,2345678\r\n"
                          "12:05:08.49\t106\t1,2345679\r\n"
                          "12:05:09.75\t232\tНет связи\r\n"));
  EXPECT_EQ(ui.Text(IDC_VALUE), W("Нет связи"));  // the screen keeps its point
}

TEST_F(PeriodicTest, QuietLogFileBytesReachTheFileWithTheFlush) {
  Start();
  Boxes(true, true, true);
  Entries("17", "0", "0", "50");
  ui.Select(IDC_PORT, 1);
  ui.Select(IDC_DATA_TYPE, DATA_ASCII);
  clock.SetTime(14, 30, 0, 25);
  line.Reply(AsciiReply(17, 0, 0, "V1.2"));
  ui.Click(dlg, IDC_SEND);
  const std::string started = W("COM2, сетевой номер 17, Z=0h, R=0h\r\n14:30:00.02\t0\tV1.2\r\n");
  EXPECT_EQ(LogBytes(), started);

  clock.SetTime(14, 30, 0, 130);
  line.Reply(AsciiReply(17, 0, 0, "V1.2"));
  ASSERT_TRUE(ui.Tick(dlg, TIMER_QUIET_POLL));
  clock.SetTime(14, 30, 0, 440);
  ASSERT_TRUE(ui.Tick(dlg, TIMER_QUIET_POLL));
  EXPECT_EQ(LogBytes(), started);  // nothing reaches the file before the flush
  EXPECT_EQ(ui.beeps, 0);
  EXPECT_EQ(line.opened_devices, std::vector<std::string>(3, "port-2"));

  ASSERT_TRUE(ui.Tick(dlg, TIMER_FLUSH));
  const std::string flushed =
      started + W("14:30:00.13\t11\tV1.2\r\n14:30:00.44\t42\tError 100h нет связи\r\n");
  EXPECT_EQ(LogBytes(), flushed);
  EXPECT_EQ(ui.beeps, 1);
  EXPECT_TRUE(dlg.Engine().WaitingText().empty());

  ASSERT_TRUE(ui.Tick(dlg, TIMER_FLUSH));  // an empty buffer: nothing written, still a beep
  EXPECT_EQ(LogBytes(), flushed);
  EXPECT_EQ(ui.beeps, 2);
  EXPECT_EQ(ui.title, W("p110314.1 - опрос параметра"));
}

TEST_F(PeriodicTest, QuietPollsUseTheStartingSendsEntriesAndRecordErrors) {
  Start();
  Boxes(true, true, true);
  Entries("1", "0", "0", "50");
  ui.Select(IDC_DATA_TYPE, DATA_KDFP);
  clock.SetTime(10, 0, 0, 0);
  ui.Click(dlg, IDC_SEND);
  // What the (disabled) controls show now does not matter to quiet polls.
  Entries("9", "5", "5", "999");
  ui.Select(IDC_DATA_TYPE, DATA_ASCII);
  ui.Select(IDC_PORT, 5);

  line.Reply(MakeFrame(1, 0x10, 0, 0, {0x30, 0x00, 0x00, 0x80}));
  line.Reply(ErrorReply(1, 0, 0, 0x1A));
  line.PortFails();
  line.Reply(FloatReply(2, 0, 0, 1.0f));  // another instrument answers
  QuietTicks(4);
  ASSERT_TRUE(ui.Tick(dlg, TIMER_FLUSH));
  EXPECT_EQ(ui.beeps, 2);  // the port error's beep and the flush's
  EXPECT_EQ(line.opened_devices, std::vector<std::string>(5, "port-1"));
  for (size_t i = 1; i < line.requests.size(); ++i) EXPECT_EQ(line.requests[i], line.requests[0]);

  const std::string log = LogBytes();
  const std::string quiet = log.substr(log.find("\r\n", log.find("\r\n") + 2) + 2);
  EXPECT_EQ(quiet, W("10:00:00.05\t5\t1,5\r\n"
                     "10:00:00.10\t10\tError 1Ah\r\n"
                     "10:00:00.15\t15\tError 102h ошибка COM порта\r\n"
                     "10:00:00.20\t20\tError 101h ошибка пакета\r\n"));
}

// Sends of one parameter share its header across midnight; a send of another Z writes its own
// header, its elapsed time counted from its own first record.
TEST_F(PeriodicTest, LoggedSendsWithoutStopShareOneHeaderPerParameterAcrossMidnight) {
  Start();
  Boxes(false, true, false);
  Entries("3", "10", "2");
  clock.SetTime(23, 59, 58, 500);
  ui.Click(dlg, IDC_SEND);
  clock.AdvanceMs(2700);  // 00:00:01.200 of the next day
  ui.Click(dlg, IDC_SEND);
  ui.Type(IDC_Z, "11");
  clock.AdvanceMs(300);
  ui.Click(dlg, IDC_SEND);
  EXPECT_EQ(LogBytes(), W("COM1, сетевой номер 3, Z=10h, R=2h\r\n"
                          "23:59:58.50\t0\tНет связи\r\n"
                          "00:00:01.20\t270\tНет связи\r\n"
                          "COM1, сетевой номер 3, Z=11h, R=2h\r\n"
                          "00:00:01.50\t0\tНет связи\r\n"));
  EXPECT_EQ(dlg.m_nZ, 0x11);
  EXPECT_TRUE(ui.timers.empty());
}

TEST_F(PeriodicTest, StopInShownModeThenANewRunWritesANewBlock) {
  Start();
  ui.Select(IDC_DATA_TYPE, DATA_ASCII);
  clock.SetTime(8, 0, 0, 0);
  line.Reply(AsciiReply(1, 0, 0, "X"));
  BeginPolling(true, false);
  clock.AdvanceMs(1000);
  ASSERT_TRUE(ui.Tick(dlg, TIMER_POLL));
  ui.events.clear();
  ASSERT_TRUE(ui.Click(dlg, IDC_STOP));
  EXPECT_EQ(ui.events, std::vector<std::string>{"KillTimer 1"});  // no flush, no beep
  EXPECT_FALSE(dlg.Engine().HeaderWritten());
  ExpectStopped();
  EXPECT_EQ(ui.Text(IDC_VALUE), W("Нет связи"));  // the last poll's texts stay
  EXPECT_TRUE(ui.Checked(IDC_PERIODIC));          // Stop changes no check mark
  EXPECT_TRUE(ui.Checked(IDC_LOG_TO_FILE));

  // The next run begins a new block counted from 0.
  clock.SetTime(9, 0, 0, 0);
  ui.Click(dlg, IDC_SEND);
  ASSERT_EQ(dlg.Engine().PollMode(), POLL_SHOWN);
  ui.Click(dlg, IDC_STOP);
  EXPECT_EQ(LogBytes(), W("COM1, сетевой номер 1, Z=0h, R=0h\r\n"
                          "08:00:00.00\t0\tX\r\n"
                          "08:00:01.00\t100\tНет связи\r\n"
                          "COM1, сетевой номер 1, Z=0h, R=0h\r\n"
                          "09:00:00.00\t0\tНет связи\r\n"));

  // Without logging the no-display box stays disabled after Stop.
  ui.Click(dlg, IDC_LOG_TO_FILE);
  ui.Click(dlg, IDC_SEND);
  ASSERT_EQ(dlg.Engine().PollMode(), POLL_SHOWN);
  ui.Click(dlg, IDC_STOP);
  ExpectStopped();
  EXPECT_FALSE(ui.IsEnabled(IDC_NO_DISPLAY));
}

TEST_F(PeriodicTest, StopInQuietModeWritesTheBufferAndBeeps) {
  StartPolling(true, true);
  QuietTicks(3);
  ASSERT_EQ(CountLines(LogBytes()), 2u);
  ui.events.clear();
  ASSERT_TRUE(ui.Click(dlg, IDC_STOP));
  EXPECT_EQ(ui.events, (std::vector<std::string>{"KillTimer 2", "KillTimer 3", "Beep"}));
  EXPECT_EQ(CountLines(LogBytes()), 5u);
  EXPECT_TRUE(dlg.Engine().WaitingText().empty());
  ExpectStopped();

  // Again, with nothing buffered and the file gone: it is created and the beep sounds.
  ui.Click(dlg, IDC_SEND);
  ASSERT_EQ(dlg.Engine().PollMode(), POLL_QUIET);
  ASSERT_EQ(::unlink(dir.File(LogName()).c_str()), 0);
  ui.Click(dlg, IDC_STOP);
  struct stat st {};
  EXPECT_EQ(::stat(dir.File(LogName()).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(ui.beeps, 2);
}

TEST_F(PeriodicTest, StopWhileIdleOnlyResetsTheHeaderFlag) {
  Start();
  Boxes(false, true, false);
  ui.Click(dlg, IDC_SEND);
  ASSERT_TRUE(dlg.Engine().HeaderWritten());
  const int base = dlg.Engine().BaseTime();
  ui.events.clear();
  dlg.OnStop();
  EXPECT_FALSE(dlg.Engine().HeaderWritten());
  EXPECT_EQ(dlg.Engine().BaseTime(), base);
  EXPECT_TRUE(ui.events.empty());
  EXPECT_FALSE(ui.IsEnabled(IDC_STOP));

  // The next logged send writes the header again, and a header starts its elapsed time at 0.
  clock.AdvanceMs(500);
  ui.Click(dlg, IDC_SEND);
  EXPECT_EQ(LogBytes(), W("COM1, сетевой номер 0, Z=0h, R=0h\r\n12:00:00.00\t0\tНет связи\r\n"
                          "COM1, сетевой номер 0, Z=0h, R=0h\r\n12:00:00.50\t0\tНет связи\r\n"));
}

TEST_F(PeriodicTest, ExitInEachMode) {
  struct Case {
    int mode;
    std::vector<std::string> events;
    const char* settings;
  };
  const Case cases[] = {
      {POLL_IDLE, {"EndDialog 2"}, "tolvekcfg 1001BABAAAAAAAAAAA0100"},
      {POLL_SHOWN, {"KillTimer 1", "EndDialog 2"}, "tolvekcfg 1001BABAAAAAAACDAA1100"},
      {POLL_QUIET,
       {"KillTimer 2", "KillTimer 3", "Beep", "EndDialog 2"},
       "tolvekcfg 1001BABAAAAAAACDAA1110"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ui = FakeDialog();
    if (c.mode == POLL_IDLE) {
      Start();
      Boxes(false, true, false);
      Entries("1", "0", "0");
      ui.Click(dlg, IDC_SEND);
    } else {
      StartPolling(true, c.mode == POLL_QUIET, "");
      if (c.mode == POLL_QUIET) QuietTicks(2);
    }
    const size_t lines_before = CountLines(LogBytes());
    ui.events.clear();
    ASSERT_TRUE(ui.Click(dlg, IDCANCEL));
    EXPECT_EQ(ui.events, c.events);
    EXPECT_EQ(ui.end_result, IDCANCEL);
    EXPECT_TRUE(ui.timers.empty());
    EXPECT_EQ(ReadFileBytes(dir.File("tolvekmy.cfg")), c.settings);
    EXPECT_EQ(CountLines(LogBytes()), lines_before + (c.mode == POLL_QUIET ? 2 : 0));
    ASSERT_EQ(::unlink(dir.File("tolvekmy.cfg").c_str()), 0);
  }
}

// The log-error box holds nothing up: it opens after the failed poll, and the timers go on
// polling under it. One box for one fault; its lines wait.
TEST_F(PeriodicTest, PollingGoesOnUnderTheLogErrorBoxAndTheAboutBox) {
  Start();
  ASSERT_EQ(::mkdir(dir.File(LogName()).c_str(), 0755), 0);  // every log write fails
  int polls_under_box = 0;
  ui.inside_file_error = [&] {
    for (int i = 0; i < 2; ++i) {
      clock.AdvanceMs(50);
      polls_under_box += ui.Tick(dlg, TIMER_POLL);
    }
  };
  BeginPolling(true, false);
  EXPECT_EQ(polls_under_box, 2);
  EXPECT_EQ(line.requests.size(), 3u);  // the send's poll and two under the box
  ASSERT_EQ(ui.file_errors.size(), 1u);
  EXPECT_EQ(ui.file_errors[0].waiting_lines, 2u);  // the header and the send's record line
  EXPECT_EQ(ui.max_open_boxes, 1);
  EXPECT_EQ(dlg.Engine().WaitingLines(), 4u);
  EXPECT_FALSE(dlg.Engine().Busy());
  ExpectPollingControls();

  ui.inside_file_error = nullptr;
  ui.inside_about = [&] { ui.Tick(dlg, TIMER_POLL); };
  dlg.OnSysCommand(IDM_ABOUTBOX, 0);
  EXPECT_EQ(ui.about_runs, 1);
  EXPECT_EQ(line.requests.size(), 4u);
}

TEST_F(PeriodicTest, QuietPollingAndFlushesGoOnUnderTheStartingLogErrorBox) {
  Start();
  ASSERT_EQ(::mkdir(dir.File(LogName()).c_str(), 0755), 0);
  int quiet_ticks = 0;
  ui.inside_file_error = [&] {
    clock.AdvanceMs(50);
    quiet_ticks += ui.Tick(dlg, TIMER_QUIET_POLL);
    ui.Tick(dlg, TIMER_FLUSH);  // fails too, but opens no second box
  };
  BeginPolling(true, true);
  EXPECT_EQ(quiet_ticks, 1);
  EXPECT_EQ(line.requests.size(), 2u);  // the send's and the quiet tick's
  EXPECT_EQ(ui.file_errors.size(), 1u);
  EXPECT_EQ(ui.max_open_boxes, 1);
  EXPECT_EQ(ui.beeps, 0);
  EXPECT_EQ(ui.file_errors[0].file, "p110314.1");
  EXPECT_EQ(ui.file_errors[0].cause, "Is a directory");
  EXPECT_EQ(dlg.Engine().WaitingLines(), 3u);
  ExpectPollingControls();

  ASSERT_EQ(::rmdir(dir.File(LogName()).c_str()), 0);  // the fault clears
  ASSERT_TRUE(ui.Tick(dlg, TIMER_FLUSH));
  EXPECT_EQ(dlg.Engine().WaitingLines(), 0u);
  EXPECT_EQ(CountLines(LogBytes()), 3u);
  EXPECT_EQ(ui.beeps, 1);
}

// A single logged send whose write fails keeps its header and line, in order, and writes them
// as soon as the file takes them: by the retry timer or with the next logged poll.
TEST_F(PeriodicTest, ReadOnlyLogFileLosesNothingOnceWritable) {
  for (bool by_retry : {true, false}) {
    SCOPED_TRACE(by_retry ? "retry timer" : "next send");
    ui = FakeDialog();
    clock.SetTime(12, 0, 0, 0);
    Start();
    WriteFileBytes(dir.File(LogName()), "old\r\n");
    ASSERT_EQ(::chmod(dir.File(LogName()).c_str(), 0444), 0);
    Boxes(false, true, false);
    Entries("1", "0", "0");
    {
      ScopedFilePermissions as_user;
      ui.Click(dlg, IDC_SEND);
      ASSERT_EQ(ui.file_errors.size(), 1u);
      EXPECT_EQ(ui.file_errors[0].file, "p110314.1");
      EXPECT_EQ(ui.file_errors[0].cause, "Permission denied");
      EXPECT_FALSE(dlg.Engine().Busy());
      EXPECT_EQ(ui.Text(IDC_VALUE), W("Нет связи"));  // the poll itself went on
      // Nothing written: no log name in the title, but the lines that wait.
      EXPECT_EQ(ui.title, W("Опрос параметра - 2 строки ждут записи"));
      EXPECT_EQ(LogBytes(), "old\r\n");
      EXPECT_EQ(dlg.Engine().WaitingLines(), 2u);  // the header and the record line
      ASSERT_TRUE(ui.HasTimer(TIMER_RETRY));
      EXPECT_TRUE(ui.Tick(dlg, TIMER_RETRY));  // still read-only: no second box
      EXPECT_EQ(ui.file_errors.size(), 1u);
    }

    ASSERT_EQ(::chmod(dir.File(LogName()).c_str(), 0644), 0);
    const std::string kept =
        W("old\r\nCOM1, сетевой номер 1, Z=0h, R=0h\r\n"
          "12:00:00.00\t0\tНет связи\r\n");
    clock.SetTime(13, 0, 0, 0);
    if (by_retry) {
      ASSERT_TRUE(ui.Tick(dlg, TIMER_RETRY));
      EXPECT_EQ(LogBytes(), kept);
      EXPECT_EQ(ui.title, W("Опрос параметра"));  // nothing waits any more
      ui.Click(dlg, IDC_SEND);
    } else {
      ui.Click(dlg, IDC_SEND);
    }
    EXPECT_EQ(LogBytes(), kept + W("13:00:00.00\t360000\tНет связи\r\n"));
    EXPECT_EQ(ui.title, W("p110314.1 - опрос параметра"));
    EXPECT_FALSE(ui.HasTimer(TIMER_RETRY));
    EXPECT_EQ(ui.file_errors.size(), 1u);
    EXPECT_EQ(ui.beeps, 0);
    ::unlink(dir.File(LogName()).c_str());
  }
}

TEST_F(PeriodicTest, FailedFlushKeepsEveryLineForTheNextOne) {
  StartPolling(true, true);
  const std::string started = LogBytes();
  QuietTicks(3);
  {
    FileHolder other(dir.File(LogName()));
    ASSERT_TRUE(ui.Tick(dlg, TIMER_FLUSH));
    ASSERT_EQ(ui.file_errors.size(), 1u);
    EXPECT_EQ(ui.file_errors[0].file, "p110314.1");
    EXPECT_EQ(ui.beeps, 0);
    EXPECT_EQ(LogBytes(), started);
    QuietTicks(2);
  }
  ASSERT_TRUE(ui.Tick(dlg, TIMER_FLUSH));
  EXPECT_EQ(ui.beeps, 1);
  const std::string log = LogBytes();
  EXPECT_EQ(CountLines(log), 2u + 5u);
  std::string lines;  // in poll order, none lost, none twice
  for (int cs = 5; cs <= 25; cs += 5)
    lines += "12:00:00." + std::string(cs < 10 ? "0" : "") + std::to_string(cs) + "\t" +
             std::to_string(cs) + "\t" + W("Error 100h нет связи\r\n");
  EXPECT_EQ(log, started + lines);
}

TEST_F(PeriodicTest, FlushesFailingWhileTheErrorBoxIsOpenShareIt) {
  StartPolling(true, true);
  QuietTicks(2);
  FileHolder other(dir.File(LogName()));
  ui.inside_file_error = [&] {
    ui.Tick(dlg, TIMER_FLUSH);  // still held: no second box
    clock.AdvanceMs(50);
    ui.Tick(dlg, TIMER_QUIET_POLL);  // polling goes on behind the box
    other.Release();
    ui.Tick(dlg, TIMER_FLUSH);  // now it writes everything, once
  };
  ASSERT_TRUE(ui.Tick(dlg, TIMER_FLUSH));
  EXPECT_EQ(ui.file_errors.size(), 1u);
  EXPECT_EQ(ui.max_open_boxes, 1);
  EXPECT_EQ(ui.log_box_written, 1);  // the box still open says the lines are in the log
  EXPECT_EQ(ui.beeps, 1);
  EXPECT_TRUE(dlg.Engine().WaitingText().empty());
  EXPECT_EQ(CountLines(LogBytes()), 2u + 3u);
}

// The exit's question when the final flush fails: the lines saved to a file the user
// chooses (the question comes back when no file is chosen or the file does not take them),
// lost, or kept by staying. Nothing waiting: no question.
TEST_F(PeriodicTest, ExitAfterAFailedFinalFlushAsksFirst) {
  const std::string kSave = W("&Сохранить в файл...");
  const std::string kLose = W("&Выйти без записи");
  const std::string kStay = W("&Остаться");
  const std::string kRetry = "SetTimer 4 1000";  // staying: the kept lines' retry timer
  struct Case {
    const char* name;
    int quiet_lines;
    std::vector<std::string> answers;               // given in turn; none left: Esc
    std::vector<std::optional<std::string>> files;  // chosen in turn: nullopt cancels
    enum { kEnds, kStays } end;
    std::vector<std::string> events;  // from the exit press on, after the log's error box
    const char* saved_to;             // the file that took the lines; "" none
  };
  const Case cases[] = {
      {"lose them", 2, {kLose}, {}, Case::kEnds, {"Ask", "EndDialog 2"}, ""},
      {"stay", 2, {kStay}, {}, Case::kStays, {"Ask", kRetry}, ""},
      {"Esc stays", 2, {}, {}, Case::kStays, {"Ask", kRetry}, ""},
      {"save",
       2,
       {kSave},
       {"kept.txt"},
       Case::kEnds,
       {"Ask", "ChooseSaveFile", "EndDialog 2"},
       "kept.txt"},
      {"save to the end of a file there",
       2,
       {kSave},
       {"old.txt"},
       Case::kEnds,
       {"Ask", "ChooseSaveFile", "EndDialog 2"},
       "old.txt"},
      {"no file chosen, then lose them",
       2,
       {kSave, kLose},
       {std::nullopt},
       Case::kEnds,
       {"Ask", "ChooseSaveFile", "Ask", "EndDialog 2"},
       ""},
      {"no file chosen, then stay",
       2,
       {kSave},
       {std::nullopt},
       Case::kStays,
       {"Ask", "ChooseSaveFile", "Ask", kRetry},
       ""},
      {"the file does not take them, then another does",
       2,
       {kSave, kSave},
       {"folder", "kept.txt"},
       Case::kEnds,
       {"Ask", "ChooseSaveFile", "FileError folder", "Ask", "ChooseSaveFile", "EndDialog 2"},
       "kept.txt"},
      {"nothing waiting", 0, {}, {}, Case::kEnds, {"EndDialog 2"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui = FakeDialog();
    ::unlink(dir.File("tolvekmy.cfg").c_str());
    std::filesystem::remove_all(dir.File("kept.txt"));
    std::filesystem::remove_all(dir.File("folder"));
    WriteFileBytes(dir.File("old.txt"), "old\r\n");
    ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0755), 0);
    ui.answers_to_give.assign(c.answers.begin(), c.answers.end());
    ui.files_to_choose.assign(c.files.begin(), c.files.end());
    StartPolling(true, true);
    QuietTicks(c.quiet_lines);
    const size_t lines_before = CountLines(LogBytes());
    const std::string waiting = dlg.Engine().WaitingText();
    {
      FileHolder other(dir.File(LogName()));
      ui.events.clear();
      ui.Click(dlg, IDCANCEL);
    }
    std::vector<std::string> events = {"KillTimer 2", "KillTimer 3", "FileError " + LogName()};
    events.insert(events.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(ui.events, events);
    EXPECT_TRUE(ui.answers_not_offered.empty());
    EXPECT_EQ(ui.file_errors.size(),
              static_cast<size_t>(std::count_if(events.begin(), events.end(), [](auto& e) {
                return e.rfind("FileError ", 0) == 0;
              })));
    EXPECT_EQ(ui.beeps, 0);
    if (c.quiet_lines == 0) {  // nothing to lose: no question
      EXPECT_TRUE(ui.questions.empty());
      EXPECT_EQ(ui.end_result, IDCANCEL);
      continue;
    }
    for (size_t i = 0; i < ui.questions.size(); ++i) {
      EXPECT_EQ(ui.questions[i],
                W("2 строки измерений не записаны в файл ") + LogName() +
                    W(". Сохранить их в другой файл? Если выйти без записи, эти измерения будут "
                      "потеряны."));
      EXPECT_EQ(ui.offered_answers[i],
                (std::vector<std::string>{kSave, kLose, kStay + "[default][cancel]"}));
    }
    for (const auto& [title, suggested] : ui.save_dialogs) {
      EXPECT_EQ(title, W("Сохранить строки измерений (дописываются в конец файла)"));
      EXPECT_EQ(suggested, LogName() + ".unsaved");
    }
    EXPECT_EQ(CountLines(LogBytes()), lines_before);  // the log never took them
    const std::string saved_to = c.saved_to;
    if (saved_to == "old.txt") {
      EXPECT_EQ(ReadFileBytes(dir.File("old.txt")), "old\r\n" + waiting);
    } else {
      EXPECT_EQ(ReadFileBytes(dir.File("old.txt")), "old\r\n");
      if (!saved_to.empty()) {
        EXPECT_EQ(ReadFileBytes(dir.File(saved_to)), waiting);
      }
    }
    if (c.end == Case::kEnds) {
      EXPECT_EQ(ui.end_result, IDCANCEL);
      EXPECT_EQ(ReadFileBytes(dir.File("tolvekmy.cfg")).size(), 32u);
      EXPECT_EQ(dlg.Engine().WaitingLines(), saved_to.empty() ? 2u : 0u);
      continue;
    }
    // Staying: polling is stopped and the lines wait for the next write.
    EXPECT_FALSE(ui.end_result.has_value());
    EXPECT_EQ(ReadFileBytes(dir.File("tolvekmy.cfg")), "");
    ExpectStopped(/*lines_waiting=*/true);
    EXPECT_EQ(CountLines(dlg.Engine().WaitingText()), 2u);
    ui.Click(dlg, IDC_STOP);  // disabled: nothing happens
    EXPECT_EQ(CountLines(dlg.Engine().WaitingText()), 2u);
    const size_t asked = ui.questions.size();
    ui.Click(dlg, IDCANCEL);
    EXPECT_EQ(ui.end_result, IDCANCEL);
    EXPECT_EQ(ui.questions.size(), asked);
    EXPECT_EQ(ui.beeps, 1);
    EXPECT_EQ(CountLines(LogBytes()), lines_before + 2);
  }
}

// While lines that a failed write left wait in memory, the title says how many, shown or
// quiet, polling or stopped, until a write takes them. Quiet lines waiting for their flush
// are no such lines.
TEST_F(PeriodicTest, TheTitleCountsTheLinesThatWaitAfterAFailedWrite) {
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "shown");
    ui = FakeDialog();
    StartPolling(true, quiet);
    const std::string base = LogName() + W(" - опрос параметра");
    // The count and its words agree: one line waits, two to four lines wait.
    auto waiting = [&](int n) {
      static const char* const kWaiting[] = {"", " - 1 строка ждёт записи",
                                             " - 2 строки ждут записи", " - 3 строки ждут записи",
                                             " - 4 строки ждут записи"};
      return base + W(kWaiting[n]);
    };
    EXPECT_EQ(ui.title, base);
    if (quiet) {
      QuietTicks(3);
      EXPECT_EQ(ui.title, base);
    }
    {
      FileHolder other(dir.File(LogName()));
      if (quiet) {
        ASSERT_TRUE(ui.Tick(dlg, TIMER_FLUSH));
        EXPECT_EQ(ui.title, waiting(3));
        QuietTicks(1);
        EXPECT_EQ(ui.title, waiting(4));
      } else {
        ASSERT_TRUE(ui.Tick(dlg, TIMER_POLL));
        EXPECT_EQ(ui.title, waiting(1));
        ASSERT_TRUE(ui.Tick(dlg, TIMER_POLL));
        EXPECT_EQ(ui.title, waiting(2));
      }
      ASSERT_EQ(ui.file_errors.size(), 1u);
      ui.Click(dlg, IDC_STOP);  // its write fails too: the lines still wait
      EXPECT_EQ(ui.title, waiting(quiet ? 4 : 2));
      EXPECT_EQ(dlg.Engine().WaitingLines(), quiet ? 4u : 2u);
    }
    ASSERT_TRUE(ui.Tick(dlg, TIMER_RETRY));  // the log takes them
    EXPECT_EQ(dlg.Engine().WaitingLines(), 0u);
    EXPECT_EQ(ui.title, base);
  }
}

// Staying at the exit whose final write failed keeps the lines for the retry timer, whatever
// ran before the exit: single logged sends, shown or quiet polling. Once the file takes them,
// a retry tick writes them and the open log-error box is told.
TEST_F(PeriodicTest, StayingAtTheExitKeepsRetryingTheWaitingLines) {
  struct Case {
    const char* name;
    int mode;  // what ran when the user pressed the exit
  };
  const Case cases[] = {{"single sends", POLL_IDLE}, {"shown", POLL_SHOWN}, {"quiet", POLL_QUIET}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui = FakeDialog();
    Start();
    std::filesystem::remove(dir.File(LogName()));  // the log of the case before
    std::optional<FileHolder> other;
    if (c.mode == POLL_IDLE) {
      Boxes(false, true, false);
      Entries("1", "0", "0");
      other.emplace(dir.File(LogName()));
      ASSERT_TRUE(ui.Click(dlg, IDC_SEND));  // its header and record wait
    } else {
      BeginPolling(true, c.mode == POLL_QUIET);
      if (c.mode == POLL_QUIET) QuietTicks(2);
      other.emplace(dir.File(LogName()));
      if (c.mode == POLL_SHOWN) {
        ASSERT_TRUE(ui.Tick(dlg, TIMER_POLL));
      }
    }
    ui.Click(dlg, IDCANCEL);  // no answer given: Esc, which stays
    ASSERT_EQ(ui.questions.size(), 1u);
    ASSERT_FALSE(ui.end_result.has_value());
    EXPECT_EQ(dlg.Engine().PollMode(), POLL_IDLE);
    const size_t waiting = dlg.Engine().WaitingLines();
    ASSERT_GT(waiting, 0u);
    ASSERT_TRUE(ui.HasTimer(TIMER_RETRY));
    EXPECT_EQ(ui.Interval(TIMER_RETRY), RETRY_INTERVAL_MS);

    ASSERT_TRUE(ui.Tick(dlg, TIMER_RETRY));  // still held: the lines go on waiting
    EXPECT_EQ(dlg.Engine().WaitingLines(), waiting);
    EXPECT_TRUE(ui.HasTimer(TIMER_RETRY));
    EXPECT_EQ(ui.file_errors.size(), 1u);

    other.reset();
    const size_t logged = CountLines(LogBytes());
    ASSERT_TRUE(ui.Tick(dlg, TIMER_RETRY));
    EXPECT_EQ(dlg.Engine().WaitingLines(), 0u);
    EXPECT_EQ(CountLines(LogBytes()), logged + waiting);
    EXPECT_FALSE(ui.HasTimer(TIMER_RETRY));
    EXPECT_EQ(ui.title.find(W("ждут записи")), std::string::npos) << ui.title;
    EXPECT_EQ(ui.logs_written, (std::vector<std::string>{LogName()}));
  }
}

TEST_F(PeriodicTest, StopAfterAFailedFlushLeavesTheLinesToTheExit) {
  StartPolling(true, true);
  QuietTicks(2);
  {
    FileHolder other(dir.File(LogName()));
    ui.Click(dlg, IDC_STOP);
  }
  EXPECT_EQ(ui.file_errors.size(), 1u);
  EXPECT_EQ(ui.beeps, 0);
  ExpectStopped(/*lines_waiting=*/true);
  EXPECT_EQ(CountLines(dlg.Engine().WaitingText()), 2u);

  dlg.OnStop();  // Stop while idle writes nothing
  EXPECT_EQ(CountLines(dlg.Engine().WaitingText()), 2u);
  EXPECT_EQ(ui.beeps, 0);

  ui.events.clear();
  ui.Click(dlg, IDCANCEL);
  EXPECT_EQ(ui.events, (std::vector<std::string>{"KillTimer 4", "Beep", "EndDialog 2"}));
  EXPECT_EQ(CountLines(LogBytes()), 4u);
  EXPECT_TRUE(ui.questions.empty());
}

// Lines kept by a failed flush reach the file before anything logged later, so they never
// stand under the header of another parameter.
TEST_F(PeriodicTest, KeptLinesGoBeforeTheNextLoggedPoll) {
  StartPolling(true, true);
  QuietTicks(2);
  {
    FileHolder other(dir.File(LogName()));
    ui.Click(dlg, IDC_STOP);
  }
  ASSERT_EQ(CountLines(dlg.Engine().WaitingText()), 2u);
  const std::string before = LogBytes();
  const std::string kept = dlg.Engine().WaitingText();

  ASSERT_TRUE(ui.Click(dlg, IDC_PERIODIC));  // a single logged send, for another Z
  Entries("1", "5", "0", "50");
  ASSERT_TRUE(ui.Click(dlg, IDC_SEND));
  EXPECT_TRUE(dlg.Engine().WaitingText().empty());
  const std::string log = LogBytes();
  ASSERT_EQ(log.substr(0, before.size() + kept.size()), before + kept);
  const std::string header = W("COM1, сетевой номер 1, Z=5h, R=0h\r\n");
  EXPECT_EQ(log.substr(before.size() + kept.size(), header.size()), header);
  EXPECT_EQ(CountLines(log), CountLines(before) + 2u + 2u);
  EXPECT_EQ(ui.file_errors.size(), 1u);  // only the Stop's
}

// A termination writes out the quiet buffer and saves the settings without any box; lines the
// log does not take go to a file beside it.
TEST_F(PeriodicTest, TerminationLosesNothingAndAsksNothing) {
  for (bool log_held : {false, true}) {
    SCOPED_TRACE(log_held ? "log held by another program" : "log writable");
    ui = FakeDialog();
    ::unlink(dir.File("tolvekmy.cfg").c_str());
    StartPolling(true, true);
    QuietTicks(3);
    const std::string before = LogBytes();
    const std::string waiting = dlg.Engine().WaitingText();
    std::vector<std::string> notes;
    {
      std::optional<FileHolder> other;
      if (log_held) other.emplace(dir.File(LogName()));
      notes = dlg.OnTerminate();
    }
    EXPECT_TRUE(ui.file_errors.empty());
    EXPECT_TRUE(ui.questions.empty());
    EXPECT_FALSE(ui.end_result.has_value());  // the caller ends the program
    EXPECT_TRUE(ui.timers.empty());
    EXPECT_EQ(ReadFileBytes(dir.File("tolvekmy.cfg")).size(), 32u);
    if (log_held) {
      EXPECT_EQ(LogBytes(), before);
      EXPECT_EQ(ReadFileBytes(dir.File(LogName() + ".unsaved")), waiting);
      ASSERT_EQ(notes.size(), 1u);
      EXPECT_NE(notes[0].find(LogName() + ".unsaved"), std::string::npos) << notes[0];
      EXPECT_EQ(ui.beeps, 0);
    } else {
      EXPECT_EQ(LogBytes(), before + waiting);
      EXPECT_TRUE(notes.empty());
    }
    EXPECT_TRUE(dlg.OnTerminate().empty());  // once only
    ::unlink(dir.File(LogName()).c_str());
  }
}

TEST_F(PeriodicTest, FailedSettingsSaveIsReportedAndTheToolStillEnds) {
  Start();
  ASSERT_EQ(::mkdir(dir.File("tolvekmy.cfg").c_str(), 0755), 0);
  ui.Click(dlg, IDCANCEL);
  ASSERT_EQ(ui.file_errors.size(), 1u);
  EXPECT_EQ(ui.file_errors[0].file, "tolvekmy.cfg");
  EXPECT_EQ(ui.file_errors[0].cause, "Is a directory");
  EXPECT_EQ(ui.end_result, IDCANCEL);
}

TEST_F(PeriodicTest, SettingsSavedAtExitComeBackAtTheNextStart) {
  Start();
  ui.Click(dlg, IDCANCEL);  // first end without a file and without a poll
  EXPECT_EQ(ReadFileBytes(dir.File("tolvekmy.cfg")), "tolvekcfg 1001BAAAAAAAAAIODA0000");

  ui = FakeDialog();
  Start();
  EXPECT_EQ(ui.Text(IDC_NET_NUMBER), "0");
  EXPECT_EQ(ui.Text(IDC_PERIOD), "1000");
  Entries("300", "1a", "5", "100000");  // typed, sent, then cut by the file
  ui.Select(IDC_PORT, 2);
  ui.Select(IDC_DATA_TYPE, DATA_KDFP);
  Boxes(true, true, true);
  ui.Click(dlg, IDC_PERIODIC);  // the no-display mark stays on the disabled box
  ui.Click(dlg, IDC_SEND);
  Entries("7", "7", "7", "7");  // typed but never sent: not saved
  ui.Click(dlg, IDCANCEL);
  EXPECT_EQ(ReadFileBytes(dir.File("tolvekmy.cfg")), "tolvekcfg 1001DAMCKBFABAAKGI0110");

  ui = FakeDialog();
  Start();
  EXPECT_EQ(ui.Text(IDC_NET_NUMBER), "44");
  EXPECT_EQ(ui.Text(IDC_PERIOD), "34464");
  EXPECT_EQ(ui.Text(IDC_Z), "1a");
  EXPECT_EQ(ui.GetCurSel(IDC_PORT), 2);
  EXPECT_FALSE(ui.Checked(IDC_NO_DISPLAY));  // shown only with periodic and logging set
}
