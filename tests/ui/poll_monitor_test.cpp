// The poll monitor: the statistics and failure reasons its model keeps from real exchanges over
// a scripted line, the rules the trend is drawn and exported by and the monitor is placed by,
// and the window itself on the offscreen platform with a 1280x1024 screen (opened from F2 and
// the context menu beside the dialog, repaints coalesced, counting from the window's start).

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <cstdlib>
#include <functional>
#include <optional>

#include "cp1251.h"
#include "exchange_explain.h"
#include "instrument_port.h"
#include "monitor_model.h"
#include "poll_engine.h"
#include "poll_monitor.h"
#include "resource.h"
#include "scripted_line.h"
#include "sim_process.h"
#include "ui_test_support.h"

// The screen of a small office PC, made before the application.
[[maybe_unused]] const bool kScreen = UseOffscreenScreen(PARAMPOLL_TEST_SCREEN);

namespace {

// One exchange over the scripted line, as the engine would report it.
struct Poller {
  ScriptedLine line;
  CInstrumentPort port{line};

  PollResult Poll(double rttMs, bool started = false) {
    PollResult r;
    r.nNetNumber = 1;
    r.nPeriod = 100;
    r.bStarted = started;
    r.nResult = port.Exchange({1, ""}, 1, CMD_READ_PARAM, 0, 0, 0);
    r.dRoundTripMs = rttMs;
    r.exchange = port;
    return r;
  }

