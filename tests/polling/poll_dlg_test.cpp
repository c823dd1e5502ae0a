// The main dialog without widgets: start-up, the check-box handlers, the Enter key, the
// single poll and the system menu.
#include <gtest/gtest.h>

#include <climits>

#include "poll_fixture.h"
#include "value_text.h"

namespace {

// The text fields that must be empty after a start with no settings file; the combo boxes are left
// out because their selection is checked separately.
const int kTextIds[] = {IDC_NET_NUMBER, IDC_Z,        IDC_R,    IDC_PERIOD,
                        IDC_SENT,       IDC_RECEIVED, IDC_VALUE};

}  // namespace

// With no tolvekmy.cfg in the directory, start must fill both combo boxes, leave every text empty
// and every box unchecked, and enable only the controls a single poll needs. Period, no-display
// and stop stay disabled until a box or a running poll calls for them.
TEST_F(PollDlgTest, StartsWithoutSettingsFile) {
  Start();
  EXPECT_EQ(ui.items[IDC_PORT], (std::vector<std::string>{"COM1", "COM2", "COM3", "COM4", "COM5",
                                                          "COM6", "COM7", "COM8", "COM9"}));
  EXPECT_EQ(ui.items[IDC_DATA_TYPE],
            (std::vector<std::string>{W("Число (float)"), W("Число (KDFP)"), W("Строка (ASCII)")}));
  EXPECT_EQ(ui.GetCurSel(IDC_PORT), 0);
  EXPECT_EQ(ui.GetCurSel(IDC_DATA_TYPE), 0);
  for (int id : kTextIds) EXPECT_EQ(ui.Text(id), "") << id;
  for (int id : {IDC_PERIODIC, IDC_LOG_TO_FILE, IDC_NO_DISPLAY}) EXPECT_FALSE(ui.Checked(id));
  for (int id : {IDC_PERIOD, IDC_NO_DISPLAY, IDC_STOP}) EXPECT_FALSE(ui.IsEnabled(id)) << id;
  for (int id : {IDC_PORT, IDC_NET_NUMBER, IDC_Z, IDC_R, IDC_DATA_TYPE, IDC_PERIODIC,
                 IDC_LOG_TO_FILE, IDC_SEND, IDCANCEL})
    EXPECT_TRUE(ui.IsEnabled(id)) << id;
  EXPECT_EQ(ui.title, W("Опрос параметра"));
  // The name comes from the fixture clock's date and the first free number after it. With the date
  // set to 2009-01-05 and .1 and .2 already present, the next test gets p090105.3.
  EXPECT_EQ(LogName(), "p110314.1");
  // m_nPeriod holds 1000 here even though the period field is empty; SendWithoutAnyChecks shows
  // that a send reads the empty field back as 0.
  EXPECT_EQ(dlg.m_nPeriod, 1000);
  EXPECT_EQ(dlg.Engine().BaseTime(), -1);
  EXPECT_EQ(dlg.Engine().PollMode(), POLL_IDLE);
  EXPECT_TRUE(ui.timers.empty());
  EXPECT_EQ(ReadFileBytes(dir.File(LogName())), "");  // choosing the name creates no file
}

// Only the existence of the day's files counts: both hold a single byte rather than a log header,
// and they are still skipped.
TEST_F(PollDlgTest, LogNameSkipsTheDaysExistingFiles) {
  clock.SetDate(2009, 1, 5);
  WriteFileBytes(dir.File("p090105.1"), "x");
  WriteFileBytes(dir.File("p090105.2"), "x");
  Start();
  EXPECT_EQ(LogName(), "p090105.3");
}

