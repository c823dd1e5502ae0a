// The main dialog over a real pseudo-terminal with the simulator answering: single polls and
// periodic runs in both modes, ticks driven by the test.
#include <gtest/gtest.h>

#include "cp1251.h"
#include "cp1251_text.h"
#include "fake_clock.h"
#include "fake_dialog.h"
#include "log_lines.h"
#include "measurement_log.h"
#include "poll_dlg.h"
#include "resource.h"
#include "serial_line.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "value_text.h"

namespace {

class PollPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.ok());
    ASSERT_TRUE(dlg.OnInitDialog());
    ui.Select(IDC_PORT, 2);
  }

  void Entries(const char* net, const char* z, const char* r, int type) {
    ui.Type(IDC_NET_NUMBER, net);
    ui.Type(IDC_Z, z);
    ui.Type(IDC_R, r);
    ui.Type(IDC_PERIOD, "50");
    ui.Select(IDC_DATA_TYPE, type);
  }

  std::string LogBytes() const { return ReadFileBytes(dir.File(dlg.Engine().LogFile())); }

  SimProcess sim;  // the demo table, network number 1
  TempDir dir;
  ScopedChdir cd{dir.path()};
  FakeDialog ui;
  FakeClock clock;
  CPollDlg dlg{ui, DefaultSerialLine(), clock, sim.OnPort(3)};
};

}  // namespace

TEST_F(PollPtyTest, SinglePollsShowWhatTheInstrumentSays) {
  struct Case {
    const char *net, *z, *r;
    int type;
    std::string value;
    bool received;
  };
  const Case cases[] = {
      {"1", "0", "0", DATA_ASCII, W("КАЛДОРИН-СИМ V1.0"), true},
      {"1", "1", "0", DATA_FLOAT, "3.1415927", true},
      {"1", "2", "0", DATA_KDFP, "168.42456", true},
      {"1", "4", "0", DATA_FLOAT, W("Ошибка 1Fh"), true},
      {"2", "0", "0", DATA_ASCII, W("Нет связи"), false},  // another instrument: silence
  };
  int answered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Entries(c.net, c.z, c.r, c.type);
    ASSERT_TRUE(ui.Click(dlg, IDC_SEND));
    EXPECT_EQ(ui.Text(IDC_VALUE), c.value);
    EXPECT_EQ(ui.Text(IDC_SENT), FormatFrameHex(dlg.Engine().Port().m_txFrame, 8));
    EXPECT_EQ(ui.Text(IDC_RECEIVED), c.received ? FormatFrameHex(dlg.Engine().Port().m_rxFrame,
                                                                 dlg.Engine().Port().m_nRxLen)
                                                : "");
    answered += c.received;
    EXPECT_EQ(sim.Answered(), answered);
  }
  EXPECT_EQ(ui.Text(IDC_SENT), "00, 02, 04, 00, 10, 00, 00, 16");
  EXPECT_EQ(ui.beeps, 0);
}

// Logged single polls of the signature, of a silent network number and of a number: each
// record under its own parameter's header, the signature's text with its point, the number
// with the decimal comma.
TEST_F(PollPtyTest, LoggedSinglePollsEachUnderTheirOwnHeader) {
  ui.Click(dlg, IDC_LOG_TO_FILE);
  struct Poll {
    const char *net, *z;
    int type;
    int advance_ms;
  };
  for (const Poll& p : {Poll{"1", "0", DATA_ASCII, 0}, Poll{"2", "0", DATA_ASCII, 1000},
                        Poll{"1", "1", DATA_FLOAT, 1000}, Poll{"1", "1", DATA_FLOAT, 500}}) {
    clock.AdvanceMs(p.advance_ms);
    Entries(p.net, p.z, "0", p.type);
    ASSERT_TRUE(ui.Click(dlg, IDC_SEND));
  }
  EXPECT_EQ(sim.Answered(), 3);
  EXPECT_EQ(LogBytes(), W("COM3, сетевой номер 1, Z=0h, R=0h\r\n"
                          "12:00:00.00\t0\tКАЛДОРИН-СИМ V1.0\r\n"
                          "COM3, сетевой номер 2, Z=0h, R=0h\r\n"
                          "12:00:01.00\t0\tНет связи\r\n"
                          "COM3, сетевой номер 1, Z=1h, R=0h\r\n"
                          "12:00:02.00\t0\t3,1415927\r\n"
                          "12:00:02.50\t50\t3,1415927\r\n"));
  EXPECT_EQ(ui.Text(IDC_VALUE), "3.1415927");
}