  // A poll of the parameter at `com`, `net`, `z`, `r` that answers `value`, or nothing.
  PollResult PollAt(int com, int net, int z, int r, std::optional<float> value) {
    if (value) {
      line.Reply(FloatReply(net, z, r, *value));
    } else {
      line.Silence();
    }
    PollResult result;
    result.nNetNumber = net;
    result.nZ = z;
    result.nR = r;
    result.nResult = port.Exchange({com, ""}, net, CMD_READ_PARAM, z, r, 0);
    result.dRoundTripMs = 1;
    result.exchange = port;
    return result;
  }
};

enum class Step { kValue, kSilence, kBadSum, kForeign, kError5, kPortFails };

struct Row {
  int64_t tMs;
  Step step;
  double rttMs;
};

void Script(ScriptedLine& line, Step step) {
  switch (step) {
    case Step::kValue:
      line.Reply(FloatReply(1, 0, 0, 2.5f));
      break;
    case Step::kSilence:
      line.Silence();
      break;
    case Step::kBadSum: {
      Bytes f = FloatReply(1, 0, 0, 2.5f);
      f.back() = static_cast<uint8_t>(f.back() + 1);
      line.Reply(f);
      break;
    }
    case Step::kForeign:
      line.Reply(FloatReply(7, 0, 0, 2.5f));
      break;
    case Step::kError5:
      line.Reply(ErrorReply(1, 0, 0, 5));
      break;
    case Step::kPortFails:
      line.PortFails();
      break;
  }
}

// A periodic run at 100 ms: every kind of result once or more, one exchange that ran long
// (an interval of three periods: two ticks merged), and the counts, round trip and period
// achieved that follow from it.
TEST(MonitorModelTest, StatisticsOfAScriptedRun) {
  const Row rows[] = {
      {1000, Step::kValue, 20},   {1100, Step::kValue, 22},    {1200, Step::kSilence, 200},
      {1300, Step::kBadSum, 30},  {1600, Step::kError5, 25},   {1700, Step::kError5, 25},
      {1800, Step::kForeign, 30}, {1900, Step::kPortFails, 1}, {2000, Step::kValue, 27},
  };
  Poller p;
  CMonitorModel model;
  // A single poll before the run: the run's start resets what it counted.
  Script(p.line, Step::kSilence);
  model.Add(p.Poll(200), 500, false);
  bool first = true;
  for (const Row& row : rows) {
    Script(p.line, row.step);
    model.Add(p.Poll(row.rttMs, first), row.tMs, true);
    first = false;
  }
  const MonitorStats& s = model.Stats();
  EXPECT_EQ(s.nPolls, 9);
  EXPECT_EQ(s.nValid, 3);
  EXPECT_EQ(s.nNoReply, 1);
  EXPECT_EQ(s.nBadFrame + s.InstrumentErrorCount(), 4);  // bad sum, foreign, two errors
  EXPECT_EQ(s.instrumentErrors[5], 2);
  EXPECT_EQ(s.nPortErrors, 1);
  EXPECT_DOUBLE_EQ(s.dRttLastMs, 27);
  EXPECT_DOUBLE_EQ(s.dRttMaxMs, 200);
  EXPECT_DOUBLE_EQ(s.RttMeanMs(), (20 + 22 + 200 + 30 + 25 + 25 + 30 + 1 + 27) / 9.0);
  EXPECT_EQ(s.nPeriodAskedMs, 100);
  EXPECT_EQ(s.nIntervals, 8);
  EXPECT_DOUBLE_EQ(s.dIntervalMeanMs, 1000.0 / 8);
  EXPECT_GT(s.IntervalSpreadMs(), 60);  // one 300 ms interval among 100 ms ones
  EXPECT_EQ(s.nMergedTicks, 2);
  // Every result is a point: three numbers, six failure marks, the single poll's too.
  ASSERT_EQ(model.Size(), 10u);
  EXPECT_EQ(model.At(9).kind, SAMPLE_NUMBER);
  EXPECT_DOUBLE_EQ(model.At(9).dValue, 2.5);
  EXPECT_EQ(model.At(8).kind, SAMPLE_FAILURE);

  model.ResetStatistics();
  EXPECT_EQ(model.Stats().nPolls, 0);
  EXPECT_EQ(model.Size(), 10u) << "a reset of the statistics emptied the trend";
}

// Intervals that are not whole periods, as a real clock gives them: each counts the ticks it
// merged to the nearest whole period, and the spread is the intervals' sample standard deviation.
TEST(MonitorModelTest, JitteredIntervalsMergeToTheNearestPeriod) {
  struct Interval {
    int64_t ms;
    int64_t merged;  // ticks merged in total after it
  };
  const Interval intervals[] = {
      {195, 1},  // 1.95 periods: one tick merged (truncating would give none)
      {295, 3},  // 2.95 periods: two more (truncating would give one)
      {103, 3},  // 1.03 periods: none
      {127, 3},  // 1.27 periods: none (rounding up would give one)
  };
  Poller p;
  CMonitorModel model;
  int64_t t = 1000;
  Script(p.line, Step::kValue);
  model.Add(p.Poll(1, true), t, true);
  for (const Interval& i : intervals) {
    t += i.ms;
    Script(p.line, Step::kValue);
    model.Add(p.Poll(1), t, true);
    EXPECT_EQ(model.Stats().nMergedTicks, i.merged) << "after " << i.ms << " ms";
  }
  const MonitorStats& s = model.Stats();
  EXPECT_EQ(s.nIntervals, 4);
  // Mean (195 + 295 + 103 + 127) / 4 = 720 / 4 = 180. Deviations 15, 115, -77, -53; their
  // squares 225 + 13225 + 5929 + 2809 = 22188; over n - 1 = 3: 7396 = 86 * 86.
  EXPECT_DOUBLE_EQ(s.dIntervalMeanMs, 180);
  EXPECT_DOUBLE_EQ(s.IntervalSpreadMs(), 86);
}

// The reason of the last failure: ExplainExchange's text and hint, with the frames' bytes.
TEST(MonitorModelTest, LastFailureCarriesTheReasonAndBytes) {
  Poller p;
  CMonitorModel model;
  EXPECT_FALSE(model.LastFailure().bAny);
  Script(p.line, Step::kError5);
  model.Add(p.Poll(10), 1000, false);
  Script(p.line, Step::kValue);
  model.Add(p.Poll(10), 1100, false);  // a valid poll keeps the last failure
  const MonitorFailure& f = model.LastFailure();
  ASSERT_TRUE(f.bAny);
  EXPECT_EQ(f.tMs, 1000);
  EXPECT_EQ(f.nResult, 5);
  EXPECT_FALSE(f.strText.empty());
  EXPECT_FALSE(f.strHint.empty());
  EXPECT_EQ(f.strSent, "00 01 04 00 10 00 00 15");
  EXPECT_EQ(f.strReceived, "00 01 05 00 40 00 00 05 4B");
}

TEST(MonitorModelTest, RingKeepsTheNewestPoints) {
  Poller p;
  CMonitorModel model(4);
  for (int i = 0; i < 6; ++i) {
    Script(p.line, Step::kValue);
    model.Add(p.Poll(1), 100 * i, false);
  }
  ASSERT_EQ(model.Size(), 4u);
  EXPECT_EQ(model.At(0).tMs, 200);
  EXPECT_EQ(model.At(3).tMs, 500);
  EXPECT_EQ(model.LowerBound(250), 1u);
}

// Min and max per pixel column: a one-point spike among many points survives decimation.
TEST(MonitorModelTest, DecimationKeepsMinAndMaxPerColumn) {
  Poller p;
  CMonitorModel model;
  for (int i = 0; i < 1000; ++i) {
    const float v = i == 437 ? 100.f : (i == 862 ? -50.f : static_cast<float>(i % 7));
    p.line.Reply(FloatReply(1, 0, 0, v));
    model.Add(p.Poll(1), i, false);
  }
  const std::vector<TrendColumn> cols = model.Decimate(0, 1000, 10);
  ASSERT_EQ(cols.size(), 10u);
  for (int c = 0; c < 10; ++c) {
    EXPECT_EQ(cols[static_cast<size_t>(c)].nColumn, c);
    EXPECT_DOUBLE_EQ(cols[static_cast<size_t>(c)].dMax, c == 4 ? 100 : 6) << c;
    EXPECT_DOUBLE_EQ(cols[static_cast<size_t>(c)].dMin, c == 8 ? -50 : 0) << c;
  }
}

// Each parameter polled in turn is a series of its own, joined to no other: a change of the
// port, the network number, Z or R starts one; a poll of the same parameter continues it, a
// failure among them too; a poll of another one ends it, a failure too, and a return to the
// first parameter starts it anew. Two series in one pixel column stay apart.
TEST(MonitorModelTest, APollOfAnotherParameterStartsANewSeries) {
  struct Change {
    const char* name;
    int com, net, z, r;  // the second parameter; the first is COM1, 1, 0, 0
  };
  const Change changes[] = {
      {"port", 2, 1, 0, 0}, {"network number", 1, 2, 0, 0}, {"Z", 1, 1, 1, 0}, {"R", 1, 1, 0, 1}};
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    Poller p;
    CMonitorModel model;
    const auto first = [&](std::optional<float> v) { return p.PollAt(1, 1, 0, 0, v); };
    const auto second = [&](std::optional<float> v) { return p.PollAt(c.com, c.net, c.z, c.r, v); };
    model.Add(first(3.14f), 0, false);
    model.Add(first(std::nullopt), 1, false);  // a failure of the same: the series goes on
    model.Add(first(3.25f), 2, false);
    model.Add(second(100), 3, false);  // another parameter: a new series
    model.Add(second(101), 4, false);
    model.Add(first(3.5f), 5, false);           // back to the first: anew
    model.Add(second(std::nullopt), 6, false);  // a failure of another parameter ends it
    model.Add(first(3.75f), 7, false);

    const std::vector<TrendColumn> cols = model.Decimate(0, 8, 8);
    std::vector<int> columns, starts;
    for (const TrendColumn& col : cols) {
      columns.push_back(col.nColumn);
      if (col.bSeriesStart) starts.push_back(col.nColumn);
    }
    EXPECT_EQ(columns, (std::vector<int>{0, 2, 3, 4, 5, 7}));
    EXPECT_EQ(starts, (std::vector<int>{0, 3, 5, 7}));
    ASSERT_EQ(cols.size(), 6u);
    EXPECT_TRUE(model.At(cols[2].nFirst).SameParameter(model.At(3)));  // names the second
    EXPECT_FALSE(model.At(cols[2].nFirst).SameParameter(model.At(0)));
    EXPECT_EQ(model.At(3).nPort, c.com);

    // All in one pixel column: each series keeps its own range.
    const std::vector<TrendColumn> one = model.Decimate(0, 8, 1);
    ASSERT_EQ(one.size(), 4u);
    const double ranges[][2] = {{3.14f, 3.25f}, {100, 101}, {3.5, 3.5}, {3.75, 3.75}};
    for (size_t i = 0; i < one.size(); ++i) {
      EXPECT_EQ(one[i].nColumn, 0);
      EXPECT_TRUE(one[i].bSeriesStart);
      EXPECT_DOUBLE_EQ(one[i].dMin, ranges[i][0]) << i;
      EXPECT_DOUBLE_EQ(one[i].dMax, ranges[i][1]) << i;
    }

    // The export names each row's parameter.
    const std::string csv = model.Csv(3, 3, 0);
    EXPECT_EQ(csv.substr(csv.find("\r\n") + 2),
              "1970-01-01T00:00:00.003+00:00,COM" + std::to_string(c.com) + ',' +
                  std::to_string(c.net) + ',' + std::to_string(c.z) + ',' + std::to_string(c.r) +
                  ",0,ok,100,1.0\r\n");
  }
}