// The window opens a new log at each start, even when the day's latest log ends under the
// parameter it polls.
TEST_F(PollDlgTest, NewLogAtEachStartEvenUnderTheSameParameter) {
  // The old log ends under the very header the new poll writes, and the start must still take the
  // next number instead of appending to it.
  const std::string before =
      W("COM1, сетевой номер 1, Z=0h, R=0h\r\n11:00:00.00\t0\tНет связи\r\n");
  WriteFileBytes(dir.File("p110314.1"), before);
  Start();
  // Only logging is checked, so the send is one poll. Nothing is scripted on the line, so the poll
  // is logged as Нет связи at the fixture clock's time.
  Boxes(false, true, false);
  Entries("1", "0", "0");
  ui.Click(dlg, IDC_SEND);
  EXPECT_EQ(LogName(), "p110314.2");
  // The earlier log keeps its bytes: nothing of the new poll goes into it.
  EXPECT_EQ(ReadFileBytes(dir.File("p110314.1")), before);
  EXPECT_EQ(LogBytes(), W("COM1, сетевой номер 1, Z=0h, R=0h\r\n12:00:00.00\t0\tНет связи\r\n"));
}

TEST_F(PollDlgTest, StartsFromTheSettingsFile) {
  struct Case {
    const char* bytes;
    int port_sel, type_sel;
    const char* texts[4];  // network number, Z, R, period
    bool periodic, log, no_display;
    bool period_enabled, no_display_enabled;
  };
  // Each case pairs file bytes with the state start must show. The last two are files that start
  // rejects, and they must leave the same empty texts and clear boxes as a start with no file. In
  // the accepted cases the period field is enabled exactly when periodic is checked, and
  // no-display only when periodic and logging both are.
  const Case cases[] = {
      {"tolvekcfg 1001DAMAKBFABAEPBA0000",
       2,
       1,
       {"12", "1a", "5", "500"},
       false,
       false,
       false,
       false,
       false},
      // Periodic and no-display stored, logging not: the no-display box stays off.
      {"tolvekcfg 1001BAAAAAAAAAIODA1010",
       0,
       0,
       {"0", "0", "0", "1000"},
       true,
       false,
       false,
       true,
       false},
      {"tolvekcfg 1001JAPPPPPPCAPPPP1110",
       8,
       2,
       {"255", "ff", "ff", "65535"},
       true,
       true,
       true,
       true,
       true},
      {"tolvekcfg 1001BAAAAAAAAAIODA0110",
       0,
       0,
       {"0", "0", "0", "1000"},
       false,
       true,
       false,
       false,
       false},
      // Rejected: the empty start state although the members hold the defaults.
      {"tolvekcfg 1001KAAAAAAAAAIODA1110",
       0,
       0,
       {"", "", "", ""},
       false,
       false,
       false,
       false,
       false},
      {"tolvekcfg 1002DAMAKBFABAEPBA1110",
       0,
       0,
       {"", "", "", ""},
       false,
       false,
       false,
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    // A fresh fake dialog per case, so lists, texts and enable states filled by the previous start
    // cannot pass for this one's.
    FakeDialog fresh;
    ui = fresh;
    WriteFileBytes(dir.File("tolvekmy.cfg"), c.bytes);
    Start();
    EXPECT_EQ(ui.GetCurSel(IDC_PORT), c.port_sel);
    EXPECT_EQ(ui.GetCurSel(IDC_DATA_TYPE), c.type_sel);
    EXPECT_EQ(ui.Text(IDC_NET_NUMBER), c.texts[0]);
    EXPECT_EQ(ui.Text(IDC_Z), c.texts[1]);
    EXPECT_EQ(ui.Text(IDC_R), c.texts[2]);
    EXPECT_EQ(ui.Text(IDC_PERIOD), c.texts[3]);
    EXPECT_EQ(ui.Checked(IDC_PERIODIC), c.periodic);
    EXPECT_EQ(ui.Checked(IDC_LOG_TO_FILE), c.log);
    EXPECT_EQ(ui.Checked(IDC_NO_DISPLAY), c.no_display);
    EXPECT_EQ(ui.IsEnabled(IDC_PERIOD), c.period_enabled);
    EXPECT_EQ(ui.IsEnabled(IDC_NO_DISPLAY), c.no_display_enabled);
    // Stop stays disabled whatever the file holds, because a start never begins polling.
    EXPECT_FALSE(ui.IsEnabled(IDC_STOP));
  }
}

// The click flips the clicked mark, and the expectations are for the state after it. The period
// field follows the periodic mark, and no-display is enabled only when periodic and logging are
// both checked. A click on logging drops the no-display mark in every case here. A click on
// periodic drops it only when logging is off: in the second case periodic goes on with logging
// off, so the mark is cleared and the box disabled.
TEST_F(PollDlgTest, CheckBoxClicks) {
  struct Case {
    bool periodic, log, no_display;  // marks before the click; everything enabled
    int click;
    bool period_enabled, no_display_checked, no_display_enabled;
  };
  const Case cases[] = {
      {false, true, false, IDC_PERIODIC, true, false, true},
      {false, false, true, IDC_PERIODIC, true, false, false},
      {true, true, true, IDC_PERIODIC, false, true, false},  // the mark stays, disabled
      {true, false, false, IDC_LOG_TO_FILE, true, false, true},
      {false, false, true, IDC_LOG_TO_FILE, true, false, false},
      {true, true, true, IDC_LOG_TO_FILE, true, false, false},
      {false, true, true, IDC_LOG_TO_FILE, true, false, false},
  };
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.periodic << c.log << c.no_display << " click " << c.click);
    // Marks and enable states are reset for each case, since every handler leaves both changed for
    // the next one.
    ui.checks = {
        {IDC_PERIODIC, c.periodic}, {IDC_LOG_TO_FILE, c.log}, {IDC_NO_DISPLAY, c.no_display}};
    ui.disabled.clear();
    ASSERT_TRUE(ui.Click(dlg, c.click));
    EXPECT_EQ(ui.IsEnabled(IDC_PERIOD), c.period_enabled);
    EXPECT_EQ(ui.Checked(IDC_NO_DISPLAY), c.no_display_checked);
    EXPECT_EQ(ui.IsEnabled(IDC_NO_DISPLAY), c.no_display_enabled);
  }
}

