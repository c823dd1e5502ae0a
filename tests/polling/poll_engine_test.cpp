// The poll engine on its own: a sink that records what the engine asks of a front end, a
// settable clock and a scripted line, in a fresh working directory.
#include "poll_engine.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cp1251.h"
#include "cp1251_text.h"
#include "fake_clock.h"
#include "platform.h"
#include "scripted_line.h"
#include "temp_dir.h"

#ifdef _WIN32
#include <windows.h>

#include "system_text_win.h"
#endif

namespace {

class RecordingSink : public IPollSink {
 public:
  void SetTimer(int nTimer, int interval_ms) override { timers[nTimer] = interval_ms; }
  void KillTimer(int nTimer) override { timers.erase(nTimer); }
  void Beep() override { ++beeps; }
  void OnPollingStarted(int nMode) override { started.push_back(nMode); }
  void OnShownTick() override {
    ++shown_ticks;
    if (engine != nullptr) engine->Send(request);
  }
  void OnLogInUse(const char*) override { ++log_in_use; }
  void OnLogError(const char* file, const std::string& cause, size_t waiting) override {
    errors.push_back(std::string(file) + ": " + cause + " (" + std::to_string(waiting) + ")");
    if (inside_error) inside_error();
  }
  void OnLogWritten(const char*) override { ++recovered; }
  void OnPollResult(const PollResult& result) override { results.push_back(result.nResult); }

  // A live timer ticks: what the front end's event loop does.
  void Tick(int nTimer) {
    ASSERT_TRUE(timers.count(nTimer)) << "no timer " << nTimer;
    engine->OnTimer(nTimer);
  }

  CPollEngine* engine = nullptr;
  PollRequest request;  // what a shown tick sends
  std::map<int, int> timers;
  int beeps = 0;
  std::vector<int> started;
  int shown_ticks = 0;
  int log_in_use = 0;
  std::vector<std::string> errors;
  int recovered = 0;
  std::vector<int> results;
  std::function<void()> inside_error;
};

// A scripted line that can be interrupted, as the headless poller's signal handler does.
class InterruptibleLine : public ScriptedLine {
 public:
  void Interrupt() override { interrupted = true; }
  void ClearInterrupt() override { interrupted = false; }
  bool Interrupted() const override { return interrupted; }
  // The interrupt comes while the reply arrives: the read takes it whole all the same.
  size_t Read(uint8_t* buf, size_t len) override {
    if (interrupt_while_reading) interrupted = true;
    return ScriptedLine::Read(buf, len);
  }
  bool interrupted = false;
  bool interrupt_while_reading = false;
};

class PollEngineTest : public ::testing::Test {
 protected:
  PollEngineTest() {
    sink.engine = &engine;
    engine.Reset();
    engine.ChooseLogFile();
  }

  static PollRequest Request(bool periodic, bool log, bool quiet, int period = 50) {
    PollRequest r;
    r.nNetNumber = 1;
    r.nPeriod = period;
    r.bPeriodic = periodic;
    r.bLog = log;
    r.bQuiet = quiet;
    return r;
  }

  std::string Log() const { return ReadFileBytes(dir.File(engine.LogFile())); }

  TempDir dir;
  ScopedChdir cd{dir.path()};
  FakeClock clock;
  InterruptibleLine line;
  RecordingSink sink;
  CPollEngine engine{sink, line, clock};
};

}  // namespace

TEST(PollPeriod, FloorAndFlushInterval) {
  EXPECT_EQ(PollPeriod(-5), 50);
  EXPECT_EQ(PollPeriod(0), 50);
  EXPECT_EQ(PollPeriod(49), 50);
  EXPECT_EQ(PollPeriod(51), 51);
  EXPECT_EQ(FlushInterval(50), 2550);
  EXPECT_EQ(FlushInterval(1000), 50050);
  EXPECT_EQ(FlushInterval(42949672), INT_MAX);
}