struct ValueTickCase {
  double lo, hi;
  int maxTicks;
  double first, step;
};

TEST(MonitorModelTest, ValueTicksStepOneTwoFive) {
  const ValueTickCase cases[] = {
      {0, 7.3, 5, 0, 2},       {-0.013, 0.021, 4, -0.01, 0.01}, {100, 1000, 10, 100, 100},
      {3.2, 3.7, 5, 3.2, 0.1}, {-740, 260, 3, -500, 500},
  };
  for (const ValueTickCase& c : cases) {
    const AxisTicks t = ChooseValueTicks(c.lo, c.hi, c.maxTicks);
    EXPECT_NEAR(t.dStep, c.step, c.step * 1e-9) << c.lo << ".." << c.hi;
    EXPECT_NEAR(t.dFirst, c.first, c.step * 1e-9) << c.lo << ".." << c.hi;
  }
}

struct TimeTickCase {
  int64_t t0, t1;
  int offsetSec, maxTicks;
  double first, step;
};

TEST(MonitorModelTest, TimeTicksFallOnTheLocalClock) {
  const TimeTickCase cases[] = {
      {1234, 61234, 0, 6, 10000, 10000},               // a minute in six ticks: 10 s
      {0, 10 * 3600000, 19800, 10, 1800000, 3600000},  // whole local hours at +05:30
      {0, 3 * 3600000, 0, 8, 0, 1800000},              // 15 min would give 12
      {999, 1399, -3600, 5, 1000, 100},                // under a second: 100 ms
  };
  for (const TimeTickCase& c : cases) {
    const AxisTicks t = ChooseTimeTicks(c.t0, c.t1, c.offsetSec, c.maxTicks);
    EXPECT_EQ(t.dStep, c.step) << c.t0 << ".." << c.t1;
    EXPECT_EQ(t.dFirst, c.first) << c.t0 << ".." << c.t1;
  }
}