// Unchecking periodic keeps the no-display mark on the disabled box. Only Enter on the unchecked
// periodic box drops it, as the matching case in EnterMovesTheFocus also shows.
TEST_F(PollDlgTest, NoDisplayMarkKeptOnDisabledBoxUntilEnterOnPeriodic) {
  Start();
  Boxes(true, true, true);
  ui.Click(dlg, IDC_PERIODIC);  // unchecks periodic
  EXPECT_TRUE(ui.Checked(IDC_NO_DISPLAY));
  EXPECT_FALSE(ui.IsEnabled(IDC_NO_DISPLAY));
  ui.Click(dlg, IDC_PERIODIC);  // checks it again: the box comes back with its mark
  EXPECT_TRUE(ui.Checked(IDC_NO_DISPLAY));
  EXPECT_TRUE(ui.IsEnabled(IDC_NO_DISPLAY));
  ui.Click(dlg, IDC_PERIODIC);
  // The click leaves focus on the clicked box, so the next Enter goes to the periodic box's
  // handling.
  ASSERT_EQ(ui.focus, IDC_PERIODIC);
  ui.PressEnter(dlg);
  EXPECT_FALSE(ui.Checked(IDC_NO_DISPLAY));
  EXPECT_FALSE(ui.IsEnabled(IDC_NO_DISPLAY));
  EXPECT_EQ(ui.focus, IDC_LOG_TO_FILE);
}

