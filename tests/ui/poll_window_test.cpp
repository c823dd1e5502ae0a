// The main window over real Qt widgets: start-up state, Enter and Tab navigation, the
// check-box rules under real clicks, the ways out, and the layout.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyleOption>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cp1251.h"
#include "cp1251_text.h"
#include "resource.h"
#include "ui_test_support.h"

namespace {

const char kNoSettingsSaved[] = "tolvekcfg 1001BAAAAAAAAAIODA0000";

using PollWindowTest = UiTest;

TEST_F(PollWindowTest, FirstStartWithoutSettingsFile) {
  CPollWindow& w = OpenWindow();

  EXPECT_EQ(w.windowTitle(), Utf8("Опрос параметра"));
  auto* port = Ctl<QComboBox>(IDC_PORT);
  auto* type = Ctl<QComboBox>(IDC_DATA_TYPE);
  ASSERT_EQ(port->count(), 9);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(port->itemText(i), QStringLiteral("COM%1").arg(i + 1));
  ASSERT_EQ(type->count(), 3);
  EXPECT_EQ(type->itemText(0), Utf8("Число (float)"));
  EXPECT_EQ(type->itemText(1), Utf8("Число (KDFP)"));
  EXPECT_EQ(type->itemText(2), Utf8("Строка (ASCII)"));
  EXPECT_EQ(port->currentIndex(), 0);
  EXPECT_EQ(type->currentIndex(), 0);
  EXPECT_FALSE(port->isEditable());

  for (int id : {IDC_NET_NUMBER, IDC_Z, IDC_R, IDC_PERIOD, IDC_SENT, IDC_RECEIVED, IDC_VALUE}) {
    EXPECT_EQ(Ctl<QLineEdit>(id)->text(), QString()) << id;
  }
  for (int id : {IDC_SENT, IDC_RECEIVED, IDC_VALUE}) {
    EXPECT_TRUE(Ctl<QLineEdit>(id)->isReadOnly()) << id;
    EXPECT_TRUE(Ctl<QLineEdit>(id)->isEnabled()) << id;
  }
  for (int id : {IDC_PERIODIC, IDC_LOG_TO_FILE, IDC_NO_DISPLAY}) {
    EXPECT_FALSE(Ctl<QCheckBox>(id)->isChecked()) << id;
  }
  for (int id : {IDC_PORT, IDC_NET_NUMBER, IDC_Z, IDC_R, IDC_DATA_TYPE, IDC_PERIODIC,
                 IDC_LOG_TO_FILE, IDC_SEND, IDCANCEL}) {
    EXPECT_TRUE(w.Control(id)->isEnabled()) << id;
  }
  for (int id : {IDC_PERIOD, IDC_NO_DISPLAY, IDC_STOP}) {
    EXPECT_FALSE(w.Control(id)->isEnabled()) << id;
  }
  EXPECT_FALSE(w.Control(IDOK)->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), port);
  EXPECT_EQ(FocusId(), IDC_PORT);
  EXPECT_FALSE(w.windowIcon().isNull());
}

struct StoredStart {
  const char* name;
  const char* file;
  int port_index;
  const char *net, *z, *r;
  int type_index;
  const char* period;
  bool periodic, log, no_display, no_display_enabled;
};

void PrintTo(const StoredStart& start, std::ostream* os) {
  *os << start.name;
}

class StartWithSettingsTest : public UiTest, public testing::WithParamInterface<StoredStart> {};

TEST_P(StartWithSettingsTest, ShowsWhatWasStored) {
  const StoredStart& c = GetParam();
  WriteSettings(c.file);
  CPollWindow& w = OpenWindow();

  EXPECT_EQ(Ctl<QComboBox>(IDC_PORT)->currentIndex(), c.port_index);
  EXPECT_EQ(Ctl<QComboBox>(IDC_DATA_TYPE)->currentIndex(), c.type_index);
  EXPECT_EQ(Ctl<QLineEdit>(IDC_NET_NUMBER)->text(), Utf8(c.net));
  EXPECT_EQ(Ctl<QLineEdit>(IDC_Z)->text(), Utf8(c.z));
  EXPECT_EQ(Ctl<QLineEdit>(IDC_R)->text(), Utf8(c.r));
  EXPECT_EQ(Ctl<QLineEdit>(IDC_PERIOD)->text(), Utf8(c.period));
  EXPECT_EQ(Ctl<QCheckBox>(IDC_PERIODIC)->isChecked(), c.periodic);
  EXPECT_EQ(Ctl<QCheckBox>(IDC_LOG_TO_FILE)->isChecked(), c.log);
  EXPECT_EQ(Ctl<QCheckBox>(IDC_NO_DISPLAY)->isChecked(), c.no_display);
  EXPECT_EQ(w.Control(IDC_PERIOD)->isEnabled(), c.periodic);
  EXPECT_EQ(w.Control(IDC_NO_DISPLAY)->isEnabled(), c.no_display_enabled);
  EXPECT_FALSE(w.Control(IDC_STOP)->isEnabled());
  EXPECT_EQ(FocusId(), IDC_PORT);
}