// The export in the poll record's columns: ISO local time, the port and address asked for, the
// result's code and name, the number of a numeric value only, the round trip.
TEST(MonitorModelTest, CsvHasIsoLocalTimeAddressResultNumberAndRoundTrip) {
  Poller p;
  CMonitorModel model;
  const int64_t t = 1798070400000;  // 2026-12-24T00:00:00Z
  Script(p.line, Step::kValue);
  model.Add(p.Poll(1), t - 1000, false);  // before the range
  Script(p.line, Step::kValue);
  model.Add(p.Poll(12.5), t + 250, false);
  Script(p.line, Step::kSilence);
  model.Add(p.Poll(200), t + 500, false);
  p.line.Reply(AsciiReply(1, 0, 0, "OK"));
  PollResult text = p.Poll(7.26);
  text.nDataType = DATA_ASCII;
  model.Add(text, t + 750, false);
  Script(p.line, Step::kError5);
  PollResult error = p.Poll(31);
  error.nNetNumber = 254;  // what was asked is what the row says
  error.nZ = 0xFFF;
  error.nR = 0x1F;
  model.Add(error, t + 5000, false);  // after it
  EXPECT_EQ(model.Csv(t, t + 1000, 3 * 3600),
            "time,port,net,z,r,result,status,number,round_trip_ms\r\n"
            "2026-12-24T03:00:00.250+03:00,COM1,1,0,0,0,ok,2.5,12.5\r\n"
            "2026-12-24T03:00:00.500+03:00,COM1,1,0,0,256,no reply,,200.0\r\n"
            "2026-12-24T03:00:00.750+03:00,COM1,1,0,0,0,ok,,7.3\r\n");
  EXPECT_EQ(model.Csv(t + 4000, t + 6000, -5400),
            "time,port,net,z,r,result,status,number,round_trip_ms\r\n"
            "2026-12-23T22:30:05.000-01:30,COM1,254,4095,31,5,error 5,,31.0\r\n");
}

struct PlaceCase {
  const char* name;
  QRect screen, anchor;
  QSize size, minimum;
  QRect expected;
};

// Beside the dialog where the screen has room, narrowed to the room there is where the usual
// size does not fit, over the dialog as little as the screen allows where not even the least
// size fits.
TEST(PlaceBeside, FindsRoomBesideTheAnchor) {
  const QSize usual(724, 524), least(300, 380);
  const PlaceCase cases[] = {
      {"a wide screen: to the right, whole", QRect(0, 0, 1920, 1080), QRect(735, 337, 450, 405),
       usual, least, QRect(1193, 337, 724, 524)},
      {"1280 pixels, the dialog centred: to the right, narrowed", QRect(0, 0, 1280, 1024),
       QRect(415, 310, 450, 405), usual, least, QRect(873, 310, 407, 524)},
      {"the dialog at the right edge: to the left, whole", QRect(0, 0, 1280, 1024),
       QRect(830, 100, 450, 405), usual, least, QRect(98, 100, 724, 524)},
      {"the dialog low on the screen: kept inside it", QRect(0, 0, 1920, 1080),
       QRect(100, 900, 450, 170), usual, least, QRect(558, 556, 724, 524)},
      {"no room at the sides: below", QRect(0, 0, 1000, 1200), QRect(275, 20, 450, 405), usual,
       least, QRect(275, 433, 724, 524)},
      {"a screen with a panel on the left", QRect(64, 0, 1216, 1024), QRect(64, 0, 450, 405), usual,
       least, QRect(522, 0, 724, 524)},
      {"no room anywhere: at the edge of the roomiest side", QRect(0, 0, 800, 600),
       QRect(200, 100, 450, 405), usual, least, QRect(0, 76, 724, 524)},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QRect placed = PlaceBeside(c.anchor, c.size, c.minimum, c.screen);
    EXPECT_EQ(placed, c.expected);
    EXPECT_TRUE(c.screen.contains(placed));
  }
}

class PollMonitorTest : public UiTest {
 protected:
  void SetUp() override {
    EnsureQtApplication();
    QStandardPaths::setTestModeEnabled(true);  // the remembered place goes to a test location
    ForgetPlace();
  }
  // Each test starts without a place remembered from an earlier one.
  static void ForgetPlace() {
    QSettings(QSettings::UserScope, QStringLiteral("parampoll"), QStringLiteral("parampoll"))
        .remove(QStringLiteral("monitor"));
  }
};