// Enter moves focus in field order. It skips period unless periodic is checked, and no-display
// unless periodic and logging both are. Read-only fields send focus to the network number, and the
// dialog itself or OK send it to the port. Enter on periodic also enables period, plus no-display
// when logging is checked; when periodic is off, it clears the no-display mark. Enter on logging
// clears that mark unless both boxes are checked. Enter on the period field changes no enable
// state.
TEST_F(PollDlgTest, EnterMovesTheFocus) {
  struct Case {
    int focus;
    bool periodic, log, no_display;
    int next;
    bool period_enabled, no_display_checked, no_display_enabled;  // after the key
  };
  // Before each key: period and no-display disabled, the marks as given.
  const Case cases[] = {
      {IDC_PORT, false, false, false, IDC_NET_NUMBER, false, false, false},
      {IDC_NET_NUMBER, false, false, false, IDC_Z, false, false, false},
      {IDC_Z, false, false, false, IDC_R, false, false, false},
      {IDC_R, false, false, false, IDC_DATA_TYPE, false, false, false},
      {IDC_DATA_TYPE, false, false, false, IDC_PERIODIC, false, false, false},
      {IDC_PERIODIC, true, true, false, IDC_PERIOD, true, false, true},
      {IDC_PERIODIC, true, false, true, IDC_PERIOD, true, true, false},  // left unchanged
      {IDC_PERIODIC, false, true, true, IDC_LOG_TO_FILE, false, false, false},
      {IDC_PERIOD, true, false, false, IDC_LOG_TO_FILE, false, false, false},
      {IDC_LOG_TO_FILE, true, true, true, IDC_NO_DISPLAY, false, true, true},
      {IDC_LOG_TO_FILE, false, true, true, IDC_SEND, false, false, false},
      {IDC_LOG_TO_FILE, true, false, true, IDC_SEND, false, false, false},
      {IDC_NO_DISPLAY, true, true, true, IDC_SEND, false, true, false},
      {IDC_VALUE, false, false, false, IDC_NET_NUMBER, false, false, false},
      {IDC_SENT, false, false, false, IDC_NET_NUMBER, false, false, false},
      {IDC_RECEIVED, false, false, false, IDC_NET_NUMBER, false, false, false},
      {0, false, false, false, IDC_PORT, false, false, false},  // the dialog itself
      {IDOK, false, false, false, IDC_PORT, false, false, false},
  };
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "focus " << c.focus);
    ui.checks = {
        {IDC_PERIODIC, c.periodic}, {IDC_LOG_TO_FILE, c.log}, {IDC_NO_DISPLAY, c.no_display}};
    // Period, no-display and stop start disabled in every case, so any enable seen after the key
    // comes from the Enter handling.
    ui.disabled = {IDC_PERIOD, IDC_NO_DISPLAY, IDC_STOP};
    ui.focus = c.focus;
    ui.PressEnter(dlg);
    EXPECT_EQ(ui.focus, c.next);
    EXPECT_EQ(ui.IsEnabled(IDC_PERIOD), c.period_enabled);
    EXPECT_EQ(ui.Checked(IDC_NO_DISPLAY), c.no_display_checked);
    EXPECT_EQ(ui.IsEnabled(IDC_NO_DISPLAY), c.no_display_enabled);
    EXPECT_EQ(ui.Checked(IDC_PERIODIC), c.periodic);  // Enter never toggles a box
    EXPECT_EQ(ui.Checked(IDC_LOG_TO_FILE), c.log);
  }
  // No case puts focus on send or stop, so Enter never polls here.
  EXPECT_TRUE(line.requests.empty());
}

// From the start state, Enter walks to send and passes over the disabled period and no-display
// controls. After that, each Enter on send polls once and keeps focus there.
TEST_F(PollDlgTest, EnterWalkThenOnePollPerKey) {
  Start();
  const int walk[] = {IDC_NET_NUMBER, IDC_Z,           IDC_R,   IDC_DATA_TYPE,
                      IDC_PERIODIC,   IDC_LOG_TO_FILE, IDC_SEND};
  for (int expected : walk) {
    ui.PressEnter(dlg);
    ASSERT_EQ(ui.focus, expected);
  }
  for (size_t polls = 1; polls <= 3; ++polls) {
    ui.PressEnter(dlg);
    EXPECT_EQ(line.requests.size(), polls);
    EXPECT_EQ(ui.focus, IDC_SEND);
  }
  // The walk never leaves focus on a disabled control, and with periodic off no timer is set.
  EXPECT_EQ(ui.focus_on_disabled, 0);
  EXPECT_TRUE(ui.timers.empty());
}

