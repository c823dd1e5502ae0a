// Helpers for the tests of the real window under Qt's offscreen platform.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "poll_window.h"
#include "temp_dir.h"

class QCheckBox;

// A QString from a UTF-8 literal.
inline QString Utf8(const char* text) {
  return QString::fromUtf8(text);
}

// QString in test failure messages, as text.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

// gtest case names from the `name` member of a parameter table's rows, for
// INSTANTIATE_TEST_SUITE_P.
struct CaseName {
  template <class Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
};

// The process's QApplication on the offscreen platform, created on first use (the test
// program's global environment creates it before the first test).
void EnsureQtApplication();

// Gives the offscreen platform the screens `config_file` describes (the platform's JSON form:
// {"screens": [{"name", "x", "y", "width", "height", "logicalDpi", ...}]}) instead of its
// own. Takes effect only before the application is made: call it from the initializer of a
// global of the test program. Returns true, to initialize that global with.
bool UseOffscreenScreen(const char* config_file);

// Waits until `window` is active for the platform and for the application (focus widget).
bool WaitActive(QWidget* window);

// Shows `window` and waits until it is the active window. False when that does not happen
// within 5 s.
bool ShowAndActivate(QWidget* window);

// A key press and release as the user makes it: to whichever widget has the focus.
void PressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// Types `text` into the focused widget.
void TypeText(const QString& text);

// A mouse click on a check box's indicator.
void ClickCheckBox(QCheckBox* box);

// Runs `action` on the next modal dialog (a message box, the about box) or popup menu as soon
// as it is up, from within that window's own event loop. Fails the test if none comes in 5 s.
void WhenModalAppears(std::function<void(QWidget*)> action);
void WhenPopupAppears(std::function<void(QWidget*)> action);

// Opens the window's context menu on its background and picks the item whose text begins
// with `item`.
void ChooseFromContextMenu(QWidget* window, const QString& item);

// A working directory of its own for each test: the tool writes its settings file and logs
// there. There is no settings file unless the test writes one before opening the window.
class UiTest : public testing::Test {
 protected:
  void TearDown() override;

  void WriteSettings(const std::string& bytes);
  std::string SettingsFile() const;
  // Creates, shows and activates the main window, its ports opening the devices of portDevices_.
  CPollWindow& OpenWindow();

  template <class T>
  T* Ctl(int id) {
    return qobject_cast<T*>(window_->Control(id));
  }
  // Identifier of the focused control of the open window (0: none of its controls).
  int FocusId() { return window_->GetFocusId(); }

  TempDir dir_;
  ScopedChdir cd_{dir_.path()};
  CPortDevices portDevices_;  // none given: the platform's own names
  std::unique_ptr<CPollWindow> window_;
};
