#include "ui_test_support.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QMenu>
#include <QPointer>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>
#include <chrono>

#include "left_text_check_box.h"

namespace {

constexpr int kWaitMs = 5000;

// Polls for `find` from the event loop that is running when it fires, then runs `action`.
void WhenFound(std::function<QWidget*()> find, std::function<void(QWidget*)> action,
               const char* what, std::chrono::steady_clock::time_point deadline) {
  QTimer::singleShot(10, [find = std::move(find), action = std::move(action), what, deadline] {
    if (QWidget* found = find()) {
      action(found);
    } else if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "no " << what << " appeared";
    } else {
      WhenFound(find, action, what, deadline);
    }
  });
}

std::chrono::steady_clock::time_point Deadline() {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
}

}  // namespace

namespace {

// One QApplication for the whole test program, made before the first test and destroyed
// after the last, so that Qt and the libraries under it shut down as in the real tool.
class QtEnvironment : public testing::Environment {
 public:
  void SetUp() override { EnsureQtApplication(); }
  void TearDown() override { delete QApplication::instance(); }
};

[[maybe_unused]] testing::Environment* const kQtEnvironment =
    testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

// Under LeakSanitizer: fontconfig keeps a few blocks of its own past the end of the program,
// which Qt cannot free. Leaks anywhere else are still reported.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace {

// The offscreen platform's screen description chosen by the test program; empty: its own.
QByteArray& OffscreenScreenFile() {
  static QByteArray file;
  return file;
}

}  // namespace

bool UseOffscreenScreen(const char* config_file) {
  OffscreenScreenFile() = config_file;
  return true;
}

void EnsureQtApplication() {
  if (QApplication::instance() != nullptr) return;
  // Real widgets, no display: the tests never open a window on a desktop.
  const QByteArray& screen = OffscreenScreenFile();
  qputenv("QT_QPA_PLATFORM",
          screen.isEmpty() ? QByteArray("offscreen") : "offscreen:configfile=" + screen);
  static int argc = 1;
  static char name[] = "parampoll_ui_test";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);  // deleted by QtEnvironment::TearDown
}

bool WaitActive(QWidget* window) {
  // The application's own idea of the active window, and with it the focus widget, follows
  // the platform's activation through the event queue.
  return QTest::qWaitForWindowActive(window, kWaitMs) &&
         QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }, kWaitMs);
}

bool ShowAndActivate(QWidget* window) {
  window->show();
  window->activateWindow();
  return WaitActive(window);
}

void PressKey(Qt::Key key, Qt::KeyboardModifiers modifiers) {
  QWidget* target = QApplication::focusWidget();
  if (target == nullptr) target = QApplication::activeWindow();
  ASSERT_NE(target, nullptr) << "no widget takes the key";
  QTest::keyClick(target, key, modifiers);
}

void TypeText(const QString& text) {
  QWidget* target = QApplication::focusWidget();
  ASSERT_NE(target, nullptr) << "no widget takes the text";
  QTest::keyClicks(target, text);
}

void ClickCheckBox(QCheckBox* box) {
  QRect indicator;
  if (auto* left_text = qobject_cast<CLeftTextCheckBox*>(box)) {
    indicator = left_text->IndicatorRect();
  } else {
    QStyleOptionButton option;
    option.initFrom(box);
    indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
  }
  QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, indicator.center());
}

void WhenModalAppears(std::function<void(QWidget*)> action) {
  auto act_then_make_sure_it_ends = [action = std::move(action)](QWidget* modal) {
    QPointer<QWidget> guard(modal);
    action(modal);
    // A box the action left open would hold the test in its event loop for good: end it, so
    // that the failure shows instead of a hang.
    if (guard && guard->isVisible() && QApplication::activeModalWidget() == guard) {
      ADD_FAILURE() << "the modal window was left open";
      if (auto* dialog = qobject_cast<QDialog*>(guard.data())) {
        dialog->reject();
      } else {
        guard->close();
      }
    }
  };
  WhenFound([] { return QApplication::activeModalWidget(); }, act_then_make_sure_it_ends,
            "modal window", Deadline());
}

void WhenPopupAppears(std::function<void(QWidget*)> action) {
  WhenFound([] { return QApplication::activePopupWidget(); }, std::move(action), "popup",
            Deadline());
}

void ChooseFromContextMenu(QWidget* window, const QString& item) {
  WhenPopupAppears([item](QWidget* popup) {
    auto* menu = qobject_cast<QMenu*>(popup);
    ASSERT_NE(menu, nullptr);
    for (QAction* action : menu->actions()) {
      if (action->text().startsWith(item)) {
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier,
                          menu->actionGeometry(action).center());
        return;
      }
    }
    menu->close();
    ADD_FAILURE() << "no menu item " << item.toStdString();
  });
  const QPoint background(window->width() - 5, window->height() - 5);
  ASSERT_EQ(window->childAt(background), nullptr);
  QContextMenuEvent event(QContextMenuEvent::Mouse, background, window->mapToGlobal(background));
  QApplication::sendEvent(window, &event);
}

void UiTest::TearDown() {
  if (window_ != nullptr) {
    window_->hide();
    window_.reset();
  }
}

void UiTest::WriteSettings(const std::string& bytes) {
  WriteFileBytes(SettingsFile(), bytes);
}

std::string UiTest::SettingsFile() const {
  return dir_.File("tolvekmy.cfg");
}

CPollWindow& UiTest::OpenWindow() {
  // What the window remembers for the user (the monitor's place) stays in this test's folder,
  // apart from the user's own and from tests that run beside this one.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     QString::fromStdString(dir_.path()));
  window_ = std::make_unique<CPollWindow>(portDevices_);
  EXPECT_TRUE(ShowAndActivate(window_.get())) << "the window did not become active";
  return *window_;
}