// With periodic and logging checked, the walk passes through period and no-display even though
// no-display is unchecked. Enter on logging goes to no-display whenever both boxes are checked.
TEST_F(PollDlgTest, EnterWalkWithEveryBoxStartsPollingThenStopsThenExits) {
  Start();
  Boxes(true, true, false);
  Entries("1", "0", "0", "200");
  ui.focus = IDC_DATA_TYPE;
  const int walk[] = {IDC_PERIODIC, IDC_PERIOD, IDC_LOG_TO_FILE, IDC_NO_DISPLAY, IDC_SEND};
  for (int expected : walk) {
    ui.PressEnter(dlg);
    ASSERT_EQ(ui.focus, expected);
  }
  ui.PressEnter(dlg);  // polls and starts shown polling
  EXPECT_EQ(dlg.Engine().PollMode(), POLL_SHOWN);
  EXPECT_EQ(ui.focus, IDC_STOP);
  ui.PressEnter(dlg);  // stops; with logging on the focus goes to the exit button
  EXPECT_EQ(dlg.Engine().PollMode(), POLL_IDLE);
  EXPECT_EQ(ui.focus, IDCANCEL);
  EXPECT_FALSE(ui.end_result.has_value());
  // Enter on the exit button ends the dialog with IDCANCEL and writes the settings file with
  // exactly the bytes asserted next.
  ui.PressEnter(dlg);
  EXPECT_EQ(ui.end_result, IDCANCEL);
  EXPECT_EQ(ReadFileBytes(dir.File("tolvekmy.cfg")), "tolvekcfg 1001BABAAAAAAAIMAA1100");
  EXPECT_EQ(ui.focus_on_disabled, 0);
}

// Without logging, Enter on stop returns focus to send, and the stop leaves no timer running.
TEST_F(PollDlgTest, EnterOnStopWithoutLoggingGoesToSend) {
  Start();
  Boxes(true, false, false);
  ui.Click(dlg, IDC_SEND);
  ASSERT_EQ(ui.focus, IDC_STOP);
  ui.PressEnter(dlg);
  EXPECT_EQ(ui.focus, IDC_SEND);
  EXPECT_TRUE(ui.timers.empty());
}

// Leading spaces and tabs are skipped, but a newline is not. One sign is read, then digits up to
// the first other character; no digits gives 0. Values past the int range wrap to the low 32 bits
// read as signed: 2147483648 gives INT_MIN, 4294967297 (2^32 + 1) gives 1, and 10^20 − 1 gives
// 1661992959.
TEST(ParseDecimal, ReadsLikeTheEntryFieldsNeed) {
  struct Case {
    const char* text;
    int value;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 0},
      {"12abc", 12},
      {" -3", -3},
      {"\t+7", 7},
      {"  \t 42 1", 42},
      {"+", 0},
      {"-", 0},
      {"--1", 0},
      {"+-1", 0},
      {"\n5", 0},
      {"007", 7},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MIN},
      {"-2147483648", INT_MIN},
      {"4294967297", 1},
      {"99999999999999999999", 1661992959},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDecimal(c.text), c.value) << '"' << c.text << '"';
}

// The interval is 50 periods plus 50 ms, so 50 gives 50 × 50 + 50 = 2550. 42949671 gives
// 2147483600, still under INT_MAX, while 42949672 would give 2147483650 and is capped at INT_MAX.
TEST(FlushInterval, FiftyPeriodsAndFiftyMillisecondsCappedAtIntMax) {
  EXPECT_EQ(FlushInterval(50), 2550);
  EXPECT_EQ(FlushInterval(1000), 50050);
  EXPECT_EQ(FlushInterval(42949671), 2147483600);
  EXPECT_EQ(FlushInterval(42949672), INT_MAX);
  EXPECT_EQ(FlushInterval(INT_MAX), INT_MAX);
}