INSTANTIATE_TEST_SUITE_P(
    Files, StartWithSettingsTest,
    testing::Values(
        // COM3, 12, Z 1A, R 5, KDFP, 500 ms, periodic and log on.
        StoredStart{"PeriodicAndLog", "tolvekcfg 1001DAMAKBFABAEPBA1100", 2, "12", "1a", "5", 1,
                    "500", true, true, false, true},
        // Periodic and no-display stored, logging not: the no-display box stays clear.
        StoredStart{"NoDisplayWithoutLog", "tolvekcfg 1001BAAAAAAAAAIODA1010", 0, "0", "0", "0", 0,
                    "1000", true, false, false, false},
        // The largest values, all three boxes on.
        StoredStart{"LargestValues", "tolvekcfg 1001JAPPPPPPCAPPPP1110", 8, "255", "ff", "ff", 2,
                    "65535", true, true, true, true},
        // Port 0 is out of range: nothing is taken, the fields stay empty.
        StoredStart{"PortZero", "tolvekcfg 1001AAAAAAAAAAIODA1110", 0, "", "", "", 0, "", false,
                    false, false, false},
        // Another format version is not this tool's file.
        StoredStart{"OtherVersion", "tolvekcfg 1002DAMAKBFABAEPBA1100", 0, "", "", "", 0, "", false,
                    false, false, false}),
    CaseName());

TEST_F(PollWindowTest, PortListShowsTheDeviceOfEachPort) {
  const std::string device = dir_.File("instrument-tty");
  portDevices_.SetGiven(2, device);
  OpenWindow();

  auto* port = Ctl<QComboBox>(IDC_PORT);
  const QString com2 = port->itemData(1, Qt::ToolTipRole).toString();
  EXPECT_TRUE(com2.contains(QString::fromStdString(device))) << com2.toStdString();
  EXPECT_TRUE(port->itemData(3, Qt::ToolTipRole).toString().contains(QStringLiteral("/dev/ttyS3")));
  EXPECT_TRUE(port->toolTip().contains(QStringLiteral("/dev/ttyS0")));
  PressKey(Qt::Key_Down);  // the closed list moves to COM2
  EXPECT_EQ(port->currentIndex(), 1);
  EXPECT_EQ(port->toolTip(), com2);
}

// Tab visits the enabled tab stops in the template's order; the read-only fields are not
// among them.
TEST_F(PollWindowTest, TabOrderFollowsTheTemplate) {
  WriteSettings("tolvekcfg 1001BAAAAAAAAAIODA1100");  // periodic and log: all boxes enabled
  OpenWindow();
  std::vector<int> visited{FocusId()};
  for (int i = 0; i < 11; ++i) {
    PressKey(Qt::Key_Tab);
    visited.push_back(FocusId());
  }
  const std::vector<int> expected{IDC_PORT,       IDC_NET_NUMBER, IDC_Z,      IDC_R,
                                  IDC_DATA_TYPE,  IDC_PERIODIC,   IDC_PERIOD, IDC_LOG_TO_FILE,
                                  IDC_NO_DISPLAY, IDC_SEND,       IDCANCEL,   IDC_PORT};
  EXPECT_EQ(visited, expected);
}

// The enabling rules as the user meets them: mouse clicks and the space bar on the boxes.
TEST_F(PollWindowTest, CheckBoxClicksKeepTheEnablingRules) {
  CPollWindow& w = OpenWindow();
  auto* periodic = Ctl<QCheckBox>(IDC_PERIODIC);
  auto* log = Ctl<QCheckBox>(IDC_LOG_TO_FILE);
  auto* no_display = Ctl<QCheckBox>(IDC_NO_DISPLAY);
  QWidget* period = w.Control(IDC_PERIOD);

  ClickCheckBox(periodic);  // periodic on, log off
  ASSERT_TRUE(periodic->isChecked());
  EXPECT_TRUE(period->isEnabled());
  EXPECT_FALSE(no_display->isEnabled());

  ClickCheckBox(log);  // both on
  ASSERT_TRUE(log->isChecked());
  EXPECT_TRUE(no_display->isEnabled());

  ClickCheckBox(no_display);
  EXPECT_TRUE(no_display->isChecked());

  ClickCheckBox(periodic);  // periodic off: the mark stays on the disabled box
  EXPECT_FALSE(period->isEnabled());
  EXPECT_FALSE(no_display->isEnabled());
  EXPECT_TRUE(no_display->isChecked());

  periodic->setFocus();
  PressKey(Qt::Key_Space);  // periodic on again, by the keyboard: the box comes back marked
  ASSERT_TRUE(periodic->isChecked());
  EXPECT_TRUE(period->isEnabled());
  EXPECT_TRUE(no_display->isEnabled());
  EXPECT_TRUE(no_display->isChecked());

  ClickCheckBox(log);  // log off clears and disables it, whatever periodic shows
  EXPECT_FALSE(no_display->isChecked());
  EXPECT_FALSE(no_display->isEnabled());
  EXPECT_TRUE(period->isEnabled());
}

// Enter on a box applies the rule of its row to the current marks, without toggling it.
TEST_F(PollWindowTest, EnterOnPeriodicBoxAfterUncheckingClearsNoDisplay) {
  WriteSettings("tolvekcfg 1001BAAAAAAAAAIODA1110");
  OpenWindow();
  auto* periodic = Ctl<QCheckBox>(IDC_PERIODIC);
  auto* no_display = Ctl<QCheckBox>(IDC_NO_DISPLAY);
  ClickCheckBox(periodic);
  ASSERT_TRUE(no_display->isChecked());
  ASSERT_EQ(FocusId(), IDC_PERIODIC);

  PressKey(Qt::Key_Return);
  EXPECT_FALSE(periodic->isChecked());
  EXPECT_FALSE(no_display->isChecked());
  EXPECT_FALSE(no_display->isEnabled());
  EXPECT_EQ(FocusId(), IDC_LOG_TO_FILE);
}

