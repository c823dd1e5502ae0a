// The scan for instruments from the window's context menu, with real widgets on the offscreen
// platform and the simulator on a pseudo-terminal: the list fills as instruments are found, a
// double click puts the number into the window, Cancel stops the scan at once and the window
// polls as before; no scan while periodic polling runs.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <string>
#include <vector>

#include "instrument_scan_dlg.h"
#include "resource.h"
#include "sim_process.h"
#include "ui_test_support.h"

namespace {

const QString kScanItem = Utf8("Поиск приборов...");

// A double click as the platform delivers it: press, release, then the second press as a
// double click and its release.
void DoubleClick(QWidget* widget, QPoint pos) {
  QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, pos);
  QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, pos);
  const QPointF local(pos), global(widget->mapToGlobal(pos));
  QMouseEvent dbl(QEvent::MouseButtonDblClick, local, global, Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
  QApplication::sendEvent(widget, &dbl);
  QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, pos);
}

class InstrumentScanUiTest : public UiTest {
 protected:
  // The window on COM2, whose device is the simulator's.
  CPollWindow& OpenOn(const SimProcess& sim) {
    portDevices_ = sim.OnPort(2);
    CPollWindow& w = OpenWindow();
    Ctl<QComboBox>(IDC_PORT)->setCurrentIndex(1);
    return w;
  }

  // The scan opened from the context menu.
  CInstrumentScanDlg* OpenScan(CPollWindow& w) {
    ChooseFromContextMenu(&w, kScanItem);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.InstrumentScan() != nullptr; }, 5000));
    return w.InstrumentScan();
  }

  // A send of the signature at `net`: the window's own poll.
  QString SendSignature(CPollWindow& w, const char* net) {
    Ctl<QLineEdit>(IDC_NET_NUMBER)->setText(QString::fromLatin1(net));
    Ctl<QLineEdit>(IDC_Z)->setText(QStringLiteral("0"));
    Ctl<QLineEdit>(IDC_R)->setText(QStringLiteral("0"));
    auto* type = Ctl<QComboBox>(IDC_DATA_TYPE);
    type->setCurrentIndex(type->count() - 1);  // the signature is a string
    QTest::mouseClick(w.Control(IDC_SEND), Qt::LeftButton);
    return Ctl<QLineEdit>(IDC_VALUE)->text();
  }

  // The texts of the found list's entries.
  static std::vector<std::string> Entries(const CInstrumentScanDlg* scan) {
    std::vector<std::string> entries;
    for (int i = 0; i < scan->FoundList()->count(); ++i)
      entries.push_back(scan->FoundList()->item(i)->text().toStdString());
    return entries;
  }
};

}  // namespace

// A scan over a narrow range finds the simulator with its signature, counts every number on
// the bar, and a double click on the entry puts its number into the window's field and closes
// the scan; the window then polls that instrument.
TEST_F(InstrumentScanUiTest, FindsTheInstrumentAndADoubleClickTakesItsNumber) {
  SimProcess sim({"--net", "7"});
  ASSERT_TRUE(sim.ok());
  CPollWindow& w = OpenOn(sim);
  w.SetScanRange(5, 9);
  CInstrumentScanDlg* scan = OpenScan(w);
  ASSERT_NE(scan, nullptr);
  EXPECT_TRUE(scan->isModal() || scan->windowModality() == Qt::WindowModal);
  EXPECT_EQ(scan->Progress()->maximum(), 5);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !scan->Running(); }, 10000));
  EXPECT_EQ(Entries(scan), std::vector<std::string>{"  7   КАЛДОРИН-СИМ V1.0"});
  EXPECT_EQ(scan->Progress()->value(), 5);
  EXPECT_EQ(scan->StatusLabel()->text(), Utf8("Поиск окончен, найден 1 прибор."));
  EXPECT_EQ(scan->CancelButton()->text(), Utf8("Закрыть"));
  EXPECT_EQ(sim.Answered(), 1);

  QListWidget* list = scan->FoundList();
  const QRect rect = list->visualItemRect(list->item(0));
  DoubleClick(list->viewport(), rect.center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.InstrumentScan() == nullptr; }, 5000));
  EXPECT_EQ(Ctl<QLineEdit>(IDC_NET_NUMBER)->text(), QStringLiteral("7"));

  EXPECT_EQ(SendSignature(w, "7"), Utf8("КАЛДОРИН-СИМ V1.0"));
  EXPECT_EQ(sim.Answered(), 2);
}

