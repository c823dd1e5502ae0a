// Periodic polling end to end: the poll logic, the serial line over a pseudo-terminal and the
// simulator, with timer ticks delivered in real time, and the log file on disk.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "clock.h"
#include "cp1251.h"
#include "log_lines.h"
#include "measurement_log.h"
#include "poll_dlg.h"
#include "realtime_dialog.h"
#include "resource.h"
#include "serial_line.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "value_text.h"

namespace {

using namespace std::chrono_literals;

// The log value of the simulator's counter parameter after its n-th reply: "1,", "2,", ...
std::string CounterValue(int n) {
  std::string text = FormatNumber(n);
  for (char& c : text) {
    if (c == '.') c = ',';
  }
  return text;
}

struct Record {
  long elapsed = 0;
  std::string value;
};

// "hh:mm:ss.cc\t<elapsed>\t<value>"
bool ParseRecord(const std::string& line, Record& r) {
  const std::string_view pattern = "00:00:00.00\t";
  if (line.size() < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (pattern[i] == '0' ? !digit : line[i] != pattern[i]) return false;
  }
  const size_t tab = line.find('\t', pattern.size());
  if (tab == std::string::npos || tab == pattern.size()) return false;
  r.elapsed = 0;
  for (size_t i = pattern.size(); i < tab; ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
    r.elapsed = r.elapsed * 10 + (line[i] - '0');
  }
  r.value = line.substr(tab + 1);
  return true;
}

class PeriodicRun : public ::testing::Test {
 protected:
  PeriodicRun()
      : cd_(dir_.path()),
        sim_({"--param", "1,1,counter"}),
        line_(NewPlatformSerialLine()),
        dlg_(ui_, *line_, SystemClock(), sim_.OnPort(1)) {}

  void SetUp() override {
    ASSERT_TRUE(sim_.ok());
    dlg_.OnInitDialog();
  }

  // The user sets up periodic logged polling of Z=1, R=1 on COM1 every 50 ms and presses
  // send; the timers then run for `duration` before the user presses Stop.
  void RunPolling(bool quiet, std::chrono::milliseconds duration) {
    ui_.Select(IDC_PORT, 0);
    ui_.Type(IDC_NET_NUMBER, "1");
    ui_.Type(IDC_Z, "1");
    ui_.Type(IDC_R, "1");
    ui_.Select(IDC_DATA_TYPE, DATA_FLOAT);
    ASSERT_TRUE(ui_.Click(dlg_, IDC_PERIODIC));
    ui_.Type(IDC_PERIOD, "50");
    ASSERT_TRUE(ui_.Click(dlg_, IDC_LOG_TO_FILE));
    if (quiet) {
      ASSERT_TRUE(ui_.Click(dlg_, IDC_NO_DISPLAY));
    }
    ASSERT_TRUE(ui_.Click(dlg_, IDC_SEND));
    ASSERT_EQ(dlg_.Engine().PollMode(), quiet ? POLL_QUIET : POLL_SHOWN);
    ui_.Run(dlg_, duration);
    ASSERT_TRUE(ui_.Click(dlg_, IDC_STOP));
    ASSERT_EQ(dlg_.Engine().PollMode(), POLL_IDLE);
    EXPECT_TRUE(ui_.timers.empty());
    EXPECT_TRUE(ui_.file_errors.empty());
  }

  // Checks the header and that the record lines are exactly the simulator's replies, in
  // order: the counter's n-th reply is the n-th record line. Returns the number of records.
  int CheckLog() {
    const std::vector<std::string> lines =
        SplitLines(ReadFileBytes(dir_.File(dlg_.Engine().LogFile())));
    const int answered = sim_.Answered();
    EXPECT_EQ(static_cast<int>(lines.size()), answered + 1);
    if (lines.empty()) return 0;
    EXPECT_EQ(lines[0], Cp1251FromUtf8("COM1, сетевой номер 1, Z=1h, R=1h"));
    long previous = 0;
    for (size_t n = 1; n < lines.size(); ++n) {
      Record r;
      if (!ParseRecord(lines[n], r)) {
        ADD_FAILURE() << "line " << n << ": " << lines[n];
        continue;
      }
      const long elapsed = r.elapsed;
      EXPECT_EQ(n == 1, elapsed == 0) << "line " << n;
      EXPECT_GE(elapsed, previous) << "line " << n;
      previous = elapsed;
      // The press that starts quiet polling logs its value too.
      EXPECT_EQ(r.value, CounterValue(static_cast<int>(n))) << "line " << n;
    }
    return answered;
  }

  TempDir dir_;
  ScopedChdir cd_;
  SimProcess sim_;
  std::unique_ptr<ISerialLine> line_;
  RealTimeDialog ui_;
  CPollDlg dlg_;
};

TEST_F(PeriodicRun, ShownModeLogsEveryAnsweredRequest) {
  RunPolling(false, 1500ms);
  const int records = CheckLog();
  EXPECT_EQ(records, 1 + ui_.ticks[TIMER_POLL]);  // no tick was lost inside a poll
  EXPECT_GE(records, 5);
  EXPECT_EQ(ui_.Text(IDC_VALUE), FormatNumber(records));
  EXPECT_EQ(ui_.beeps, 0);
}

// Long enough for one flush by the timer (2550 ms) before the flush of Stop.
TEST_F(PeriodicRun, QuietModeLogsEveryAnsweredRequest) {
  RunPolling(true, 3000ms);
  const int records = CheckLog();
  EXPECT_EQ(records, 1 + ui_.ticks[TIMER_QUIET_POLL]);
  EXPECT_GE(records, 5);
  EXPECT_EQ(ui_.ticks[TIMER_FLUSH], 1);
  EXPECT_EQ(ui_.beeps, 2);
  EXPECT_TRUE(dlg_.Engine().WaitingText().empty());
  EXPECT_EQ(ui_.Text(IDC_VALUE), "");
}

}  // namespace