// The walk by Enter moves the focus without Tab: the focused control still shows it, from the
// first control on, as the style draws a focus frame only after a keyboard focus change.
TEST_F(PollWindowTest, EnterWalkShowsWhereTheFocusIs) {
  WriteSettings("tolvekcfg 1001BAAAAAAAAAIODA1100");  // periodic and log: every stop is visited
  OpenWindow();
  for (int id : {IDC_PORT, IDC_NET_NUMBER, IDC_Z, IDC_R, IDC_DATA_TYPE, IDC_PERIODIC, IDC_PERIOD,
                 IDC_LOG_TO_FILE, IDC_NO_DISPLAY, IDC_SEND}) {
    ASSERT_EQ(FocusId(), id);
    QStyleOption option;
    option.initFrom(window_->Control(id));
    EXPECT_TRUE(option.state & QStyle::State_HasFocus) << id;
    EXPECT_TRUE(option.state & QStyle::State_KeyboardFocusChange) << "no focus frame on " << id;
    PressKey(Qt::Key_Return);
  }
}

TEST_F(PollWindowTest, EnterInReadOnlyFieldGoesToNetworkNumber) {
  OpenWindow();
  for (int id : {IDC_SENT, IDC_RECEIVED, IDC_VALUE}) {
    QTest::mouseClick(window_->Control(id), Qt::LeftButton);
    ASSERT_EQ(FocusId(), id);
    PressKey(Qt::Key_Enter);  // the keypad's Enter is Enter too
    EXPECT_EQ(FocusId(), IDC_NET_NUMBER) << id;
  }
}

// Every way out runs the exit once: the settings file is written and the dialog ends with
// the cancel code.
enum class Way { kEsc, kExitButton, kCloseBox, kEnterOnExit, kSpaceOnExit, kMenuClose };

const char* WayText(Way way) {
  switch (way) {
    case Way::kEsc:
      return "Esc";
    case Way::kExitButton:
      return "ExitButton";
    case Way::kCloseBox:
      return "CloseBox";
    case Way::kEnterOnExit:
      return "EnterOnExit";
    case Way::kSpaceOnExit:
      return "SpaceOnExit";
    case Way::kMenuClose:
      return "ContextMenuClose";
  }
  return "Unknown";
}

void PrintTo(Way way, std::ostream* os) {
  *os << WayText(way);
}

std::string WayName(const testing::TestParamInfo<Way>& info) {
  return WayText(info.param);
}

class ExitTest : public UiTest, public testing::WithParamInterface<Way> {};

TEST_P(ExitTest, EndsTheDialogAndSavesTheSettings) {
  CPollWindow& w = OpenWindow();
  switch (GetParam()) {
    case Way::kEsc:
      PressKey(Qt::Key_Escape);
      break;
    case Way::kExitButton:
      QTest::mouseClick(w.Control(IDCANCEL), Qt::LeftButton);
      break;
    case Way::kCloseBox:
      w.close();
      break;
    case Way::kEnterOnExit:
      w.Control(IDCANCEL)->setFocus();
      PressKey(Qt::Key_Return);
      break;
    case Way::kSpaceOnExit:
      w.Control(IDCANCEL)->setFocus();
      PressKey(Qt::Key_Space);
      break;
    case Way::kMenuClose:
      ChooseFromContextMenu(&w, Utf8("Закрыть"));
      break;
  }
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(w.result(), IDCANCEL);
  EXPECT_EQ(ReadFileBytes(SettingsFile()), kNoSettingsSaved);
}

INSTANTIATE_TEST_SUITE_P(Ways, ExitTest,
                         testing::Values(Way::kEsc, Way::kExitButton, Way::kCloseBox,
                                         Way::kEnterOnExit, Way::kSpaceOnExit, Way::kMenuClose),
                         WayName);

// A settings file that cannot be written is reported in a box naming the file and the
// cause; the tool still ends.
TEST_F(PollWindowTest, FailedSaveIsReportedAndTheDialogStillEnds) {
  ASSERT_TRUE(QDir(QString::fromStdString(dir_.path())).mkdir(QStringLiteral("tolvekmy.cfg")));
  CPollWindow& w = OpenWindow();
  QString report;
  WhenModalAppears([&report](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    report = box->text();
    box->accept();
  });
  PressKey(Qt::Key_Escape);
  EXPECT_TRUE(report.contains(QStringLiteral("tolvekmy.cfg"))) << report.toStdString();
  EXPECT_GT(report.indexOf(QLatin1Char('\n')), 0) << "no cause after the file name";
  EXPECT_FALSE(w.isVisible());
}

// A failed log write's box names the file and the cause and says how many measurement lines
// wait for the file; a failure with nothing waiting (the settings file) says nothing of lines.
TEST_F(PollWindowTest, FileErrorBoxTellsHowManyLinesWait) {
  CPollWindow& w = OpenWindow();
  struct Case {
    size_t lines;
    const char* waiting;  // the paragraph of the lines, none for 0
  };
  const Case cases[] = {
      {0, nullptr},
      {1, "1 строка измерений ожидает записи. Она будет записана"},
      {37, "37 строк измерений ожидают записи. Они будут записаны"},
  };
  for (const Case& c : cases) {
    QString report;
    WhenModalAppears([&report](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      report = box->text();
      box->accept();
    });
    w.ReportFileError("p240101.1", "No space left on device", c.lines);
    EXPECT_TRUE(report.startsWith(Utf8("Ошибка при записи файла p240101.1:\nNo space left")))
        << report.toStdString();
    if (c.waiting == nullptr) {
      EXPECT_FALSE(report.contains(Utf8("измерений"))) << report.toStdString();
    } else {
      EXPECT_TRUE(report.contains(Utf8(c.waiting))) << report.toStdString();
      EXPECT_TRUE(report.endsWith(Utf8("опрос продолжается."))) << report.toStdString();
    }
  }
}