// A network line keeps its connection while polling runs, and lets it go when polling stops,
// at the exit, and after a poll that starts no polling.
TEST_F(PollEngineTest, LineIsReleasedWhenNoPollingRuns) {
  engine.Send(Request(false, false, false));
  EXPECT_EQ(line.releases, 1);
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "shown");
    const int before = line.releases;
    engine.Send(Request(true, false, quiet));
    engine.OnTimer(quiet ? TIMER_QUIET_POLL : TIMER_POLL);
    engine.OnTimer(quiet ? TIMER_QUIET_POLL : TIMER_POLL);
    EXPECT_EQ(line.releases, before);
    EXPECT_TRUE(engine.Stop());
    EXPECT_EQ(line.releases, before + 1);
  }
  const int before = line.releases;
  engine.Send(Request(true, false, false));
  engine.Exit();
  EXPECT_EQ(line.releases, before + 1);
}

TEST_F(PollEngineTest, TimersOfEachModeFollowThePeriodFloor) {
  struct Case {
    bool quiet;
    int period;
    std::map<int, int> timers;
  };
  for (const Case& c : {Case{false, 10, {{TIMER_POLL, 50}}},
                        Case{true, 10, {{TIMER_QUIET_POLL, 50}, {TIMER_FLUSH, 2550}}},
                        Case{true, 1000, {{TIMER_QUIET_POLL, 1000}, {TIMER_FLUSH, 50050}}}}) {
    SCOPED_TRACE(testing::Message() << (c.quiet ? "quiet " : "shown ") << c.period);
    const PollResult r = engine.Send(Request(true, false, c.quiet, c.period));
    EXPECT_TRUE(r.bStarted);
    EXPECT_EQ(r.nPeriod, c.timers.begin()->second);
    EXPECT_EQ(sink.timers, c.timers);
    EXPECT_EQ(engine.PollMode(), c.quiet ? POLL_QUIET : POLL_SHOWN);
    // A second send while polling runs creates no timer again.
    EXPECT_FALSE(engine.Send(Request(true, false, c.quiet, c.period)).bStarted);
    EXPECT_TRUE(engine.Stop());
    EXPECT_TRUE(sink.timers.empty());
    EXPECT_EQ(engine.PollMode(), POLL_IDLE);
  }
  EXPECT_EQ(sink.started, (std::vector<int>{POLL_SHOWN, POLL_QUIET, POLL_QUIET}));
}

// The quiet run repeats the starting request whatever a later request says; the header is
// written once per run and forgotten at Stop; the elapsed time counts from the run's first
// logged poll.
TEST_F(PollEngineTest, RunRulesHeaderBaseAndQuietBuffer) {
  line.Reply(FloatReply(1, 0, 0, 1.5f));
  engine.Send(Request(true, true, true));
  clock.AdvanceMs(50);
  line.Reply(FloatReply(1, 0, 0, 2.5f));
  sink.Tick(TIMER_QUIET_POLL);
  clock.AdvanceMs(50);
  sink.Tick(TIMER_QUIET_POLL);  // the script ran out: no reply
  EXPECT_EQ(engine.WaitingLines(), 2u);
  EXPECT_EQ(Log(), W("COM1, сетевой номер 1, Z=0h, R=0h\r\n12:00:00.00\t0\t1,5\r\n"));
  sink.Tick(TIMER_FLUSH);
  EXPECT_EQ(sink.beeps, 1);
  EXPECT_TRUE(engine.Stop());
  EXPECT_EQ(sink.beeps, 2);  // Stop writes out the (empty) buffer and beeps

  clock.AdvanceMs(1000);
  engine.Send(Request(false, true, false));  // a new block: header again, elapsed from 0
  EXPECT_EQ(Log(), W("COM1, сетевой номер 1, Z=0h, R=0h\r\n12:00:00.00\t0\t1,5\r\n"
                     "12:00:00.05\t5\t2,5\r\n"
                     "12:00:00.10\t10\tError 100h нет связи\r\n"
                     "COM1, сетевой номер 1, Z=0h, R=0h\r\n"
                     "12:00:01.10\t0\tНет связи\r\n"));
  EXPECT_EQ(line.requests.size(), 4u);
}