// On a 1280-pixel screen the centred dialog leaves some 400 pixels at each side: the monitor
// opens there, narrowed, its texts stacked, instead of over the dialog.
TEST_F(PollMonitorTest, OpensBesideTheDialogOnA1280PixelScreen) {
  CPollWindow& w = OpenWindow();
  const QRect screen = w.screen()->availableGeometry();
  ASSERT_EQ(screen.width(), 1280);
  w.OpenMonitor();
  CPollMonitor* m = w.Monitor();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(m));
  const QRect dialog = w.frameGeometry();
  const QRect monitor = m->frameGeometry();
  EXPECT_FALSE(monitor.intersects(dialog))
      << "monitor " << monitor.x() << "," << monitor.y() << " " << monitor.width() << "x"
      << monitor.height() << ", dialog " << dialog.x() << "," << dialog.y() << " " << dialog.width()
      << "x" << dialog.height();
  EXPECT_TRUE(screen.contains(monitor));
  EXPECT_GE(monitor.left(), dialog.right());  // the right side comes first
  EXPECT_TRUE(m->IsNarrow());
  // Every part keeps at least its least size.
  for (QWidget* part : m->findChildren<QWidget*>()) {
    if (!part->isVisible()) continue;
    EXPECT_GE(part->width(), part->minimumSizeHint().width())
        << part->metaObject()->className() << " " << part->objectName().toStdString();
  }

  // Made wide by the user, it arranges its texts side by side again.
  m->resize(900, 520);
  QApplication::processEvents();
  EXPECT_FALSE(m->IsNarrow());
}

TEST_F(PollMonitorTest, F2AndContextMenuOpenItClosingKeepsTheDialog) {
  CPollWindow& w = OpenWindow();
  EXPECT_EQ(w.Monitor(), nullptr);
  w.Control(IDC_Z)->setFocus();
  PressKey(Qt::Key_F2);
  ASSERT_NE(w.Monitor(), nullptr);
  EXPECT_TRUE(w.Monitor()->isVisible());
  EXPECT_FALSE(w.Monitor()->isModal());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  w.Monitor()->resize(611, 433);
  w.Monitor()->close();
  EXPECT_FALSE(w.Monitor()->isVisible());
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.result(), 0) << "closing the monitor ended the dialog";

  ASSERT_TRUE(ShowAndActivate(&w));
  ChooseFromContextMenu(&w, Utf8("Монитор опроса..."));
  EXPECT_TRUE(w.Monitor()->isVisible());
  w.Monitor()->close();

  // Another window of the same user finds the monitor where it was left.
  window_.reset();
  CPollWindow& again = OpenWindow();
  again.OpenMonitor();
  EXPECT_EQ(again.Monitor()->size(), QSize(611, 433));
}

// However many results come between two repaints, the window redraws once; the model has
// counted every one of them, and the labels show the count and the reason.
TEST_F(PollMonitorTest, ManyResultsGiveOneRepaint) {
  CPollWindow& w = OpenWindow();
  w.OpenMonitor();
  CPollMonitor* m = w.Monitor();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(m));
  const int paints0 = m->Trend()->PaintCount();
  const int repaints0 = m->RepaintCount();
  Poller p;
  for (int i = 0; i < 2000; ++i) {
    Script(p.line, i == 1500 ? Step::kSilence : Step::kValue);
    w.OnPollResult(p.Poll(1));
  }
  EXPECT_EQ(m->RepaintCount(), repaints0) << "a result repainted at once";
  ASSERT_TRUE(QTest::qWaitFor([&] { return m->RepaintCount() > repaints0; }, 5000));
  QTest::qWait(3 * CPollMonitor::kRepaintMs);  // no result more: no repaint more
  EXPECT_EQ(m->RepaintCount(), repaints0 + 1);
  EXPECT_LE(m->Trend()->PaintCount() - paints0, 2);
  EXPECT_TRUE(m->StatisticsText().startsWith(Utf8("2000 опросов\n")))
      << m->StatisticsText().toStdString();
  EXPECT_TRUE(m->ReasonText().contains(QStringLiteral("00 01 04 00 10 00 00 15")))
      << m->ReasonText().toStdString();

  // Export of what is shown: every result of the view, one line each.
  const QString csv = QString::fromStdString(dir_.path()) + QStringLiteral("/trend.csv");
  ASSERT_TRUE(m->ExportCsv(csv));
  QFile file(csv);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = file.readAll().split('\n');
  EXPECT_EQ(lines.size(), 2002);  // the header, 2000 lines, the empty end
  EXPECT_EQ(lines.count("time,port,net,z,r,result,status,number,round_trip_ms\r"), 1);
  const QString png = QString::fromStdString(dir_.path()) + QStringLiteral("/trend.png");
  ASSERT_TRUE(m->ExportPng(png));
  EXPECT_FALSE(QImage(png).isNull());
}

// A single poll against the simulator misbehaving in one way: the monitor counts it where it
// belongs and shows the bytes that came.
struct FaultCase {
  std::string name;
  std::vector<std::string> simArgs;
  const char* z;
  std::function<int64_t(const MonitorStats&)> count;
  const char* received;  // the end of the reason: the bytes that came
  int explainClass;
};