// The log's error box returns at once, so the timers go on polling under it, and a second
// failure updates the one box instead of opening another.
TEST_F(PollWindowTest, LogErrorBoxHoldsNothingUpAndDoesNotMultiply) {
  CPollWindow& w = OpenWindow();
  w.ShowLogError("p240101.1", "No space left on device", 3);  // returns without a loop
  QMessageBox* box = nullptr;
  for (QMessageBox* b : w.findChildren<QMessageBox*>())
    if (b->isVisible()) box = b;
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->text().contains(Utf8("\n\n3 строки измерений ожидают записи.")))
      << box->text().toStdString();
  w.ShowLogError("p240101.1", "No space left on device", 9);
  int visible = 0;
  for (QMessageBox* b : w.findChildren<QMessageBox*>()) visible += b->isVisible();
  EXPECT_EQ(visible, 1);
  EXPECT_TRUE(box->text().contains(Utf8("\n\n9 строк измерений ожидают записи.")))
      << box->text().toStdString();
  box->accept();
  QApplication::processEvents();  // the closed box deletes itself
  w.ShowLogError("p240101.1", "No space left on device", 1);
  visible = 0;
  for (QMessageBox* b : w.findChildren<QMessageBox*>()) visible += b->isVisible();
  EXPECT_EQ(visible, 1);  // a new fault, a new box
}

// Once the log takes the waiting lines, the open box says so instead; a later fault makes it
// an error box again. With no box open there is nothing to show.
TEST_F(PollWindowTest, LogErrorBoxLearnsThatTheWaitingLinesWereWritten) {
  CPollWindow& w = OpenWindow();
  w.ShowLogWritten("p240101.1");
  for (QMessageBox* b : w.findChildren<QMessageBox*>()) EXPECT_FALSE(b->isVisible());
  w.ShowLogError("p240101.1", "No space left on device", 3);
  QMessageBox* box = nullptr;
  for (QMessageBox* b : w.findChildren<QMessageBox*>())
    if (b->isVisible()) box = b;
  ASSERT_NE(box, nullptr);
  w.ShowLogWritten("p240101.1");
  EXPECT_EQ(box->text(),
            Utf8("Файл p240101.1 снова доступен: строки измерений, ожидавшие записи, записаны в "
                 "него."));
  EXPECT_EQ(box->icon(), QMessageBox::Information);
  EXPECT_TRUE(box->isVisible());
  w.ShowLogError("p240101.1", "No space left on device", 1);
  EXPECT_EQ(box->icon(), QMessageBox::Critical);
  EXPECT_TRUE(box->text().contains(Utf8("\n\n1 строка измерений ожидает записи.")))
      << box->text().toStdString();
}

// Once the tool is being terminated, no box opens: nobody may be there to close it.
TEST_F(PollWindowTest, NoBoxOpensWhileTerminating) {
  CPollWindow& w = OpenWindow();
  w.SetTerminating();
  int opened = 0;
  // Fires inside any box's own event loop, closing it; after the calls when none opened.
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&opened] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      ++opened;
      modal->close();
    }
  });
  closer.start(50);
  w.ReportFileError("p240101.1", "No space left on device", 5);
  const std::string answers[] = {"a", "b", "c"};
  EXPECT_EQ(w.Ask("?", answers, 0, 2), 2u);  // its cancel answer
  IDialogOps::ChosenFile chosen;
  EXPECT_FALSE(w.ChooseSaveFile("?", "p240101.1.unsaved", chosen));
  w.RunAboutBox();
  QTest::qWait(200);
  EXPECT_EQ(opened, 0);
  EXPECT_TRUE(w.isVisible());
}

// The question box of IDialogOps: the Windows-1251 question shown as text, the answers as
// buttons in their order, the index of the one chosen; Enter gives the default answer, Esc
// the cancel answer.
struct Answer {
  const char* name;
  int button;  // the button clicked; -1: the key below
  size_t result;
  Qt::Key key = Qt::Key_Escape;
};

void PrintTo(const Answer& answer, std::ostream* os) {
  *os << answer.name;
}

// A box's buttons as they stand, left to right.
QStringList ButtonTexts(QMessageBox* box) {
  QList<QAbstractButton*> buttons = box->buttons();
  std::sort(buttons.begin(), buttons.end(), [](QAbstractButton* a, QAbstractButton* b) {
    return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
  });
  QStringList texts;
  for (QAbstractButton* b : buttons) texts << b->text();
  return texts;
}

class AskTest : public UiTest, public testing::WithParamInterface<Answer> {};