TEST_F(PollPtyTest, ShownRunLogsOneLinePerAnsweredRequest) {
  Entries("1", "1", "1", DATA_FLOAT);  // the counter parameter: 1, 2, 3...
  ui.Click(dlg, IDC_PERIODIC);
  ui.Click(dlg, IDC_LOG_TO_FILE);
  ASSERT_TRUE(ui.Click(dlg, IDC_SEND));
  ASSERT_EQ(dlg.Engine().PollMode(), POLL_SHOWN);
  for (int i = 0; i < 5; ++i) {
    clock.AdvanceMs(50);
    ASSERT_TRUE(ui.Tick(dlg, TIMER_POLL));
  }
  ASSERT_TRUE(ui.Click(dlg, IDC_STOP));

  const std::string log = LogBytes();
  EXPECT_EQ(CountLines(log), 1u + static_cast<size_t>(sim.Answered()));
  EXPECT_EQ(sim.Answered(), 6);
  EXPECT_EQ(log, W("COM3, сетевой номер 1, Z=1h, R=1h\r\n"
                   "12:00:00.00\t0\t1,\r\n12:00:00.05\t5\t2,\r\n12:00:00.10\t10\t3,\r\n"
                   "12:00:00.15\t15\t4,\r\n12:00:00.20\t20\t5,\r\n12:00:00.25\t25\t6,\r\n"));
  EXPECT_EQ(ui.Text(IDC_VALUE), "6.");
}

TEST_F(PollPtyTest, QuietRunLogsOneLinePerAnsweredRequest) {
  Entries("1", "1", "1", DATA_FLOAT);
  ui.Click(dlg, IDC_PERIODIC);
  ui.Click(dlg, IDC_LOG_TO_FILE);
  ASSERT_TRUE(ui.Click(dlg, IDC_NO_DISPLAY));
  ASSERT_TRUE(ui.Click(dlg, IDC_SEND));
  ASSERT_EQ(dlg.Engine().PollMode(), POLL_QUIET);
  for (int i = 0; i < 7; ++i) {
    clock.AdvanceMs(50);
    ASSERT_TRUE(ui.Tick(dlg, TIMER_QUIET_POLL));
    if (i == 3) {
      ASSERT_TRUE(ui.Tick(dlg, TIMER_FLUSH));
    }
  }
  ASSERT_TRUE(ui.Click(dlg, IDC_STOP));

  const std::string log = LogBytes();
  EXPECT_EQ(sim.Answered(), 8);
  EXPECT_EQ(CountLines(log), 1u + static_cast<size_t>(sim.Answered()));
  EXPECT_EQ(log, W("COM3, сетевой номер 1, Z=1h, R=1h\r\n"
                   "12:00:00.00\t0\t1,\r\n"
                   "12:00:00.05\t5\t2,\r\n12:00:00.10\t10\t3,\r\n12:00:00.15\t15\t4,\r\n"
                   "12:00:00.20\t20\t5,\r\n12:00:00.25\t25\t6,\r\n12:00:00.30\t30\t7,\r\n"
                   "12:00:00.35\t35\t8,\r\n"));
  EXPECT_EQ(ui.beeps, 2);  // the flush by timer and the one by Stop
  EXPECT_EQ(ui.Text(IDC_VALUE), "");
}

// A port that does not open shows the error text in the value field and the reason in its
// tool tip; the next poll that reaches the instrument takes the tool tip away again.
TEST_F(PollPtyTest, PortFailureReasonInTheValueToolTip) {
  TempDir other;
  dlg.Devices().SetGiven(4, other.File("absent"));
  ui.Select(IDC_PORT, 3);
  Entries("1", "1", "0", DATA_FLOAT);
  ui.Click(dlg, IDC_SEND);
  EXPECT_EQ(ui.Text(IDC_VALUE), W("Ошибка COM порта"));
  const std::string tip = ui.tooltips[IDC_VALUE];
  const std::string expected = "COM4 (" + other.File("absent") + "): " + W("нет такого устройства");
  EXPECT_EQ(tip.rfind(expected, 0), 0u) << Utf8FromCp1251(tip);

  ui.Select(IDC_PORT, 2);
  ui.Click(dlg, IDC_SEND);
  EXPECT_EQ(ui.Text(IDC_VALUE), "3.1415927");
  EXPECT_EQ(ui.tooltips[IDC_VALUE], "");
}