// A shown poll logs a number with the decimal comma and a text as it came, points and all;
// the screen keeps the points either way.
TEST_F(PollEngineTest, ShownRecordsTakeTheCommaOnlyForNumbers) {
  struct Case {
    Bytes reply;
    int type;
    const char* shown;
    const char* logged;
  };
  const Case cases[] = {
      {FloatReply(1, 0, 0, 1.5f), DATA_FLOAT, "1.5", "1,5"},
      {MakeFrame(1, 0x10, 0, 0, {0x30, 0x00, 0x00, 0x80}), DATA_KDFP, "1.5", "1,5"},
      {AsciiReply(1, 0, 0, "V1.0"), DATA_ASCII, "V1.0", "V1.0"},
      {AsciiReply(1, 0, 0, "1.5"), DATA_ASCII, "1.5", "1.5"},
  };
  std::string expected = W("COM1, сетевой номер 1, Z=0h, R=0h\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    line.Reply(c.reply);
    PollRequest request = Request(false, true, false);
    request.nDataType = c.type;
    EXPECT_EQ(engine.Send(request).texts.strValue, c.shown);
    expected += std::string("12:00:00.00\t0\t") + c.logged + "\r\n";
    EXPECT_EQ(Log(), expected);
  }
}

// The poll that starts quiet polling logs its value as every later quiet poll does, while
// the screen shows only its request.
TEST_F(PollEngineTest, QuietStartLogsItsValue) {
  struct Case {
    Bytes reply;  // empty: no reply
    int type;
    bool log;  // the request asks for the log too; a quiet start is logged either way
    const char* logged;
  };
  const Case cases[] = {
      {FloatReply(1, 0, 0, 1.5f), DATA_FLOAT, true, "1,5"},
      {AsciiReply(1, 0, 0, "V1.0"), DATA_ASCII, true, "V1.0"},
      {ErrorReply(1, 0, 0, 0x1F), DATA_KDFP, true, "Error 1Fh"},
      {{}, DATA_FLOAT, true, "Error 100h нет связи"},
      {FloatReply(1, 0, 0, 2.5f), DATA_FLOAT, false, "2,5"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    engine.UseLogFile("quiet-start." + std::to_string(++n));
    if (c.reply.empty())
      line.Silence();
    else
      line.Reply(c.reply);
    PollRequest request = Request(true, c.log, true);
    request.nDataType = c.type;
    const PollResult r = engine.Send(request);
    EXPECT_TRUE(r.bStarted);
    EXPECT_EQ(r.texts.strReceived, "");
    EXPECT_EQ(r.texts.strValue, "");
    EXPECT_EQ(Log(),
              W("COM1, сетевой номер 1, Z=0h, R=0h\r\n12:00:00.00\t0\t") + W(c.logged) + "\r\n");
    EXPECT_TRUE(engine.Stop());
  }
}

// A logged poll whose port, network number, Z or R differ from the header in force writes
// its own header first, and its elapsed time counts from that header's first record; a poll
// of the parameter in force adds to it. A poll that is not logged changes nothing.
TEST_F(PollEngineTest, EachParameterLogsUnderItsOwnHeader) {
  struct Poll {
    int port, net, z, r;
    bool log;
    const char* lines;  // what the poll adds to the log, 100 ms after the poll before it
  };
  const Poll polls[] = {
      {1, 1, 0, 0, true, "COM1, сетевой номер 1, Z=0h, R=0h\r\n12:00:00.00\t0\tНет связи\r\n"},
      {1, 1, 0, 0, true, "12:00:00.10\t10\tНет связи\r\n"},
      {1, 2, 0, 0, true, "COM1, сетевой номер 2, Z=0h, R=0h\r\n12:00:00.20\t0\tНет связи\r\n"},
      {1, 2, 1, 0, true, "COM1, сетевой номер 2, Z=1h, R=0h\r\n12:00:00.30\t0\tНет связи\r\n"},
      {1, 2, 1, 1, true, "COM1, сетевой номер 2, Z=1h, R=1h\r\n12:00:00.40\t0\tНет связи\r\n"},
      {2, 2, 1, 1, true, "COM2, сетевой номер 2, Z=1h, R=1h\r\n12:00:00.50\t0\tНет связи\r\n"},
      {1, 1, 0, 0, false, ""},
      {2, 2, 1, 1, true, "12:00:00.70\t20\tНет связи\r\n"},
      {1, 1, 0, 0, true, "COM1, сетевой номер 1, Z=0h, R=0h\r\n12:00:00.80\t0\tНет связи\r\n"},
  };
  std::string expected;
  for (const Poll& p : polls) {
    SCOPED_TRACE(p.lines);
    PollRequest request = Request(false, p.log, false);
    request.nPort = p.port;
    request.nNetNumber = p.net;
    request.nZ = p.z;
    request.nR = p.r;
    engine.Send(request);
    expected += W(p.lines);
    EXPECT_EQ(Log(), expected);
    clock.AdvanceMs(100);
  }
}

// Quiet polling started right after a logged poll of another parameter logs under a header
// of its own, its buffered lines too, counted from its own first record.
TEST_F(PollEngineTest, QuietRunAfterAnotherParameterHasItsOwnHeader) {
  PollRequest single = Request(false, true, false);
  single.nZ = 5;
  engine.Send(single);
  clock.AdvanceMs(1000);
  line.Reply(FloatReply(1, 0, 0, 1.5f));
  line.Reply(FloatReply(1, 0, 0, 2.5f));
  engine.Send(Request(true, true, true));
  clock.AdvanceMs(50);
  sink.Tick(TIMER_QUIET_POLL);
  EXPECT_TRUE(engine.Stop());
  EXPECT_EQ(Log(), W("COM1, сетевой номер 1, Z=5h, R=0h\r\n12:00:00.00\t0\tНет связи\r\n"
                     "COM1, сетевой номер 1, Z=0h, R=0h\r\n12:00:01.00\t0\t1,5\r\n"
                     "12:00:01.05\t5\t2,5\r\n"));
}

// A header due while the file refuses every write waits with the lines, in its place: once
// the file takes them, each record stands under its own parameter.
TEST_F(PollEngineTest, HeadersWaitInTheirPlaceWhileTheFileRefuses) {
  const std::string log = dir.File(engine.LogFile());
  ASSERT_EQ(::mkdir(log.c_str(), 0755), 0);
  for (int z : {1, 1, 2, 1}) {
    PollRequest request = Request(false, true, false);
    request.nZ = z;
    engine.Send(request);
    clock.AdvanceMs(100);
  }
  EXPECT_EQ(engine.WaitingLines(), 7u);
  ASSERT_EQ(::rmdir(log.c_str()), 0);
  sink.Tick(TIMER_RETRY);
  EXPECT_EQ(Log(), W("COM1, сетевой номер 1, Z=1h, R=0h\r\n12:00:00.00\t0\tНет связи\r\n"
                     "12:00:00.10\t10\tНет связи\r\n"
                     "COM1, сетевой номер 1, Z=2h, R=0h\r\n12:00:00.20\t0\tНет связи\r\n"
                     "COM1, сетевой номер 1, Z=1h, R=0h\r\n12:00:00.30\t0\tНет связи\r\n"));
}

// A run that goes on in the day's latest log, which ends under its parameter, writes no
// second header, and its elapsed time counts from that header's first record. A run of
// another parameter opens a new log, and so does the first parameter's next run after it.
TEST_F(PollEngineTest, RunsGoOnInTheLatestLogOnlyUnderTheirOwnHeader) {
  const std::string z0 = W("COM1, сетевой номер 1, Z=0h, R=0h\r\n11:59:00.00\t0\t1,5\r\n");
  WriteFileBytes(dir.File("p110314.1"), z0);
  PollRequest other = Request(false, true, false);
  other.nZ = 1;
  struct Run {
    PollRequest request;
    const char* file;
    std::string log;  // the whole file after the run
  };
  const Run runs[] = {
      {Request(false, true, false), "p110314.1", z0 + "12:00:00.00\t6000\t2,5\r\n"},
      {other, "p110314.2", W("COM1, сетевой номер 1, Z=1h, R=0h\r\n12:00:01.00\t0\t2,5\r\n")},
      {other, "p110314.2",
       W("COM1, сетевой номер 1, Z=1h, R=0h\r\n12:00:01.00\t0\t2,5\r\n"
         "12:00:02.00\t100\t2,5\r\n")},
      {Request(true, true, true), "p110314.3",
       W("COM1, сетевой номер 1, Z=0h, R=0h\r\n12:00:03.00\t0\t2,5\r\n")},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.file);
    engine.Reset();
    engine.ChooseLogFileFor(run.request);
    EXPECT_STREQ(engine.LogFile(), run.file);
    line.Reply(FloatReply(1, run.request.nZ, 0, 2.5f));
    engine.Send(run.request);
    engine.Stop();
    EXPECT_EQ(Log(), run.log);
    clock.AdvanceMs(1000);
  }
  EXPECT_EQ(ReadFileBytes(dir.File("p110314.1")), z0 + "12:00:00.00\t6000\t2,5\r\n");
}