class MonitorSimTest : public PollMonitorTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(MonitorSimTest, CountsTheFailureAndShowsItsBytes) {
  const FaultCase& c = GetParam();
  SimProcess sim(c.simArgs);
  ASSERT_TRUE(sim.ok());
  portDevices_ = sim.OnPort(1);
  CPollWindow& w = OpenWindow();
  w.OpenMonitor();
  w.SetText(IDC_NET_NUMBER, "1");
  w.SetText(IDC_Z, c.z);
  w.SetText(IDC_R, "0");
  w.SetCurSel(IDC_DATA_TYPE, DATA_FLOAT);
  w.Dlg().OnSend();
  CPollMonitor* m = w.Monitor();
  const MonitorStats& s = m->Model().Stats();
  EXPECT_EQ(s.nPolls, 1);
  EXPECT_EQ(s.nValid, 0);
  EXPECT_EQ(c.count(s), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return m->RepaintCount() >= 2; }, 5000));
  const QString reason = m->ReasonText();
  EXPECT_TRUE(reason.contains(Utf8("00 01 04 00 10 0") + c.z)) << reason.toStdString();
  EXPECT_TRUE(reason.endsWith(Utf8(c.received))) << reason.toStdString();
  // The words are the exchange's own explanation, of the class the fault makes.
  const ExchangeExplanation why = ExplainExchange(
      w.Dlg().Engine().Port(), m->Model().LastFailure().nResult, 1, std::atoi(c.z), 0);
  EXPECT_EQ(why.nClass, c.explainClass);
  EXPECT_TRUE(reason.contains(QString::fromStdString(Utf8FromCp1251(why.strText))));
  EXPECT_TRUE(reason.contains(QString::fromStdString(Utf8FromCp1251(why.strHint))));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MonitorSimTest,
    testing::Values(FaultCase{"Silent",
                              {"--fault", "silent"},
                              "1",
                              [](const MonitorStats& s) { return s.nNoReply; },
                              "Принято: —",
                              EXPLAIN_SILENT},
                    FaultCase{"BadChecksum",
                              {"--fault", "bad-checksum"},
                              "1",
                              [](const MonitorStats& s) { return s.nBadFrame; },
                              "00 01 08 00 10 01 00 DB 0F 49 40 8E",
                              EXPLAIN_CHECKSUM},
                    FaultCase{"ForeignNet",
                              {"--fault", "foreign-net"},
                              "1",
                              [](const MonitorStats& s) { return s.nBadFrame; },
                              "00 02 08 00 10 01 00 DB 0F 49 40 8E",
                              EXPLAIN_FOREIGN},
                    FaultCase{"PauseInsideReply",
                              {"--fault", "pause:3:400"},
                              "1",
                              [](const MonitorStats& s) { return s.nNoReply + s.nBadFrame; },
                              "Принято: 00 01 08",
                              EXPLAIN_PARTIAL},
                    FaultCase{"InstrumentError",
                              {},
                              "4",
                              [](const MonitorStats& s) { return s.instrumentErrors[0x1F]; },
                              "00 01 05 00 40 04 00 1F 69",
                              EXPLAIN_INSTRUMENT_ERROR}),
    CaseName());

// The model is fed from the window's start: a port error before the monitor first opens is
// counted, and its reason shown.
TEST_F(PollMonitorTest, CountsFromTheWindowsStart) {
  const std::string absent = dir_.File("ttyUSB9");
  portDevices_.SetGiven(1, absent);
  CPollWindow& w = OpenWindow();
  w.SetText(IDC_NET_NUMBER, "1");
  w.SetText(IDC_Z, "1");
  w.SetText(IDC_R, "0");
  w.Dlg().OnSend();
  EXPECT_EQ(w.Monitor(), nullptr);

  w.OpenMonitor();
  CPollMonitor* m = w.Monitor();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(m));
  EXPECT_EQ(m->Model().Stats().nPolls, 1);
  EXPECT_EQ(m->Model().Stats().nPortErrors, 1);
  EXPECT_TRUE(m->StatisticsText().contains(Utf8("Ошибки порта: 1 раз\n")))
      << m->StatisticsText().toStdString();
  const QString reason = m->ReasonText();
  EXPECT_FALSE(reason.contains(Utf8("Неудачных опросов не было"))) << reason.toStdString();
  EXPECT_TRUE(reason.contains(QString::fromStdString(absent))) << reason.toStdString();
  EXPECT_TRUE(reason.contains(Utf8("нет такого устройства"))) << reason.toStdString();
}