TEST_P(AskTest, AsksInRussianAndReturnsTheAnswer) {
  CPollWindow& w = OpenWindow();
  QString shown;
  QStringList buttons;
  WhenModalAppears([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    shown = box->text();
    buttons = ButtonTexts(box);
    if (GetParam().button < 0) {
      QTest::keyClick(box, GetParam().key);
    } else {
      QList<QAbstractButton*> all = box->buttons();
      const auto it = std::find_if(all.begin(), all.end(), [&](QAbstractButton* b) {
        return b->text() == buttons.value(GetParam().button);
      });
      ASSERT_NE(it, all.end());
      (*it)->click();
    }
  });
  const std::string answers[] = {W("&Сохранить в файл..."), W("&Выйти без записи"), W("&Остаться")};
  EXPECT_EQ(w.Ask(W("Выйти?"), answers, 2, 2), GetParam().result);
  EXPECT_EQ(shown, Utf8("Выйти?"));
  EXPECT_EQ(buttons, QStringList({Utf8("&Сохранить в файл..."), Utf8("&Выйти без записи"),
                                  Utf8("&Остаться")}));
  EXPECT_TRUE(w.isVisible());
}

INSTANTIATE_TEST_SUITE_P(Answers, AskTest,
                         testing::Values(Answer{"First", 0, 0}, Answer{"Second", 1, 1},
                                         Answer{"Third", 2, 2}, Answer{"Esc", -1, 2},
                                         // Enter alone must not throw measurements away.
                                         Answer{"Enter", -1, 2, Qt::Key_Return}),
                         CaseName());

// The save-file dialog of IDialogOps: the system's save dialog with the title given, in the
// working directory with the suggested name; the file chosen as the file functions take its
// name (UTF-8 here) and as Windows-1251 text. A file that exists is taken as it is.
struct SaveChoice {
  const char* name;
  const char* typed;  // nullptr: Esc
  bool exists;
};

void PrintTo(const SaveChoice& c, std::ostream* os) {
  *os << c.name;
}

class ChooseSaveFileTest : public UiTest, public testing::WithParamInterface<SaveChoice> {};

TEST_P(ChooseSaveFileTest, OffersTheSuggestedNameAndGivesTheChosenFile) {
  CPollWindow& w = OpenWindow();
  const SaveChoice& c = GetParam();
  if (c.exists) WriteFileBytes(dir_.File(c.typed), "old\r\n");
  QString title, directory, offered;
  bool save_mode = false;
  bool asks_to_overwrite = true;
  WhenModalAppears([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    title = dialog->windowTitle();
    directory = dialog->directory().absolutePath();
    save_mode = dialog->acceptMode() == QFileDialog::AcceptSave;
    asks_to_overwrite = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    offered = edit->text();
    if (c.typed == nullptr) {
      QTest::keyClick(edit, Qt::Key_Escape);
      return;
    }
    edit->selectAll();
    edit->insert(QString::fromUtf8(c.typed));  // typed over the selection (QTest types ASCII only)
    QTest::keyClick(edit, Qt::Key_Return);
  });
  IDialogOps::ChosenFile chosen;
  const bool ok = w.ChooseSaveFile(W("Куда сохранить"), "p240101.1.unsaved", chosen);
  EXPECT_EQ(title, Utf8("Куда сохранить"));
  EXPECT_EQ(QFileInfo(directory).canonicalFilePath(),
            QFileInfo(QString::fromStdString(dir_.path())).canonicalFilePath());
  EXPECT_EQ(offered, QStringLiteral("p240101.1.unsaved"));
  EXPECT_TRUE(save_mode);
  EXPECT_FALSE(asks_to_overwrite);
  EXPECT_TRUE(w.isVisible());
  if (c.typed == nullptr) {
    EXPECT_FALSE(ok);
    return;
  }
  ASSERT_TRUE(ok);
  const std::string expected = dir_.File(c.typed);
  EXPECT_EQ(std::filesystem::canonical(std::filesystem::path(chosen.strName).parent_path()),
            std::filesystem::canonical(dir_.path()));
  EXPECT_EQ(std::filesystem::path(chosen.strName).filename().string(), std::string(c.typed));
  EXPECT_EQ(chosen.strText.substr(chosen.strText.size() - W(c.typed).size()), W(c.typed));
  if (c.exists) {
    EXPECT_EQ(ReadFileBytes(expected), "old\r\n");  // left as it was
  }
}

INSTANTIATE_TEST_SUITE_P(Choices, ChooseSaveFileTest,
                         testing::Values(SaveChoice{"NewFile", "kept.txt", false},
                                         SaveChoice{"CyrillicName", "измерения.txt", false},
                                         SaveChoice{"FileThere", "old.txt", true},
                                         SaveChoice{"Cancelled", nullptr, false}),
                         CaseName());

// The controls sit where the template puts them, in dialog units of the window's own font.
struct Placed {
  const char* name;
  int x, y, cx, cy;
};

constexpr Placed kLayout[] = {
    {"IDC_PORT", 40, 20, 65, 0},
    {"IDC_NET_NUMBER", 230, 20, 45, 15},
    {"IDC_Z", 25, 55, 30, 15},
    {"IDC_R", 85, 55, 30, 15},
    {"IDC_DATA_TYPE", 185, 55, 91, 0},
    {"IDC_PERIODIC", 15, 100, 105, 10},
    {"IDC_PERIOD", 215, 100, 60, 15},
    {"IDC_LOG_TO_FILE", 15, 110, 105, 10},
    {"IDC_NO_DISPLAY", 15, 120, 105, 10},
    {"IDC_SEND", 205, 205, 80, 15},
    {"IDC_STOP", 205, 225, 80, 15},
    {"IDCANCEL", 205, 245, 80, 15},
    {"IDC_VALUE", 10, 210, 175, 50},
    {"IDC_SENT", 10, 150, 275, 15},
    {"IDC_RECEIVED", 10, 180, 275, 15},
};