TEST_F(PollEngineTest, TwoEnginesKeepSeparateState) {
  TempDir other_dir;
  RecordingSink other_sink;
  ScriptedLine other_line;
  CPollEngine other(other_sink, other_line, clock);
  other_sink.engine = &other;
  other.Reset();
  other.UseLogFile(other_dir.path() + "/other.log");

  engine.Send(Request(true, true, true));
  clock.AdvanceMs(500);
  other.Send(Request(false, true, false));
  sink.Tick(TIMER_QUIET_POLL);

  EXPECT_EQ(engine.PollMode(), POLL_QUIET);
  EXPECT_EQ(other.PollMode(), POLL_IDLE);
  EXPECT_EQ(engine.WaitingLines(), 1u);
  EXPECT_EQ(other.WaitingLines(), 0u);
  EXPECT_EQ(engine.BaseTime(), 4320000);
  EXPECT_EQ(other.BaseTime(), 4320050);
  // Each wrote its own header: one engine's header flag is not the other's.
  EXPECT_EQ(ReadFileBytes(other_dir.path() + "/other.log"),
            W("COM1, сетевой номер 1, Z=0h, R=0h\r\n12:00:00.50\t0\tНет связи\r\n"));
  EXPECT_TRUE(other_sink.timers.empty());
}