// The monitor names the measurement log by its full path while "Запись в файл" is on, and
// no file while it is off: nothing is written there then.
TEST_F(PollMonitorTest, ShowsTheLogFilesFullPathOnlyWhileLogging) {
  CPollWindow& w = OpenWindow();
  auto* log_to_file = Ctl<QCheckBox>(IDC_LOG_TO_FILE);
  ASSERT_FALSE(log_to_file->isChecked());
  w.OpenMonitor();
  auto* field = w.Monitor()->findChild<QLineEdit*>(QStringLiteral("log_file"));
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(field->isVisible());
  EXPECT_TRUE(field->isReadOnly());
  const QString path = QDir(QString::fromStdString(dir_.path()))
                           .absoluteFilePath(QString::fromLatin1(w.Dlg().Engine().LogFile()));
  EXPECT_EQ(w.Monitor()->LogFileText(), QString()) << "a log named while logging is off";
  EXPECT_FALSE(field->placeholderText().isEmpty());

  ClickCheckBox(log_to_file);
  const QString shown = w.Monitor()->LogFileText();
  EXPECT_TRUE(QFileInfo(shown).isAbsolute()) << shown.toStdString();
  EXPECT_EQ(shown, path);
  EXPECT_EQ(field->toolTip(), path);

  ClickCheckBox(log_to_file);
  EXPECT_EQ(w.Monitor()->LogFileText(), QString());
  EXPECT_EQ(field->toolTip(), QString());
}

// A monitor opened while logging is on names the log from the start.
TEST_F(PollMonitorTest, OpenedWhileLoggingShowsTheLog) {
  CPollWindow& w = OpenWindow();
  ClickCheckBox(Ctl<QCheckBox>(IDC_LOG_TO_FILE));
  w.OpenMonitor();
  EXPECT_EQ(w.Monitor()->LogFileText(),
            QDir(QString::fromStdString(dir_.path()))
                .absoluteFilePath(QString::fromLatin1(w.Dlg().Engine().LogFile())));
}

// The statistics' counts with their words in the forms that go with each count.
TEST_F(PollMonitorTest, StatisticsCountsAgreeWithTheirWords) {
  struct Case {
    int values, silences, errors, merged;
    std::vector<const char*> lines;  // lines the text holds
  };
  const Case cases[] = {
      {1, 0, 0, 0, {"1 опрос", "1 верное значение", "Нет ответа: 0 раз", "Пропущено 0 тактов"}},
      {2, 0, 0, 1, {"2 опроса", "2 верных значения", "Пропущен 1 такт"}},
      {3, 0, 0, 2, {"3 опроса", "3 верных значения", "Пропущено 2 такта"}},
      {4, 1, 0, 5, {"5 опросов", "4 верных значения", "Нет ответа: 1 раз", "Пропущено 5 тактов"}},
      {10, 1, 0, 11, {"11 опросов", "10 верных значений", "Пропущено 11 тактов"}},
      {21, 0, 0, 21, {"21 опрос", "21 верное значение", "Пропущен 21 такт"}},
      {20,
       0,
       2,
       0,
       {"22 опроса", "20 верных значений", "Ошибки прибора: 2 раза (код 5: 2 раза)",
        "Пропущено 0 тактов"}},
      {106,
       4,
       2,
       14,
       {"112 опросов", "106 верных значений", "Нет ответа: 4 раза",
        "Ошибки прибора: 2 раза (код 5: 2 раза)", "Пропущено 14 тактов"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.front());
    Poller p;
    CMonitorModel model;
    std::vector<Step> steps(static_cast<size_t>(c.values), Step::kValue);
    steps.insert(steps.end(), static_cast<size_t>(c.silences), Step::kSilence);
    steps.insert(steps.end(), static_cast<size_t>(c.errors), Step::kError5);
    // A periodic run at 100 ms whose last interval merged `merged` ticks.
    int64_t t = 1000;
    for (size_t i = 0; i < steps.size(); ++i) {
      Script(p.line, steps[i]);
      if (i > 0) t += i + 1 == steps.size() ? 100 * (c.merged + 1) : 100;
      model.Add(p.Poll(1, i == 0), t, true);
    }
    CPollMonitor monitor(model);
    const QStringList lines = monitor.StatisticsText().split(QLatin1Char('\n'));
    for (const char* line : c.lines)
      EXPECT_TRUE(lines.contains(Utf8(line))) << line << " in\n"
                                              << monitor.StatisticsText().toStdString();
  }
}

// After a change of parameter the trend shows two series, each with its parameter written
// where it starts, and no line between them.
TEST_F(PollMonitorTest, TheTrendBreaksWhereTheParameterChanges) {
  const int64_t end = QDateTime::currentMSecsSinceEpoch();
  Poller p;
  CMonitorModel model;
  for (int64_t t = end - 40000; t < end - 20000; t += 500)
    model.Add(p.PollAt(2, 1, 0, 0, 3.14f), t, false);
  for (int64_t t = end - 20000; t <= end; t += 500)
    model.Add(p.PollAt(2, 1, 0, 1, 100.f), t, false);
  CPollMonitor monitor(model);
  monitor.resize(720, 520);
  monitor.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&monitor));
  monitor.Repaint();
  const QImage image = monitor.Trend()->grab().toImage();
  ASSERT_FALSE(image.isNull());
  const std::vector<CTrendView::SeriesLabel>& labels = monitor.Trend()->SeriesLabels();
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0].text, Utf8("COM2, сетевой номер 1, Z=0h, R=0h"));
  EXPECT_EQ(labels[1].text, Utf8("COM2, сетевой номер 1, Z=0h, R=1h"));
  EXPECT_FALSE(labels[0].box.intersects(labels[1].box));
  EXPECT_LT(labels[0].box.left(), labels[1].box.left());
  EXPECT_GE(labels[0].box.left(), 64 + (image.width() - 72) / 3 - 4);  // where the series start

  // Between the two levels (3.14 low, 100 high) only the grid and the background: no line
  // joins the series.
  const QPalette palette = monitor.Trend()->palette();
  const QRgb base = palette.base().color().rgb(), grid = palette.mid().color().rgb();
  int joined = 0;
  for (int y = image.height() / 3; y < image.height() * 2 / 3; ++y) {
    for (int x = 70; x < image.width() - 12; ++x) {
      const QRgb pixel = image.pixel(x, y);
      if (pixel != base && pixel != grid) ++joined;
    }
  }
  EXPECT_EQ(joined, 0);
}