// Dialog units become pixels as the dialog manager converts them: each value on its own,
// rounded to the nearest pixel with halves up.
TEST(DialogUnitsTest, RoundToTheNearestPixel) {
  const DialogUnits units{6, 13};
  EXPECT_EQ(units.X(297), 446);  // 445.5
  EXPECT_EQ(units.X(4), 6);
  EXPECT_EQ(units.X(1), 2);      // 1.5
  EXPECT_EQ(units.X(5), 8);      // 7.5
  EXPECT_EQ(units.Y(267), 434);  // 433.875
  EXPECT_EQ(units.Y(8), 13);
  EXPECT_EQ(units.Y(1), 2);  // 1.625
  EXPECT_EQ(units.Y(3), 5);  // 4.875
  EXPECT_EQ(units.Y(5), 8);  // 8.125
  EXPECT_EQ(units.Rect(1, 1, 3, 3), QRect(2, 2, 5, 5));
}

TEST_F(PollWindowTest, LayoutInDialogUnits) {
  CPollWindow& w = OpenWindow();
  const QFontMetrics metrics(w.font());
  const int base_x = (metrics.horizontalAdvance(
                          QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                          26 +
                      1) /
                     2;
  const int base_y = metrics.height();
  // Each value rounded to the nearest pixel, halves up.
  auto h = [&](int du) { return (du * base_x + 2) / 4; };
  auto v = [&](int du) { return (du * base_y + 4) / 8; };
  auto px = [&](int x, int y, int cx, int cy) { return QRect(h(x), v(y), h(cx), v(cy)); };

  EXPECT_EQ(w.size(), QSize(h(297), v(267)));
  EXPECT_EQ(w.minimumSize(), w.maximumSize()) << "the window can be resized";
  EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(w.isWindow());
  EXPECT_EQ(w.parentWidget(), nullptr);  // a top-level window with a task-bar button

  std::vector<QWidget*> placed;
  for (const Placed& p : kLayout) {
    auto* widget = w.findChild<QWidget*>(QString::fromLatin1(p.name));
    ASSERT_NE(widget, nullptr) << p.name;
    const QRect expected = px(p.x, p.y, p.cx, p.cy);
    EXPECT_EQ(widget->pos(), expected.topLeft()) << p.name;
    EXPECT_EQ(widget->width(), expected.width()) << p.name;
    if (p.cy != 0) {
      EXPECT_EQ(widget->height(), expected.height()) << p.name;
    } else {  // a closed drop-down list: one line, not the template's dropped height
      EXPECT_GE(widget->height(), metrics.height()) << p.name;
      EXPECT_LE(widget->height(), px(0, 0, 0, 16).height()) << p.name;
    }
    EXPECT_TRUE(w.rect().contains(widget->geometry())) << p.name;
    placed.push_back(widget);
  }
  // None of the working controls covers another; each group box surrounds its controls.
  for (size_t i = 0; i < placed.size(); ++i) {
    for (size_t j = i + 1; j < placed.size(); ++j) {
      EXPECT_FALSE(placed[i]->geometry().intersects(placed[j]->geometry()))
          << placed[i]->objectName().toStdString() << " / "
          << placed[j]->objectName().toStdString();
    }
  }
  const QList<QGroupBox*> groups = w.findChildren<QGroupBox*>();
  ASSERT_EQ(groups.size(), 3);
  auto group = [&](const char* title) {
    for (QGroupBox* g : groups) {
      if (g->title() == Utf8(title)) return g->geometry();
    }
    ADD_FAILURE() << "no group box " << title;
    return QRect();
  };
  EXPECT_TRUE(group("Параметры порта").contains(w.Control(IDC_NET_NUMBER)->geometry()));
  EXPECT_TRUE(group("Параметры команды").contains(w.Control(IDC_DATA_TYPE)->geometry()));
  EXPECT_TRUE(group("Параметры опроса").contains(w.Control(IDC_NO_DISPLAY)->geometry()));
  // A group's frame line runs through its title, above the controls it surrounds, not
  // through them: the first row of the group's own picture that differs from the background,
  // right of the title.
  auto frame_top = [&](const char* title) {
    for (QGroupBox* g : groups) {
      if (g->title() != Utf8(title)) continue;
      const QImage picture = g->grab().toImage();
      const int x = picture.width() * 3 / 4;
      const QRgb background = picture.pixel(x, 0);
      for (int y = 1; y < picture.height(); ++y) {
        if (picture.pixel(x, y) != background) return g->y() + y * g->height() / picture.height();
      }
      ADD_FAILURE() << "no frame drawn for " << title;
      return 0;
    }
    ADD_FAILURE() << "no group box " << title;
    return 0;
  };
  for (const auto& [title, ids] : std::vector<std::pair<const char*, std::vector<int>>>{
           {"Параметры порта", {IDC_PORT, IDC_NET_NUMBER}},
           {"Параметры команды", {IDC_Z, IDC_R, IDC_DATA_TYPE}},
           {"Параметры опроса", {IDC_PERIODIC, IDC_PERIOD}}}) {
    const int top = frame_top(title);
    for (int id : ids) EXPECT_LT(top, w.Control(id)->y()) << title << " crosses " << id;
  }
  // The group boxes lie under the controls, so these get the mouse.
  EXPECT_EQ(w.childAt(w.Control(IDC_PERIODIC)->geometry().center()), w.Control(IDC_PERIODIC));

  // Labels and group boxes carry the template's texts.
  QStringList labels;
  for (QLabel* label : w.findChildren<QLabel*>()) labels << label->text();
  for (const char* text :
       {"Работа с приборами по протоколу КАЛДОРИН", "Сетевой номер прибора", "Порт", "Z", "R",
        "Тип данных", "Период, мс.", "Передано", "Принято", "Значение", "h"}) {
    EXPECT_TRUE(labels.contains(Utf8(text))) << text;
  }
  EXPECT_EQ(labels.count(QStringLiteral("h")), 2);
}

// The check boxes in the "left text" manner, judged from what they draw. Marking a box changes
// its picture only inside the box, which lies at the right end of the control within the
// style's indicator size; left of it, the ink begins at the control's left edge and runs for
// the width of the text. The text takes clicks too; name and role are those of a check box.
TEST_F(PollWindowTest, CheckBoxTextAtTheLeftEdgeAndBoxAtTheRightEnd) {
  WriteSettings("tolvekcfg 1001BAAAAAAAAAIODA1110");  // all three marked and enabled
  OpenWindow();
  for (const auto& [id, text] :
       std::vector<std::pair<int, const char*>>{{IDC_PERIODIC, "Периодический опрос"},
                                                {IDC_LOG_TO_FILE, "Запись в файл"},
                                                {IDC_NO_DISPLAY, "Не выводить на экран"}}) {
    SCOPED_TRACE(text);
    auto* box = Ctl<QCheckBox>(id);
    ASSERT_NE(box, nullptr);
    ASSERT_FALSE(box->hasFocus());  // no focus frame in the pictures
    EXPECT_EQ(box->text(), Utf8(text));
    QStyleOptionButton option;
    option.initFrom(box);
    const int indicator_width = box->style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, box);
    ASSERT_GT(indicator_width, 0);

    // Pictures of the marked and the clear box; setChecked runs none of the dialog's rules.
    box->setChecked(true);
    const QImage marked = box->grab().toImage();
    box->setChecked(false);
    const QImage clear = box->grab().toImage();
    box->setChecked(true);
    ASSERT_EQ(clear.size(), box->size()) << "pictures not 1:1 with the control";
    ASSERT_EQ(marked.size(), clear.size());

    // Columns where marking changes the picture, and where the clear picture has any ink.
    const QRgb background = clear.pixel(0, 0);
    int changed_left = clear.width(), changed_right = -1;
    std::vector<bool> ink(static_cast<size_t>(clear.width()), false);
    for (int x = 0; x < clear.width(); ++x) {
      for (int y = 0; y < clear.height(); ++y) {
        if (marked.pixel(x, y) != clear.pixel(x, y)) {
          changed_left = std::min(changed_left, x);
          changed_right = std::max(changed_right, x);
        }
        if (clear.pixel(x, y) != background) ink[static_cast<size_t>(x)] = true;
      }
    }
    ASSERT_GE(changed_right, 0) << "marking draws nothing";
    EXPECT_GE(changed_left, box->width() - indicator_width) << "the box is not at the right end";
    // The box's own frame reaches the right end of the control.
    int last_ink = box->width() - 1;
    while (last_ink >= 0 && !ink[static_cast<size_t>(last_ink)]) --last_ink;
    EXPECT_GE(last_ink, box->width() - 3);

    // Left of the box: the text, from the left edge on, as wide as the font sets it.
    const int text_width = QFontMetrics(box->font()).horizontalAdvance(Utf8(text));
    const int text_area = box->width() - indicator_width;
    ASSERT_LT(text_width, text_area);
    int first_ink = 0;
    while (first_ink < text_area && !ink[static_cast<size_t>(first_ink)]) ++first_ink;
    int text_end = text_area - 1;
    while (text_end > first_ink && !ink[static_cast<size_t>(text_end)]) --text_end;
    EXPECT_LE(first_ink, 2) << "the text does not start at the control's left edge";
    EXPECT_NEAR(text_end + 1, text_width, 3) << "the ink left of the box is not the text";

    // A click on the middle of the text toggles the box.
    const QPoint on_text(text_width / 2, box->height() / 2);
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, on_text);
    EXPECT_FALSE(box->isChecked());
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, on_text);
    EXPECT_TRUE(box->isChecked());

    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(box);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::CheckBox);
    EXPECT_EQ(face->text(QAccessible::Name), Utf8(text));
  }
}

}  // namespace