// Ticks that fall due while a poll runs (inside its error box) are dropped, not made up.
TEST_F(PollEngineTest, BusyEngineDropsTicks) {
  ASSERT_EQ(::mkdir(dir.File(engine.LogFile()).c_str(), 0755), 0);
  sink.request = Request(true, true, false);
  sink.inside_error = [&] {
    engine.OnTimer(TIMER_POLL);
    engine.OnTimer(TIMER_RETRY);
  };
  engine.Send(sink.request);
  EXPECT_EQ(sink.shown_ticks, 0);
  EXPECT_EQ(line.requests.size(), 1u);
  EXPECT_FALSE(engine.Busy());
  sink.inside_error = nullptr;
  sink.Tick(TIMER_POLL);
  EXPECT_EQ(sink.shown_ticks, 1);
  EXPECT_EQ(line.requests.size(), 2u);
}

// A failed write keeps every line in order, tells the fault once, and the lines reach the
// file as soon as it takes them, by the retry timer outside quiet polling.
TEST_F(PollEngineTest, FailedWritesKeepLinesUntilTheFileTakesThem) {
  const std::string log = dir.File(engine.LogFile());
  ASSERT_EQ(::mkdir(log.c_str(), 0755), 0);
  engine.Send(Request(false, true, false));
  clock.AdvanceMs(100);
  engine.Send(Request(false, true, false));
  ASSERT_EQ(sink.errors.size(), 1u);
#ifdef _WIN32
  // Windows refuses to open a directory as a file with "access denied", in its own words.
  const std::string cause = Cp1251FromWin32Error(ERROR_ACCESS_DENIED);
#else
  const std::string cause = "Is a directory";
#endif
  EXPECT_EQ(sink.errors[0], "p110314.1: " + cause + " (2)");
  EXPECT_EQ(engine.WaitingLines(), 3u);
  EXPECT_EQ(sink.timers, (std::map<int, int>{{TIMER_RETRY, RETRY_INTERVAL_MS}}));
  sink.Tick(TIMER_RETRY);
  EXPECT_EQ(sink.errors.size(), 1u);

  ASSERT_EQ(::rmdir(log.c_str()), 0);
  sink.Tick(TIMER_RETRY);
  EXPECT_EQ(sink.recovered, 1);
  EXPECT_TRUE(sink.timers.empty());
  EXPECT_EQ(engine.WaitingLines(), 0u);
  EXPECT_EQ(Log(), W("COM1, сетевой номер 1, Z=0h, R=0h\r\n12:00:00.00\t0\tНет связи\r\n"
                     "12:00:00.10\t10\tНет связи\r\n"));
  EXPECT_EQ(sink.beeps, 0);  // only quiet flushes beep
}