// Z and R are read as hexadecimal ("1F" gives 31, "123" gives 291) and the network number as
// decimal ("12abc" gives 12). The combo selection plus one is the port number, and the line is
// opened as "port-" followed by that number.
TEST_F(PollDlgTest, SendTakesTheEntries) {
  struct Case {
    const char *net, *z, *r;
    int port_sel;
    int net_value, z_value, r_value;
    Bytes request;
    const char* value;  // the echoing reply's value text
  };
  const Case cases[] = {
      {"1", "0", "0", 0, 1, 0, 0, {0x00, 0x01, 0x04, 0x00, 0x10, 0x00, 0x00, 0x15}, "AB"},
      {"12abc", "1F", "a", 4, 12, 31, 10, {0x00, 0x0C, 0x04, 0x00, 0x10, 0x1F, 0x0A, 0x49}, "AB"},
      {"", "", "", 8, 0, 0, 0, {0x00, 0x00, 0x04, 0x00, 0x10, 0x00, 0x00, 0x14}, "AB"},
      // Out of the byte range: the request carries the low 8 bits, the reply fails the check.
      {" -3",
       "0",
       "0",
       0,
       -3,
       0,
       0,
       {0x00, 0xFD, 0x04, 0x00, 0x10, 0x00, 0x00, 0x11},
       "Ошибка пакета"},
      {"5",
       "123",
       "0",
       0,
       5,
       291,
       0,
       {0x00, 0x05, 0x04, 0x00, 0x10, 0x23, 0x00, 0x3C},
       "Ошибка пакета"},
  };
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.net);
    line.requests.clear();
    line.opened_devices.clear();
    Entries(c.net, c.z, c.r);
    ui.Select(IDC_PORT, c.port_sel);
    ui.Select(IDC_DATA_TYPE, DATA_ASCII);
    // The scripted reply echoes the low 8 bits of each entry, the same bits the request carries.
    // For -3 and 291 the value must still show Ошибка пакета.
    line.Reply(AsciiReply(c.net_value & 0xFF, c.z_value & 0xFF, c.r_value & 0xFF, "AB"));
    ui.Click(dlg, IDC_SEND);
    EXPECT_EQ(dlg.m_nNetNumber, c.net_value);
    EXPECT_EQ(dlg.m_nZ, c.z_value);
    EXPECT_EQ(dlg.m_nR, c.r_value);
    EXPECT_EQ(dlg.m_nPort, c.port_sel + 1);
    EXPECT_EQ(line.opened_devices,
              std::vector<std::string>{"port-" + std::to_string(c.port_sel + 1)});
    ASSERT_EQ(line.requests.size(), 1u);
    EXPECT_EQ(line.requests[0], c.request);
    // The sent text is the hex of exactly the eight request bytes.
    EXPECT_EQ(ui.Text(IDC_SENT), FormatFrameHex(c.request.data(), 8));
    EXPECT_EQ(ui.Text(IDC_VALUE), W(c.value));
    // The single poll has finished by the time the click returns.
    EXPECT_FALSE(dlg.Engine().Busy());
    // The entry texts are left as typed.
    EXPECT_EQ(ui.Text(IDC_NET_NUMBER), c.net);
  }
}