namespace {

// Acts on the modal windows that come up, one step each, in order: a step waits until the
// active modal window is of the kind it takes, then acts on it once.
class ModalSteps {
 public:
  ModalSteps() {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start(20);
  }

  template <class T>
  void Then(std::function<void(T*)> act) {
    steps_.push_back({[](QWidget* w) { return qobject_cast<T*>(w) != nullptr; },
                      [act = std::move(act)](QWidget* w) { act(qobject_cast<T*>(w)); }});
  }
  size_t Done() const { return next_; }

 private:
  struct Step {
    std::function<bool(QWidget*)> takes;
    std::function<void(QWidget*)> act;
  };
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (next_ == steps_.size() || modal == nullptr || modal == last_) return;
    if (!steps_[next_].takes(modal)) return;
    last_ = modal;
    steps_[next_++].act(modal);
  }

  QTimer timer_;
  std::vector<Step> steps_;
  size_t next_ = 0;
  QPointer<QWidget> last_;
};

// Clicks the box's button with this text.
void ClickAnswer(QMessageBox* box, const QString& text) {
  for (QAbstractButton* b : box->buttons()) {
    if (b->text() == text) {
      b->click();
      return;
    }
  }
  ADD_FAILURE() << "no answer " << text.toStdString();
  box->reject();
}