// Cancel (the button or Esc) in the middle of a scan of every number: the scan stops at once
// (the exchange under way is interrupted, the remaining numbers are not waited out, nothing
// more is asked), and the dialog stays open with the instrument found before, which a double
// click still takes; or "Закрыть" closes it with nothing chosen. The window's own polls answer
// as before.
TEST_F(InstrumentScanUiTest, CancelStopsTheScanAndKeepsWhatItFound) {
  struct Case {
    const char* name;
    bool escape;  // cancelled by Esc, else by the button
    bool choose;  // then a double click on the entry, else "Закрыть"
  };
  const Case cases[] = {
      {"button, then a double click", false, true},
      {"Esc, then a double click", true, true},
      {"button, then Close", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimProcess sim({"--net", "1"});
    ASSERT_TRUE(sim.ok());
    CPollWindow& w = OpenOn(sim);
    Ctl<QLineEdit>(IDC_NET_NUMBER)->setText(QStringLiteral("0"));
    CInstrumentScanDlg* scan = OpenScan(w);
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->Progress()->maximum(), 256);
    ASSERT_TRUE(QTest::qWaitFor([&] { return scan->FoundList()->count() == 1; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return scan->Progress()->value() >= 3; }, 5000));
    EXPECT_TRUE(scan->Running());

    const auto asked = [&] { return static_cast<int>(sim.LogText().size()); };
    if (c.escape) {
      QTest::keyClick(scan, Qt::Key_Escape);
    } else {
      QTest::mouseClick(scan->CancelButton(), Qt::LeftButton);
    }
    // It returns with the scan's thread ended and the dialog still there.
    EXPECT_FALSE(scan->Running());
    EXPECT_TRUE(scan->isVisible());
    const int asked_at_cancel = asked();
    EXPECT_EQ(Entries(scan), std::vector<std::string>{"  1   КАЛДОРИН-СИМ V1.0"});
    EXPECT_EQ(scan->StatusLabel()->text(), Utf8("Поиск прерван, найден 1 прибор."));
    EXPECT_EQ(scan->CancelButton()->text(), Utf8("Закрыть"));
    EXPECT_EQ(Ctl<QLineEdit>(IDC_NET_NUMBER)->text(), QStringLiteral("0"));  // nothing chosen
    QTest::qWait(300);  // longer than one more exchange would take
    EXPECT_EQ(asked(), asked_at_cancel);
    EXPECT_TRUE(scan->isVisible());
    EXPECT_EQ(scan->FoundList()->count(), 1);

    if (c.choose) {
      QListWidget* list = scan->FoundList();
      DoubleClick(list->viewport(), list->visualItemRect(list->item(0)).center());
    } else {
      QTest::mouseClick(scan->CancelButton(), Qt::LeftButton);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.InstrumentScan() == nullptr; }, 5000));
    EXPECT_EQ(Ctl<QLineEdit>(IDC_NET_NUMBER)->text(),
              c.choose ? QStringLiteral("1") : QStringLiteral("0"));

    EXPECT_EQ(SendSignature(w, "1"), Utf8("КАЛДОРИН-СИМ V1.0"));
    EXPECT_EQ(sim.Answered(), 2);
    window_->hide();
    window_.reset();
  }
}

// A port whose device is not there: the scan ends at once with the port's reason, nothing
// found.
TEST_F(InstrumentScanUiTest, APortThatDoesNotOpenEndsTheScanWithItsReason) {
  TempDir dev;
  portDevices_.SetGiven(1, dev.File("ttyUSB7"));
  CPollWindow& w = OpenWindow();
  CInstrumentScanDlg* scan = OpenScan(w);
  ASSERT_NE(scan, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !scan->Running(); }, 5000));
  EXPECT_EQ(scan->FoundList()->count(), 0);
  const std::string status = scan->StatusLabel()->text().toStdString();
  EXPECT_EQ(status.rfind("Порт не открылся: COM1 (" + dev.File("ttyUSB7") + "): нет такого", 0), 0u)
      << status;
  EXPECT_EQ(scan->Progress()->value(), 0);
  QTest::mouseClick(scan->CancelButton(), Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.InstrumentScan() == nullptr; }, 5000));
}

// While periodic polling runs, the menu offers the scan disabled; once polling stops it is
// enabled again.
TEST_F(InstrumentScanUiTest, NoScanWhilePeriodicPollingRuns) {
  SimProcess sim({"--net", "1"});
  ASSERT_TRUE(sim.ok());
  CPollWindow& w = OpenOn(sim);
  const auto scan_enabled = [&] {
    bool enabled = false, seen = false;
    WhenPopupAppears([&](QWidget* popup) {
      auto* menu = qobject_cast<QMenu*>(popup);
      ASSERT_NE(menu, nullptr);
      for (QAction* action : menu->actions()) {
        if (action->text() == kScanItem) {
          seen = true;
          enabled = action->isEnabled();
        }
      }
      menu->close();
    });
    const QPoint background(w.width() - 5, w.height() - 5);
    QContextMenuEvent event(QContextMenuEvent::Mouse, background, w.mapToGlobal(background));
    QApplication::sendEvent(&w, &event);
    EXPECT_TRUE(seen);
    return enabled;
  };
  EXPECT_TRUE(scan_enabled());

  Ctl<QLineEdit>(IDC_NET_NUMBER)->setText(QStringLiteral("1"));
  Ctl<QLineEdit>(IDC_PERIOD)->setText(QStringLiteral("100"));
  ClickCheckBox(Ctl<QCheckBox>(IDC_PERIODIC));
  QTest::mouseClick(w.Control(IDC_SEND), Qt::LeftButton);
  ASSERT_TRUE(w.IsTimerActive(TIMER_POLL));
  EXPECT_FALSE(scan_enabled());
  w.OpenInstrumentScan();  // refused the same way when called directly
  EXPECT_EQ(w.InstrumentScan(), nullptr);

  QTest::mouseClick(w.Control(IDC_STOP), Qt::LeftButton);
  ASSERT_FALSE(w.IsTimerActive(TIMER_POLL));
  EXPECT_TRUE(scan_enabled());
}
