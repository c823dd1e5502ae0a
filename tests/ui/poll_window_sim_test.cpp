// Polls through the real widgets against the instrument simulator on a pseudo-terminal.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <vector>

#include "resource.h"
#include "ser2net_process.h"
#include "sim_process.h"
#include "ui_test_support.h"

namespace {

// The simulator's replies have ended by the time a poll returns; this only waits for its
// count file to catch up.
bool WaitAnswered(const SimProcess& sim, int n) {
  return QTest::qWaitFor([&] { return sim.Answered() >= n; }, 5000);
}

class SimUiTest : public UiTest {
 protected:
  explicit SimUiTest(std::vector<std::string> args = {}) : sim_(std::move(args)) {}
  void SetUp() override {
    ASSERT_TRUE(sim_.ok());
    portDevices_ = sim_.OnPort(1);
  }
  QString Text(int id) { return Ctl<QLineEdit>(id)->text(); }

  SimProcess sim_;
};

// Enter alone walks the entries, then polls once per press; the user types on the way.
TEST_F(SimUiTest, EnterWalksToSendThenPollsOncePerPress) {
  OpenWindow();
  std::vector<int> visited{FocusId()};
  const std::vector<std::pair<int, const char*>> typed{
      {IDC_NET_NUMBER, "1"}, {IDC_Z, "0"}, {IDC_R, "0"}};
  for (int i = 0; i < 7; ++i) {
    for (const auto& [id, text] : typed) {
      if (FocusId() == id) TypeText(QString::fromLatin1(text));
    }
    if (FocusId() == IDC_DATA_TYPE) PressKey(Qt::Key_End);  // the signature is a string
    PressKey(Qt::Key_Return);
    visited.push_back(FocusId());
  }
  const std::vector<int> expected{IDC_PORT,      IDC_NET_NUMBER, IDC_Z,           IDC_R,
                                  IDC_DATA_TYPE, IDC_PERIODIC,   IDC_LOG_TO_FILE, IDC_SEND};
  ASSERT_EQ(visited, expected);
  EXPECT_EQ(sim_.Answered(), 0);

  for (int n = 1; n <= 2; ++n) {
    PressKey(Qt::Key_Return);
    ASSERT_TRUE(WaitAnswered(sim_, n));
    EXPECT_EQ(sim_.Answered(), n);
    EXPECT_EQ(FocusId(), IDC_SEND);
  }
  EXPECT_EQ(Text(IDC_SENT), Utf8("00, 01, 04, 00, 10, 00, 00, 15"));
  // The demo signature arrives in Windows-1251 and is shown as Unicode text.
  EXPECT_EQ(Text(IDC_VALUE), Utf8("КАЛДОРИН-СИМ V1.0"));
}

// However the send button is pressed, one poll runs.
TEST_F(SimUiTest, EachPressOfSendPollsOnce) {
  WriteSettings("tolvekcfg 1001BABAAAAAAAIODA0000");  // COM1, network number 1, Z 0, R 0
  CPollWindow& w = OpenWindow();
  QWidget* send = w.Control(IDC_SEND);
  int n = 0;
  QTest::mouseClick(send, Qt::LeftButton);
  ASSERT_TRUE(WaitAnswered(sim_, ++n));
  send->setFocus();
  PressKey(Qt::Key_Space);
  ASSERT_TRUE(WaitAnswered(sim_, ++n));
  PressKey(Qt::Key_Return);
  ASSERT_TRUE(WaitAnswered(sim_, ++n));
  PressKey(Qt::Key_Enter);
  ASSERT_TRUE(WaitAnswered(sim_, ++n));
  EXPECT_EQ(sim_.Answered(), n);
}

// Periodic polling by the window's own timers: Enter on send starts it and moves to Stop;
// Enter on Stop with logging on stops it and moves to the exit; Enter there ends the tool.
TEST_F(SimUiTest, PeriodicPollingStartsAndStopsByEnter) {
  // COM1, net 1, Z 1, R 1 (the demo's counter), float, 50 ms, periodic and log on.
  WriteSettings("tolvekcfg 1001BABABABAAACDAA1100");
  CPollWindow& w = OpenWindow();
  w.Control(IDC_SEND)->setFocus();
  PressKey(Qt::Key_Return);
  EXPECT_EQ(FocusId(), IDC_STOP);
  EXPECT_TRUE(w.IsTimerActive(TIMER_POLL));
  EXPECT_FALSE(w.Control(IDC_SEND)->isEnabled());
  EXPECT_FALSE(w.Control(IDC_PORT)->isEnabled());

  ASSERT_TRUE(WaitAnswered(sim_, 4)) << "the timer does not poll";
  EXPECT_TRUE(QTest::qWaitFor([&] { return Text(IDC_VALUE) != Utf8("1."); }, 5000))
      << "the shown value does not follow the polls";

  PressKey(Qt::Key_Return);
  EXPECT_FALSE(w.IsTimerActive(TIMER_POLL));
  EXPECT_TRUE(w.Control(IDC_SEND)->isEnabled());
  EXPECT_FALSE(w.Control(IDC_STOP)->isEnabled());
  EXPECT_EQ(FocusId(), IDCANCEL);

  PressKey(Qt::Key_Return);
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(ReadFileBytes(SettingsFile()), "tolvekcfg 1001BABABABAAACDAA1100");
}

struct SendCase {
  const char* name;
  const char* z;
  const char* r;
  int type_index;
  const char* sent;
  const char* received;
  const char* value;
};

void PrintTo(const SendCase& send, std::ostream* os) {
  *os << send.name;
}

class SendResultTest : public SimUiTest, public testing::WithParamInterface<SendCase> {
 protected:
  SendResultTest()
      : SimUiTest({"--param", "5,1,float:1.5", "--param", "5,2,kdfp:2A1B2C87", "--param",
                   "5,3,ascii:TEXT", "--param", "5,4,error:1F"}) {}
};

// The entries typed into the fields and the list chosen with the keyboard reach the
// exchange; the three result fields show the frames and the value.
TEST_P(SendResultTest, ShowsFramesAndValue) {
  const SendCase& c = GetParam();
  CPollWindow& w = OpenWindow();
  w.Control(IDC_NET_NUMBER)->setFocus();
  TypeText(QStringLiteral("1"));
  w.Control(IDC_Z)->setFocus();
  TypeText(QString::fromLatin1(c.z));
  w.Control(IDC_R)->setFocus();
  TypeText(QString::fromLatin1(c.r));
  w.Control(IDC_DATA_TYPE)->setFocus();
  for (int i = 0; i < c.type_index; ++i) PressKey(Qt::Key_Down);
  ASSERT_EQ(Ctl<QComboBox>(IDC_DATA_TYPE)->currentIndex(), c.type_index);

  QTest::mouseClick(w.Control(IDC_SEND), Qt::LeftButton);
  EXPECT_EQ(Text(IDC_SENT), Utf8(c.sent));
  EXPECT_EQ(Text(IDC_RECEIVED), Utf8(c.received));
  EXPECT_EQ(Text(IDC_VALUE), Utf8(c.value));
}

INSTANTIATE_TEST_SUITE_P(
    Parameters, SendResultTest,
    testing::Values(SendCase{"Float", "5", "1", 0, "00, 01, 04, 00, 10, 05, 01, 1B",
                             "00, 01, 08, 00, 10, 05, 01, 00, 00, C0, 3F, 1E", "1.5"},
                    SendCase{"Kdfp", "5", "2", 1, "00, 01, 04, 00, 10, 05, 02, 1C",
                             "00, 01, 08, 00, 10, 05, 02, 2A, 1B, 2C, 87, 18", "168.42456"},
                    SendCase{"Ascii", "5", "3", 2, "00, 01, 04, 00, 10, 05, 03, 1D",
                             "00, 01, 08, 00, 10, 05, 03, 54, 45, 58, 54, 66", "TEXT"},
                    SendCase{"ErrorReply", "5", "4", 0, "00, 01, 04, 00, 10, 05, 04, 1E",
                             "00, 01, 05, 00, 40, 05, 04, 1F, 6E", "Ошибка 1Fh"}),
    CaseName());

// The port chosen in the list is the one opened: COM2 leads nowhere, and the received
// field loses the earlier reply.
TEST_F(SimUiTest, PortThatCannotBeOpened) {
  const std::string missing = dir_.File("no-such-tty");
  portDevices_.SetGiven(2, missing);
  WriteSettings("tolvekcfg 1001BABAAAAAAAIODA0000");
  CPollWindow& w = OpenWindow();
  QTest::mouseClick(w.Control(IDC_SEND), Qt::LeftButton);
  ASSERT_TRUE(WaitAnswered(sim_, 1));
  ASSERT_FALSE(Text(IDC_RECEIVED).isEmpty());

  w.Control(IDC_PORT)->setFocus();
  PressKey(Qt::Key_Down);
  QTest::mouseClick(w.Control(IDC_SEND), Qt::LeftButton);
  EXPECT_EQ(Text(IDC_SENT), Utf8("00, 01, 04, 00, 10, 00, 00, 15"));
  EXPECT_EQ(Text(IDC_RECEIVED), QString());
  EXPECT_EQ(Text(IDC_VALUE), Utf8("Ошибка COM порта"));
  EXPECT_EQ(sim_.Answered(), 1);
}

// A network port: the simulator behind ser2net (RFC 2217) on COM2. The server goes away: the
// value field says "Ошибка COM порта" with the reason in its tool tip; it comes back, and so
// does the value.
TEST_F(SimUiTest, NetworkPortAndItsServerGoingAway) {
  Ser2netProcess server(sim_.device(), Ser2netMode::kRfc2217);
  ASSERT_TRUE(server.ok());
  portDevices_.SetGiven(2, server.Url());
  WriteSettings("tolvekcfg 1001BABAAAAAAAIODA0000");
  CPollWindow& w = OpenWindow();
  w.Control(IDC_PORT)->setFocus();
  PressKey(Qt::Key_Down);  // COM2
  QWidget* value = Ctl<QLineEdit>(IDC_VALUE);
  QTest::mouseClick(w.Control(IDC_SEND), Qt::LeftButton);
  ASSERT_TRUE(WaitAnswered(sim_, 1));
  const QString shown = Text(IDC_VALUE);
  EXPECT_NE(shown, Utf8("Ошибка COM порта"));
  EXPECT_EQ(Text(IDC_RECEIVED).left(6), Utf8("00, 01"));

  server.Stop();
  QTest::mouseClick(w.Control(IDC_SEND), Qt::LeftButton);
  EXPECT_EQ(Text(IDC_VALUE), Utf8("Ошибка COM порта"));
  EXPECT_TRUE(value->toolTip().contains(QString::fromStdString(server.Url())))
      << value->toolTip().toStdString();
  EXPECT_TRUE(value->toolTip().contains(Utf8("сервер порта отказал в соединении")))
      << value->toolTip().toStdString();

  ASSERT_TRUE(server.Start());
  QTest::mouseClick(w.Control(IDC_SEND), Qt::LeftButton);
  EXPECT_EQ(Text(IDC_VALUE), shown);
  EXPECT_EQ(value->toolTip(), QString());
}

}  // namespace