// A time label at the right end of the axis is drawn whole, inside the view, and so is every
// other one.
TEST_F(PollMonitorTest, TimeLabelsAreWhole) {
  // The newest point on a whole minute ahead of the clock: the view ends on a tick.
  const int64_t end = (QDateTime::currentMSecsSinceEpoch() / 60000 + 2) * 60000;
  Poller p;
  CMonitorModel model;
  for (int64_t t = end - 30000; t <= end; t += 1000) {
    Script(p.line, Step::kValue);
    model.Add(p.Poll(1), t, false);
  }
  CPollMonitor monitor(model);
  monitor.resize(720, 520);
  monitor.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&monitor));
  monitor.Repaint();
  CTrendView* trend = monitor.Trend();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !trend->TimeLabels().empty(); }, 5000));
  const int paints = trend->PaintCount();
  trend->update();
  ASSERT_TRUE(QTest::qWaitFor([&] { return trend->PaintCount() > paints; }, 5000));
  ASSERT_EQ(trend->ViewEnd(), end + 1);

  const std::vector<CTrendView::TimeLabel>& labels = trend->TimeLabels();
  ASSERT_GE(labels.size(), 2u);
  EXPECT_EQ(labels.back().text, QDateTime::fromMSecsSinceEpoch(end).toString(
                                    QStringLiteral("HH:mm:ss")));  // the tick at the right end
  for (const CTrendView::TimeLabel& label : labels) {
    SCOPED_TRACE(label.text.toStdString());
    EXPECT_GE(label.box.left(), 0);
    EXPECT_LE(label.box.right(), trend->width());
    EXPECT_LE(label.box.bottom(), trend->height());
    EXPECT_GE(label.box.width(), trend->fontMetrics().horizontalAdvance(label.text));
  }
  monitor.close();
}

struct ExportCase {
  const char* name;
  const char* button;
  const char* typed;
  const char* written;  // the file that has to appear
};

void PrintTo(const ExportCase& c, std::ostream* os) {
  *os << c.name;
}

class MonitorExportTest : public PollMonitorTest, public testing::WithParamInterface<ExportCase> {};

// A name typed without a suffix gets the export's own; one typed with a suffix keeps it. The
// dialog starts in the log's folder.
TEST_P(MonitorExportTest, TypedNameGetsTheSuffix) {
  const ExportCase& c = GetParam();
  CPollWindow& w = OpenWindow();
  Poller p;
  for (int i = 0; i < 5; ++i) {
    Script(p.line, Step::kValue);
    w.OnPollResult(p.Poll(1));
  }
  w.OpenMonitor();
  CPollMonitor* m = w.Monitor();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(m));
  QPushButton* button = nullptr;
  for (QPushButton* b : m->findChildren<QPushButton*>()) {
    if (b->text() == Utf8(c.button)) button = b;
  }
  ASSERT_NE(button, nullptr);
  QString folder;
  WhenModalAppears([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr) << modal->metaObject()->className();
    folder = dialog->directory().absolutePath();
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromUtf8(c.typed));
    static_cast<QDialog*>(dialog)->accept();  // the file dialog's own accept, public here
  });
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(folder, QDir(QString::fromStdString(dir_.path())).absolutePath());
  const std::string written = dir_.File(c.written);
  EXPECT_FALSE(ReadFileBytes(written).empty()) << written;
  if (std::string(c.typed) != c.written) {
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir_.File(c.typed))));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, MonitorExportTest,
    testing::Values(ExportCase{"CsvWithoutSuffix", "В CSV...", "trend", "trend.csv"},
                    ExportCase{"PngWithoutSuffix", "В PNG...", "trend", "trend.png"},
                    ExportCase{"CsvWithItsSuffix", "В CSV...", "day.csv", "day.csv"},
                    ExportCase{"CsvWithAnotherSuffix", "В CSV...", "day.txt", "day.txt"}),
    CaseName());

}  // namespace