// What the user does at the exit when the log did not take the lines.
struct ExitChoice {
  const char* name;
  bool save;           // "Сохранить в файл..." first
  const char* file;    // typed into the save dialog; nullptr: the dialog is cancelled
  const char* answer;  // after a cancelled dialog, or instead of saving: the answer's text
  bool ends;           // the window ends
};

void PrintTo(const ExitChoice& c, std::ostream* os) {
  *os << c.name;
}

}  // namespace

// The real window with its log held by another program: the lines of a logged send wait in
// memory and the title says how many; at the exit the question offers to save them, to lose
// them or to stay, and the save dialog's file takes them.
class WaitingLinesExitTest : public UiTest, public testing::WithParamInterface<ExitChoice> {};

TEST_P(WaitingLinesExitTest, TitleCountsThemAndTheExitOffersAFile) {
  const ExitChoice& c = GetParam();
  portDevices_.SetGiven(1, dir_.File("no-such-tty"));  // each poll: a port error, logged
  CPollWindow& w = OpenWindow();
  const std::string log = w.Dlg().Engine().LogFile();
  WriteFileBytes(dir_.File(log), "");
  const int holder = ::open(dir_.File(log).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

  ClickCheckBox(Ctl<QCheckBox>(IDC_LOG_TO_FILE));
  QTest::mouseClick(w.Control(IDC_SEND), Qt::LeftButton);
  for (QMessageBox* box : w.findChildren<QMessageBox*>()) {
    if (box->isVisible()) box->accept();  // the log's error box
  }
  // The header and the send's record line wait.
  EXPECT_EQ(w.windowTitle(), Utf8("Опрос параметра - 2 строки ждут записи"));
  const std::string waiting = w.Dlg().Engine().WaitingText();
  ASSERT_EQ(std::count(waiting.begin(), waiting.end(), '\n'), 2);

  ModalSteps steps;
  QString question;
  QStringList answers;
  QString dialog_title;
  steps.Then<QMessageBox>([&](QMessageBox* box) {
    question = box->text();
    answers = ButtonTexts(box);
    ClickAnswer(box, c.save ? Utf8("&Сохранить в файл...") : Utf8(c.answer));
  });
  if (c.save) {
    steps.Then<QFileDialog>([&](QFileDialog* dialog) {
      dialog_title = dialog->windowTitle();
      auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
      ASSERT_NE(edit, nullptr);
      if (c.file == nullptr) {
        QTest::keyClick(edit, Qt::Key_Escape);
        return;
      }
      edit->selectAll();
      edit->insert(Utf8(c.file));  // typed over the selection (QTest types ASCII only)
      QTest::keyClick(edit, Qt::Key_Return);
    });
    if (c.file == nullptr) {
      steps.Then<QMessageBox>([&](QMessageBox* box) { ClickAnswer(box, Utf8(c.answer)); });
    }
  }
  PressKey(Qt::Key_Escape);  // the exit
  EXPECT_EQ(steps.Done(), c.save && c.file == nullptr ? 3u : c.save ? 2u : 1u);

  EXPECT_EQ(question, Utf8("2 строки измерений не записаны в файл ") + QString::fromStdString(log) +
                          Utf8(". Сохранить их в другой файл? Если выйти без записи, эти "
                               "измерения будут потеряны."));
  EXPECT_EQ(answers, QStringList({Utf8("&Сохранить в файл..."), Utf8("&Выйти без записи"),
                                  Utf8("&Остаться")}));
  if (c.save) {
    EXPECT_EQ(dialog_title, Utf8("Сохранить строки измерений (дописываются в конец файла)"));
  }
  EXPECT_EQ(w.isVisible(), !c.ends);
  if (c.file != nullptr) {
    EXPECT_EQ(ReadFileBytes(dir_.File(c.file)), waiting);
    EXPECT_TRUE(waiting.rfind(W("COM1, сетевой номер 0, Z=0h, R=0h\r\n"), 0) == 0) << waiting;
  }
  if (!c.ends) {  // stayed: the lines still wait, and the title says so
    EXPECT_EQ(w.Dlg().Engine().WaitingText(), waiting);
    EXPECT_EQ(w.windowTitle(), Utf8("Опрос параметра - 2 строки ждут записи"));
  }
  EXPECT_EQ(ReadFileBytes(dir_.File(log)), "");
  ::close(holder);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, WaitingLinesExitTest,
    testing::Values(ExitChoice{"SaveToAFile", true, "kept.txt", nullptr, true},
                    ExitChoice{"SaveToAFileNamedInRussian", true, "измерения.txt", nullptr, true},
                    ExitChoice{"NoFileThenStay", true, nullptr, "&Остаться", false},
                    ExitChoice{"NoFileThenLoseThem", true, nullptr, "&Выйти без записи", true},
                    ExitChoice{"LoseThem", false, nullptr, "&Выйти без записи", true},
                    ExitChoice{"Stay", false, nullptr, "&Остаться", false}),
    CaseName());