TEST_F(PollDlgTest, SendShowsFramesAndValue) {
  Start();
  Entries("1", "0", "0");

  // A float reply, then the same parameter read as KDFP after a change of the list.
  line.Reply(FloatReply(1, 0, 0, 1.2345678f));
  ui.Click(dlg, IDC_SEND);
  EXPECT_EQ(ui.Text(IDC_SENT), "00, 01, 04, 00, 10, 00, 00, 15");
  EXPECT_EQ(ui.Text(IDC_RECEIVED), FormatFrameHex(FloatReply(1, 0, 0, 1.2345678f).data(), 12));
  EXPECT_EQ(ui.Text(IDC_VALUE), "1.2345678");

  // The same frame shape must show 1.5 once KDFP is chosen, so the data type selected at each send
  // decides how the reply's data is read.
  line.Reply(MakeFrame(1, 0x10, 0, 0, {0x30, 0x00, 0x00, 0x80}));
  ui.Select(IDC_DATA_TYPE, DATA_KDFP);
  ui.Click(dlg, IDC_SEND);
  EXPECT_EQ(ui.Text(IDC_VALUE), "1.5");

  // An error reply shows its error code in hex with an h suffix.
  line.Reply(ErrorReply(1, 0, 0, 0x1F));
  ui.Click(dlg, IDC_SEND);
  EXPECT_EQ(ui.Text(IDC_RECEIVED), "00, 01, 05, 00, 40, 00, 00, 1F, 65");
  EXPECT_EQ(ui.Text(IDC_VALUE), W("Ошибка 1Fh"));

  // Silence keeps the sent frame but clears the received one, so the previous poll's reply is not
  // left on show.
  line.Silence();
  ui.Click(dlg, IDC_SEND);
  EXPECT_EQ(ui.Text(IDC_SENT), "00, 01, 04, 00, 10, 00, 00, 15");
  EXPECT_EQ(ui.Text(IDC_RECEIVED), "");
  EXPECT_EQ(ui.Text(IDC_VALUE), W("Нет связи"));

  // A port that will not open right after a good poll on another one: no old reply shown.
  line.Reply(FloatReply(1, 0, 0, 2.0f));
  ui.Click(dlg, IDC_SEND);
  ASSERT_NE(ui.Text(IDC_RECEIVED), "");
  EXPECT_EQ(ui.beeps, 0);
  // The failing port differs from the good poll's port. The received text is cleared, one beep is
  // given, and m_nPort still takes the new selection (6 + 1 = 7).
  line.PortFails();
  ui.Select(IDC_PORT, 6);
  ui.Click(dlg, IDC_SEND);
  EXPECT_EQ(ui.Text(IDC_SENT), "00, 01, 04, 00, 10, 00, 00, 15");
  EXPECT_EQ(ui.Text(IDC_RECEIVED), "");
  EXPECT_EQ(ui.Text(IDC_VALUE), W("Ошибка COM порта"));
  EXPECT_EQ(ui.beeps, 1);
  EXPECT_EQ(dlg.m_nPort, 7);
}

// A send with every box clear must not touch the clock, the log file, the title or the timers:
// BaseTime stays -1 and stop stays disabled.
TEST_F(PollDlgTest, SendWithoutAnyChecksNeitherLogsNorReadsTheClock) {
  Start();
  const int reads = clock.reads;
  ui.Click(dlg, IDC_SEND);
  EXPECT_EQ(clock.reads, reads);
  EXPECT_EQ(dlg.Engine().BaseTime(), -1);
  EXPECT_EQ(ReadFileBytes(dir.File(LogName())), "");
  EXPECT_EQ(ui.title, W("Опрос параметра"));
  EXPECT_TRUE(ui.timers.empty());
  EXPECT_FALSE(ui.IsEnabled(IDC_STOP));
  EXPECT_EQ(dlg.m_nPeriod, 0);  // an empty period field reads 0; only polling raises it
}

// The cases check that 0x0010, 0x001F and 0x10010 all open the about box, so the low four bits and
// bit 16 do not matter. 0x0020, 0x0000, 0xF060 and 0xF020 do not open it.
TEST_F(PollDlgTest, SysCommandMask) {
  struct Case {
    unsigned id;
    bool about;
  };
  const Case cases[] = {{0x0010, true},  {0x001F, true},  {0x10010, true}, {0x0020, false},
                        {0x0000, false}, {0xF060, false}, {0xF020, false}};
  Start();
  for (const Case& c : cases) {
    const int about_before = ui.about_runs;
    ui.default_sys_commands.clear();
    dlg.OnSysCommand(c.id, 0);
    EXPECT_EQ(ui.about_runs - about_before, c.about ? 1 : 0) << std::hex << c.id;
    // An id that opens the about box must not also reach default handling; any other id reaches it
    // once and unchanged.
    EXPECT_EQ(ui.default_sys_commands,
              c.about ? std::vector<unsigned>{} : std::vector<unsigned>{c.id});
  }
}