// A poll cut short by an interrupt before any reply came is no measurement: it is neither
// logged nor buffered, and starts nothing.
TEST_F(PollEngineTest, InterruptedPollIsNoMeasurement) {
  engine.Send(Request(true, true, true));
  line.interrupted = true;
  sink.Tick(TIMER_QUIET_POLL);
  EXPECT_EQ(engine.WaitingLines(), 0u);
  line.interrupted = false;
  sink.Tick(TIMER_QUIET_POLL);
  EXPECT_EQ(engine.WaitingLines(), 1u);

  EXPECT_TRUE(engine.Stop());
  line.interrupted = true;
  const PollResult r = engine.Send(Request(true, true, false));
  EXPECT_TRUE(r.bInterrupted);
  EXPECT_FALSE(r.bStarted);
  EXPECT_EQ(engine.PollMode(), POLL_IDLE);
  EXPECT_EQ(sink.results.size(), 4u);  // every poll is reported, interrupted ones included
}

// A reply the line took whole is a measurement, even when a stop signal came while it
// arrived: a shown poll logs it, a quiet one buffers it.
TEST_F(PollEngineTest, ReplyTakenWholeAtAStopIsAMeasurement) {
  line.interrupt_while_reading = true;
  line.Reply(FloatReply(1, 0, 0, 1.5f));
  const PollResult shown = engine.Send(Request(false, true, false));
  EXPECT_TRUE(line.interrupted);
  EXPECT_EQ(shown.nResult, EXCH_OK);
  EXPECT_FALSE(shown.bInterrupted);
  EXPECT_EQ(Log(), W("COM1, сетевой номер 1, Z=0h, R=0h\r\n12:00:00.00\t0\t1,5\r\n"));

  line.interrupted = line.interrupt_while_reading = false;
  engine.Send(Request(true, true, true));  // quiet polling starts; its own poll is unanswered
  line.interrupt_while_reading = true;
  line.Reply(FloatReply(1, 0, 0, 2.5f));
  clock.AdvanceMs(50);
  sink.Tick(TIMER_QUIET_POLL);
  EXPECT_EQ(engine.WaitingText(), "12:00:00.05\t5\t2,5\r\n");
  EXPECT_EQ(sink.results, (std::vector<int>{EXCH_OK, EXCH_NO_REPLY, EXCH_OK}));
}

// A quiet tick that comes inside the log-error box of the poll that starts quiet polling is
// dropped: one request, and the lines waiting for the file stay as they were.
TEST_F(PollEngineTest, QuietTickInsideTheErrorBoxIsDropped) {
  ASSERT_EQ(::mkdir(dir.File(engine.LogFile()).c_str(), 0755), 0);
  size_t waiting_in_box = 0;
  sink.inside_error = [&] {
    waiting_in_box = engine.WaitingLines();
    engine.OnTimer(TIMER_QUIET_POLL);
  };
  engine.Send(Request(true, true, true));
  ASSERT_EQ(sink.errors.size(), 1u);
  EXPECT_EQ(line.requests.size(), 1u);
  EXPECT_EQ(waiting_in_box, 2u);  // the header and the starting poll's line
  EXPECT_EQ(engine.WaitingLines(), 2u);
  EXPECT_FALSE(engine.Busy());

  sink.inside_error = nullptr;
  sink.Tick(TIMER_QUIET_POLL);  // outside the box the tick polls
  EXPECT_EQ(line.requests.size(), 2u);
  EXPECT_EQ(engine.WaitingLines(), 3u);
}

