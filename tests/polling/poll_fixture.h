// A main dialog on a fake window, a settable clock and a scripted line, in a fresh working
// directory.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cp1251.h"
#include "cp1251_text.h"
#include "fake_clock.h"
#include "fake_dialog.h"
#include "measurement_log.h"
#include "poll_dlg.h"
#include "resource.h"
#include "scripted_line.h"
#include "temp_dir.h"
#include "value_text.h"

// A Windows-1251 text from a UTF-8 literal.
class PollDlgTest : public ::testing::Test {
 protected:
  // Initialises the dialog; the framework then gives the focus to the first tab stop.
  void Start() {
    ASSERT_TRUE(dlg.OnInitDialog());
    ui.focus = IDC_PORT;
  }

  void Entries(const std::string& net, const std::string& z, const std::string& r,
               const std::string& period = "") {
    ui.Type(IDC_NET_NUMBER, net);
    ui.Type(IDC_Z, z);
    ui.Type(IDC_R, r);
    ui.Type(IDC_PERIOD, period);
  }

  // Ticks the check boxes as a user would, in an order that keeps them all enabled.
  void Boxes(bool periodic, bool log, bool no_display) {
    if (periodic != ui.Checked(IDC_PERIODIC)) ui.Click(dlg, IDC_PERIODIC);
    if (log != ui.Checked(IDC_LOG_TO_FILE)) ui.Click(dlg, IDC_LOG_TO_FILE);
    if (no_display != ui.Checked(IDC_NO_DISPLAY)) {
      ASSERT_TRUE(ui.Click(dlg, IDC_NO_DISPLAY));
    }
  }

  std::string LogName() const { return dlg.Engine().LogFile(); }
  std::string LogBytes() const { return ReadFileBytes(dir.File(LogName())); }

  // Port n opens the device "port-<n>".
  static CPortDevices TestDevices() {
    CPortDevices devices;
    for (int n = kFirstMappedPort; n <= kLastMappedPort; ++n)
      devices.SetGiven(n, "port-" + std::to_string(n));
    return devices;
  }

  TempDir dir;
  ScopedChdir cd{dir.path()};
  FakeDialog ui;
  FakeClock clock;
  ScriptedLine line;
  CPollDlg dlg{ui, line, clock, TestDevices()};
};