// Stop after a fault cleared writes the lines it kept at once, and leaves no timer running.
TEST_F(PollEngineTest, StopWritesTheLinesOfAClearedFaultAtOnce) {
  const std::string log = dir.File(engine.LogFile());
  ASSERT_EQ(::mkdir(log.c_str(), 0755), 0);
  sink.request = Request(true, true, false);
  engine.Send(sink.request);  // shown polling starts; the header and its line wait
  ASSERT_EQ(engine.WaitingLines(), 2u);
  ASSERT_EQ(sink.timers.count(TIMER_RETRY), 1u);

  ASSERT_EQ(::rmdir(log.c_str()), 0);  // the fault clears before the retry timer ticks
  EXPECT_TRUE(engine.Stop());
  EXPECT_EQ(engine.WaitingLines(), 0u);
  EXPECT_EQ(Log(), W("COM1, сетевой номер 1, Z=0h, R=0h\r\n12:00:00.00\t0\tНет связи\r\n"));
  EXPECT_TRUE(sink.timers.empty());
  EXPECT_EQ(sink.recovered, 1);
}

// What waits at a termination goes to a file beside the log when the log refuses it.
TEST_F(PollEngineTest, RescueWaitingLines) {
  std::string cause;
  EXPECT_EQ(engine.RescueWaitingLines(cause), "");
  EXPECT_EQ(cause, "");
  const std::string log = dir.File(engine.LogFile());
  ASSERT_EQ(::mkdir(log.c_str(), 0755), 0);
  engine.Send(Request(true, true, true));
  EXPECT_FALSE(engine.Exit());
  const std::string waiting = engine.WaitingText();
  ASSERT_FALSE(waiting.empty());
  EXPECT_EQ(engine.RescueWaitingLines(cause), "p110314.1.unsaved");
  EXPECT_EQ(ReadFileBytes(dir.File("p110314.1.unsaved")), waiting);
  EXPECT_EQ(engine.WaitingLines(), 0u);
}

// Waiting lines saved to a file the user chose: added to its end and let go, the retry timer
// with them; a file that does not take them keeps them waiting.
TEST_F(PollEngineTest, SaveWaitingLinesToAChosenFile) {
  std::string cause = "?";
  EXPECT_TRUE(engine.SaveWaitingLines("nothing.txt", cause));  // nothing waits: no file
  EXPECT_EQ(cause, "");
  EXPECT_FALSE(FileOpensForReading("nothing.txt"));

  const std::string log = dir.File(engine.LogFile());
  ASSERT_EQ(::mkdir(log.c_str(), 0755), 0);
  engine.Send(Request(false, true, false));
  const std::string waiting = engine.WaitingText();
  ASSERT_EQ(engine.WaitingLines(), 2u);
  ASSERT_EQ(sink.timers, (std::map<int, int>{{TIMER_RETRY, RETRY_INTERVAL_MS}}));

  ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0755), 0);
  EXPECT_FALSE(engine.SaveWaitingLines("folder", cause));
  EXPECT_FALSE(cause.empty());
  EXPECT_EQ(engine.WaitingText(), waiting);
  EXPECT_EQ(sink.timers.count(TIMER_RETRY), 1u);

  WriteFileBytes(dir.File("kept.txt"), "old\r\n");
  EXPECT_TRUE(engine.SaveWaitingLines("kept.txt", cause)) << cause;
  EXPECT_EQ(ReadFileBytes(dir.File("kept.txt")), "old\r\n" + waiting);
  EXPECT_EQ(engine.WaitingLines(), 0u);
  EXPECT_TRUE(sink.timers.empty());
}
