// parampoll-cli end to end: the real program as a child process, the simulator on a
// pseudo-terminal, the log and the settings file on disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli_process.h"
#include "cp1251_text.h"
#include "fake_clock.h"
#include "fake_dialog.h"
#include "log_lines.h"
#include "poll_dlg.h"
#include "resource.h"
#include "scripted_line.h"
#include "settings_file.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "value_text.h"

namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// An ISO 8601 time of the poller as milliseconds since the epoch; -1 when malformed.
int64_t ParseIsoMs(const std::string& t) {
  std::smatch m;
  if (!std::regex_match(
          t, m,
          std::regex(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{3})([+-])(\d\d):(\d\d))")))
    return -1;
  tm fields{};
  fields.tm_year = std::stoi(m[1]) - 1900;
  fields.tm_mon = std::stoi(m[2]) - 1;
  fields.tm_mday = std::stoi(m[3]);
  fields.tm_hour = std::stoi(m[4]);
  fields.tm_min = std::stoi(m[5]);
  fields.tm_sec = std::stoi(m[6]);
  const int64_t offset_s =
      (m[8] == "-" ? -1 : 1) * (std::stoi(m[9]) * 3600 + std::stoi(m[10]) * 60);
  return (int64_t{timegm(&fields)} - offset_s) * 1000 + std::stoi(m[7]);
}

// Standard output of CSV or JSON lines with each record's time checked (ISO 8601, within
// [from_ms, to_ms]) and replaced by "T".
std::string MaskTimes(const std::string& out, const std::string& field_start,
                      const std::string& field_end, int64_t from_ms, int64_t to_ms) {
  std::string masked;
  size_t pos = 0;
  for (size_t start; (start = out.find(field_start, pos)) != std::string::npos;) {
    start += field_start.size();
    const size_t end = out.find(field_end, start);
    if (end == std::string::npos) break;
    const std::string time = out.substr(start, end - start);
    const int64_t ms = ParseIsoMs(time);
    EXPECT_NE(ms, -1) << time;
    EXPECT_GE(ms, from_ms) << time;
    EXPECT_LE(ms, to_ms) << time;
    masked += out.substr(pos, start - pos) + "T";
    pos = end;
  }
  return masked + out.substr(pos);
}

// The values of text-format records, "YYYY-MM-DD HH:MM:SS.mmm <value>".
std::vector<std::string> TextValues(const std::string& out) {
  std::vector<std::string> values;
  for (const std::string& line : SplitLines(out, "\n")) {
    EXPECT_TRUE(std::regex_match(line.substr(0, 24),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )")))
        << line;
    values.push_back(line.substr(24));
  }
  return values;
}

// The log's record values "<time>\t<elapsed>\t<value>", each time and elapsed time checked.
std::vector<std::string> LogValues(const std::vector<std::string>& records) {
  std::vector<std::string> values;
  long last = 0;
  for (const std::string& line : records) {
    std::smatch m;
    if (!std::regex_match(line, m, std::regex(R"(\d\d:\d\d:\d\d\.\d\d\t(\d+)\t(.*))"))) {
      ADD_FAILURE() << "not a record line: " << line;
      continue;
    }
    const long elapsed = std::stol(m[1]);
    if (values.empty()) {
      EXPECT_EQ(elapsed, 0);
    }
    EXPECT_GE(elapsed, last);
    last = elapsed;
    values.push_back(m[2]);
  }
  return values;
}

// "1,", "2,", ... : the counter parameter's values from `first` to `last` as the log has them.
std::vector<std::string> CounterLogValues(int first, int last) {
  std::vector<std::string> v;
  for (int n = first; n <= last; ++n) v.push_back(std::to_string(n) + ",");
  return v;
}

// The log the window writes for `polls` polls of the counter parameter (Z=1, R=1, network 1
// on COM3, period 50 ms), shown or quiet, ended by Stop.
std::string WindowLog(bool quiet, int polls) {
  TempDir dir;
  ScopedChdir cd(dir.path());
  FakeDialog ui;
  FakeClock clock;
  ScriptedLine line;
  for (int k = 1; k <= polls; ++k) line.Reply(FloatReply(1, 1, 1, static_cast<float>(k)));
  CPollDlg dlg(ui, line, clock);
  dlg.OnInitDialog();
  ui.Select(IDC_PORT, 2);
  ui.Type(IDC_NET_NUMBER, "1");
  ui.Type(IDC_Z, "1");
  ui.Type(IDC_R, "1");
  ui.Type(IDC_PERIOD, "50");
  ui.Click(dlg, IDC_PERIODIC);
  ui.Click(dlg, IDC_LOG_TO_FILE);
  if (quiet) ui.Click(dlg, IDC_NO_DISPLAY);
  ui.Click(dlg, IDC_SEND);
  for (int k = 1; k < polls; ++k) {
    clock.AdvanceMs(60);
    EXPECT_TRUE(ui.Tick(dlg, quiet ? TIMER_QUIET_POLL : TIMER_POLL));
  }
  ui.Click(dlg, IDC_STOP);
  return ReadFileBytes(dir.File(dlg.Engine().LogFile()));
}

// "p261217." for today's date.
std::string TodaysLogPrefix() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char buf[48];
  std::snprintf(buf, sizeof buf, "p%02d%02d%02d.", local.tm_year % 100, local.tm_mon + 1,
                local.tm_mday);
  return buf;
}

}  // namespace

TEST(CliEndToEnd, OnePollOfEachDataType) {
  SimProcess sim;  // the demo table, network 1
  ASSERT_TRUE(sim.ok());
  TempDir cwd;
  const std::string csv_header = "time,elapsed_ms,point,unit,result,value,number,request,reply\r\n";
  struct Case {
    Args args;
    std::string expected;  // "T" for each record's time
  };
  const Case cases[] = {
      {{"--z", "1", "--r", "0", "--type", "float", "--format", "csv"},
       csv_header + "T,0,net1.z01.r00,,0,3.1415927,3.14159274,00 01 04 00 10 01 00 16,00 01 08 00 "
                    "10 01 00 DB 0F 49 40 "
                    "8D\r\n"},
      {{"--z", "2", "--type", "kdfp", "--format", "csv"},
       csv_header + "T,0,net1.z02.r00,,0,168.42456,168.424561,00 01 04 00 10 02 00 17,00 01 08 00 "
                    "10 02 00 2A 1B 2C 87 "
                    "13\r\n"},
      {{"--z", "0", "--type", "ascii", "--format", "csv"},
       csv_header + "T,0,net1.z00.r00,,0,КАЛДОРИН-СИМ V1.0,,00 01 04 00 10 00 00 15,00 01 15 00 10 "
                    "00 00 CA C0 CB C4 CE "
                    "D0 C8 CD 2D D1 C8 CC 20 56 31 2E 30 09\r\n"},
      {{"--z", "0x01", "--type", "float", "--format", "jsonl"},
       "{\"time\":\"T\",\"elapsed_ms\":0,\"point\":\"net1.z01.r00\",\"unit\":\"\",\"result\":0,"
       "\"value\":\"3.1415927\",\"number\":3."
       "14159274,"
       "\"request\":\"00 01 04 00 10 01 00 16\",\"reply\":\"00 01 08 00 10 01 00 DB 0F 49 40 "
       "8D\"}\n"},
      {{"--z", "2", "--type", "kdfp", "--format", "jsonl"},
       "{\"time\":\"T\",\"elapsed_ms\":0,\"point\":\"net1.z02.r00\",\"unit\":\"\",\"result\":0,"
       "\"value\":\"168.42456\",\"number\":168."
       "424561,"
       "\"request\":\"00 01 04 00 10 02 00 17\",\"reply\":\"00 01 08 00 10 02 00 2A 1B 2C 87 "
       "13\"}\n"},
      {{"--z", "0", "--type", "ascii", "--format", "jsonl"},
       "{\"time\":\"T\",\"elapsed_ms\":0,\"point\":\"net1.z00.r00\",\"unit\":\"\",\"result\":0,"
       "\"value\":\"КАЛДОРИН-СИМ V1.0\","
       "\"number\":null,\"request\":\"00 01 04 00 10 00 00 15\",\"reply\":\"00 01 15 00 10 00 00 "
       "CA C0 CB C4 CE D0 C8 CD 2D D1 C8 CC 20 56 31 2E 30 09\"}\n"},
  };
  for (const Case& c : cases) {
    Args args = {"--port", "2", "--device", sim.device(), "--net", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const bool csv = c.args.back() == "csv";
    const int64_t from = NowMs();
    const CliResult r = RunCli(args, cwd.path(), {"TZ=MSK-3"});  // 3 hours east of UTC
    const int64_t to = NowMs();
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("+03:00"), std::string::npos) << r.out;
    EXPECT_EQ(MaskTimes(r.out, csv ? "\r\n" : "{\"time\":\"", csv ? "," : "\"", from, to),
              c.expected)
        << ::testing::PrintToString(c.args);
  }
  // Nothing was written: no log (logging is off without settings), no settings file.
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
}

// The same polls give the window's log: the same header and values, the same line structure.
// The poller runs on the real clock, so its times and elapsed times are checked for form and
// order only. The quiet run's 60 polls take about 3.5 s and cross a timed flush.
// The log of a run that got every poll answered, against the window engine's log of the
// same polls.
void CheckLogAsTheWindows(bool quiet, int polls, const CliResult& r, const SimProcess& sim,
                          const TempDir& cwd) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Every poll on standard output, quiet ones too, and nothing lost or twice.
  std::vector<std::string> shown;
  for (int n = 1; n <= polls; ++n) shown.push_back(std::to_string(n) + ".");
  EXPECT_EQ(TextValues(r.out), shown);
  EXPECT_EQ(sim.Answered(), polls);

  const std::vector<std::string> cli =
      SplitLines(ReadFileBytes(FindMeasurementLog(cwd.path())), "\r\n");
  const std::vector<std::string> window = SplitLines(WindowLog(quiet, polls), "\r\n");
  ASSERT_EQ(cli.size(), static_cast<size_t>(polls) + 1);
  ASSERT_EQ(window.size(), cli.size());
  EXPECT_EQ(cli[0], W("COM3, сетевой номер 1, Z=1h, R=1h"));
  EXPECT_EQ(cli[0], window[0]);
  const std::vector<std::string> records(cli.begin() + 1, cli.end());
  const std::vector<std::string> window_records(window.begin() + 1, window.end());
  EXPECT_EQ(LogValues(records), LogValues(window_records));
  // Every answered poll logs its value, the quiet run's starting poll too: the counter
  // unbroken from 1.
  EXPECT_EQ(LogValues(records), CounterLogValues(1, polls));
}

TEST(CliEndToEnd, LogsAsTheWindowDoes) {
  struct Case {
    const char* name;
    bool quiet;
    int polls;
  };
  for (const Case& c : {Case{"shown", false, 4}, Case{"quiet", true, 60}}) {
    SCOPED_TRACE(c.name);
    // A simulator starved of the CPU on a loaded machine may miss a request; that run says
    // nothing about the log, so it is run once more. Twice in a row is a failure.
    for (int attempt = 1;; ++attempt) {
      SimProcess sim({"--param", "1,1,counter"});
      ASSERT_TRUE(sim.ok());
      TempDir cwd;
      // COM3's device given on the command line; the log still names COM3.
      Args args = {"--port", "3", "--device", sim.device(), "--net", "1", "--z", "1", "--r", "1"};
      args.insert(args.end(), {"--period", "50", "--log", "--count", std::to_string(c.polls)});
      if (c.quiet) args.push_back("--quiet");
      const CliResult r = RunCli(args, cwd.path());
      if (attempt == 1 && sim.Answered() != c.polls) continue;
      CheckLogAsTheWindows(c.quiet, c.polls, r, sim, cwd);
      break;
    }
  }
}

// A stop signal in the middle of a run: the poller ends at once and writes out what the quiet
// buffer holds; no answered poll is missing from the log. A poll whose wait for the reply the
// signal cut short is no measurement: the poller says so on stderr and logs nothing for it.
TEST(CliEndToEnd, StopSignalsKeepEveryAnsweredPoll) {
  struct Case {
    const char* name;
    int signal;
    bool silent;  // the instrument never answers: the signal nearly always cuts a wait short
  };
  const Case cases[] = {{"SIGTERM", SIGTERM, false},
                        {"SIGINT", SIGINT, false},
                        {"SIGHUP", SIGHUP, false},
                        {"SIGTERM, silent", SIGTERM, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimProcess sim(c.silent ? Args{"--fault", "silent"} : Args{"--param", "1,1,counter"});
    ASSERT_TRUE(sim.ok());
    TempDir cwd;
    const auto requests = [&] { return Count(sim.LogText(), "rx "); };
    Args args = {"--net", "1", "--z", "1", "--r", "1", "--period", "50", "--log"};
    if (!c.silent) args.push_back("--quiet");
    CliProcess cli(args, cwd.path(), {"PARAMPOLL_COM1=" + sim.device()});
    ASSERT_TRUE(WaitFor([&] { return c.silent ? requests() >= 3 : sim.Answered() >= 20; }));
    cli.Signal(c.signal);
    const CliResult r = cli.Wait(10s);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, c.silent ? 4 : 0) << r.err;

    const bool interrupted = r.err.find("опрос прерван сигналом") != std::string::npos;
    // Only a poll the signal cut before the reply's first byte may be missing from the log.
    const bool cut_before_reply =
        interrupted && r.err.find("(байт ответа: 0)") != std::string::npos;
    EXPECT_EQ(interrupted, cut_before_reply) << r.err;
    const std::vector<std::string> log =
        SplitLines(ReadFileBytes(FindMeasurementLog(cwd.path())), "\r\n");
    ASSERT_GE(log.size(), 2u);
    const std::vector<std::string> values =
        LogValues(std::vector<std::string>(log.begin() + 1, log.end()));
    const int logged = static_cast<int>(values.size());
    EXPECT_EQ(static_cast<int>(SplitLines(r.out, "\n").size()), logged);
    if (c.silent) {
      // The signal came while the poller waited for the third reply (it comes a few ms after
      // that request, the wait lasts 200 ms): that poll was cut short, the others are logged.
      EXPECT_TRUE(interrupted) << r.err;
      EXPECT_EQ(logged + 1, requests());
      for (const std::string& v : values) EXPECT_EQ(v, W("Нет связи"));
    } else {
      const int answered = sim.Answered();
      if (cut_before_reply) {  // the reply may have left the instrument after the poll gave up
        EXPECT_TRUE(logged == answered || logged == answered - 1) << logged << " " << answered;
      } else {
        EXPECT_EQ(logged, answered);
      }
      EXPECT_EQ(values, CounterLogValues(1, logged));
    }
  }
}

// "parampoll-cli ... | head -n 3": the reader goes away; the poller stops as on a signal, is
// not killed by SIGPIPE and writes out the quiet buffer.
TEST(CliEndToEnd, ReaderGoingAwayStopsTheRunWithoutLoss) {
  SimProcess sim({"--param", "1,1,counter"});
  ASSERT_TRUE(sim.ok());
  TempDir cwd;
  CliProcess cli({"--net", "1", "--z", "1", "--r", "1", "--period", "50", "--quiet", "--log"},
                 cwd.path(), {"PARAMPOLL_COM1=" + sim.device()}, /*stdout_pipe=*/true);
  std::string read;
  char buf[256];
  while (Count(read, "\n") < 3) {
    const ssize_t n = ::read(cli.StdoutPipe(), buf, sizeof buf);
    ASSERT_GT(n, 0);
    read.append(buf, static_cast<size_t>(n));
  }
  cli.CloseStdoutPipe();
  const CliResult r = cli.Wait(10s);
  EXPECT_TRUE(r.exited) << "ended by a signal";
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> log =
      SplitLines(ReadFileBytes(FindMeasurementLog(cwd.path())), "\r\n");
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(static_cast<int>(log.size()) - 1, sim.Answered());
}

TEST(CliEndToEnd, ExitStatusTellsTheLastFailure) {
  struct Case {
    const char* name;
    Args sim;  // empty: no simulator, COM1 maps to a missing device
    Args args;
    int status;
    const char* value;  // on every record; "" for none
    const char* err;    // a part of stderr; "" for an empty stderr
  };
  const Case cases[] = {
      {"port error",
       {},
       {"--count", "3", "--period", "50"},
       3,
       "Ошибка COM порта",
       "COM1 (missing-tty): нет такого устройства"},
      {"no reply", {"--fault", "silent"}, {"--z", "1"}, 4, "Нет связи", ""},
      {"bad frame", {"--fault", "bad-checksum"}, {"--z", "1"}, 5, "Ошибка пакета", ""},
      {"no reply explained",
       {"--fault", "silent"},
       {"--z", "1", "--explain"},
       4,
       "Нет связи",
       "Ответа нет: за 200 мс не пришло ни одного байта. Проверьте кабель"},
      {"bad frame explained",
       {"--fault", "bad-checksum"},
       {"--z", "1", "--explain"},
       5,
       "Ошибка пакета",
       "с неверной контрольной суммой: ожидалась 8Dh, пришла 8Eh"},
      {"instrument error", {"--net", "1"}, {"--z", "4"}, 6, "Ошибка 1Fh", ""},
      {"value", {"--net", "1"}, {"--z", "3", "--type", "ascii"}, 0, "V1.2", ""},
      {"bad option", {"--net", "1"}, {"--port", "10"}, 2, "", "--port: «10» вне пределов 1..9"},
      {"quiet without log", {"--net", "1"}, {"--quiet"}, 2, "", "нужен --log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<SimProcess> sim;
    TempDir cwd;
    std::string device = "missing-tty";
    if (!c.sim.empty()) {
      sim = std::make_unique<SimProcess>(c.sim);
      ASSERT_TRUE(sim->ok());
      device = sim->device();
    }
    Args args = {"--net", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliResult r = RunCli(args, cwd.path(), {"PARAMPOLL_COM1=" + device});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (*c.value != '\0') {
      for (const std::string& v : TextValues(r.out)) EXPECT_EQ(v, c.value);
    } else {
      EXPECT_EQ(r.out, "");
    }
    if (*c.err == '\0') {
      EXPECT_EQ(r.err, "");
    } else {
      // One line per port failure, not one per poll.
      EXPECT_EQ(Count(r.err, c.err), 1) << r.err;
    }
    if (c.status == 2) {
      EXPECT_NE(r.err.find("Использование: parampoll-cli"), std::string::npos) << r.err;
      EXPECT_EQ(Count(sim->LogText(), "rx "), 0) << "a usage error must not poll";
    }
  }
}

// The log cannot be written: every name of the day is taken and the last one, which the
// poller then uses, is a directory. The lines wait in memory; when the log comes back they
// reach it whole, and at the end they go to a file beside it. Only when that fails too are
// they lost, and the run ends with status 1. Each failure is reported once, not per write.
TEST(CliEndToEnd, LinesTheLogCannotTakeAreKeptSavedOrLost) {
  struct Case {
    const char* name;
    bool quiet;
    bool block_rescue;  // the file beside the log cannot be written either
    bool unblock;       // the log comes back during the run
    int status;
    std::vector<const char*> err;  // parts of stderr, each there once
  };
  const Case cases[] = {
      {"quiet, saved",
       true,
       false,
       false,
       0,
       {"не удалось записать журнал ", "его строки (4) сохранены в файле "}},
      {"shown, saved",
       false,
       false,
       false,
       0,
       {"не удалось записать журнал ", "его строки (3) сохранены в файле "}},
      {"quiet, lost",
       true,
       true,
       false,
       1,
       {"не удалось записать журнал ", "строки журнала (4) потеряны"}},
      {"shown, lost",
       false,
       true,
       false,
       1,
       {"не удалось записать журнал ", "строки журнала (3) потеряны"}},
      {"quiet, back",
       true,
       false,
       true,
       0,
       {"не удалось записать журнал ", "снова записывается, ждавшие строки записаны"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimProcess sim({"--param", "1,1,counter"});
    ASSERT_TRUE(sim.ok());
    TempDir cwd;
    const std::string prefix = TodaysLogPrefix();
    for (int n = 1; n <= 999; ++n) WriteFileBytes(cwd.File(prefix + std::to_string(n)), "");
    const std::string log = prefix + "_";
    std::filesystem::create_directory(cwd.File(log));
    if (c.block_rescue) std::filesystem::create_directory(cwd.File(log + ".unsaved"));
    // The quiet run that gets its log back lasts past the first timed flush (2.55 s).
    const int polls = c.unblock ? 60 : c.quiet ? 3 : 2;
    Args args = {"--net", "1", "--z", "1", "--r", "1", "--period", "50", "--log"};
    args.insert(args.end(), {"--count", std::to_string(polls)});
    if (c.quiet) args.push_back("--quiet");
    CliProcess cli(args, cwd.path(), {"PARAMPOLL_COM1=" + sim.device()});
    if (c.unblock) {
      ASSERT_TRUE(WaitFor([&] { return sim.Answered() >= 5; }));
      std::filesystem::remove(cwd.File(log));
    }
    const CliResult r = cli.Wait();
    if (prefix != TodaysLogPrefix()) GTEST_SKIP() << "the date changed during the run";
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(TextValues(r.out).size(), static_cast<size_t>(polls));
    for (const char* part : c.err) EXPECT_EQ(Count(r.err, part), 1) << part << " in:\n" << r.err;
    EXPECT_NE(r.err.find(log), std::string::npos);

    // Whatever was kept is whole and in order: header, then every poll's line.
    const std::vector<std::string> expected = CounterLogValues(1, polls);
    const std::string kept = c.unblock        ? cwd.File(log)
                             : c.block_rescue ? ""
                                              : cwd.File(log + ".unsaved");
    if (!kept.empty()) {
      const std::vector<std::string> lines = SplitLines(ReadFileBytes(kept), "\r\n");
      ASSERT_EQ(lines.size(), expected.size() + 1);
      EXPECT_EQ(lines[0], W("COM1, сетевой номер 1, Z=1h, R=1h"));
      EXPECT_EQ(LogValues(std::vector<std::string>(lines.begin() + 1, lines.end())), expected);
    }
    if (c.unblock) {
      EXPECT_FALSE(std::filesystem::exists(cwd.File(log + ".unsaved")));
    }
  }
}

// Logged runs on one day add to the day's latest log while it ends under their parameter's
// header, and open a new log only for another parameter: runs from cron keep one log a day.
// Under each header every record's elapsed time counts from that header's first record,
// across runs; numbers take the decimal comma, the text "V1.2" keeps its point, and the run
// that starts quiet polling logs its value.
TEST(CliEndToEnd, LoggedRunsAddToTheDaysLatestLogOfTheirParameter) {
  SimProcess sim;  // the demo table, network 1
  ASSERT_TRUE(sim.ok());
  TempDir cwd;
  const std::string prefix = TodaysLogPrefix();
  const Args pi = {"--z", "1", "--type", "float"};    // 3.1415927
  const Args text = {"--z", "3", "--type", "ascii"};  // "V1.2"
  struct Run {
    const Args* parameter;
    Args how;
    const char* log;  // the log the run writes to
    int records;      // the records it adds
  };
  const Run runs[] = {
      {&pi, {"--once"}, "1", 1},
      {&pi, {"--once"}, "1", 1},
      {&pi, {"--count", "2", "--period", "50"}, "1", 2},
      {&text, {"--once"}, "2", 1},
      {&text, {"--quiet", "--count", "3", "--period", "50"}, "2", 3},
      {&pi, {"--once"}, "3", 1},
  };
  std::map<std::string, int> records;
  for (const Run& run : runs) {
    Args args = {"--net", "1", "--r", "0", "--log"};
    args.insert(args.end(), run.parameter->begin(), run.parameter->end());
    args.insert(args.end(), run.how.begin(), run.how.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    const CliResult r = RunCli(args, cwd.path(), {"PARAMPOLL_COM1=" + sim.device()});
    EXPECT_EQ(r.status, 0) << r.err;
    records[run.log] += run.records;
  }
  if (prefix != TodaysLogPrefix()) GTEST_SKIP() << "the date changed during the runs";
  EXPECT_EQ(sim.Answered(), 9);

  struct Log {
    const char* name;
    const char* header;
    std::string value;
  };
  const Log logs[] = {
      {"1", "COM1, сетевой номер 1, Z=1h, R=0h", "3,1415927"},
      {"2", "COM1, сетевой номер 1, Z=3h, R=0h", "V1.2"},
      {"3", "COM1, сетевой номер 1, Z=1h, R=0h", "3,1415927"},
  };
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(cwd.path()))
    files += e.is_regular_file();
  EXPECT_EQ(files, std::size(logs));
  for (const Log& log : logs) {
    SCOPED_TRACE(log.name);
    const std::vector<std::string> lines =
        SplitLines(ReadFileBytes(cwd.File(prefix + log.name)), "\r\n");
    ASSERT_EQ(lines.size(), 1u + static_cast<size_t>(records[log.name]));
    EXPECT_EQ(lines[0], W(log.header));
    const std::vector<std::string> under(lines.begin() + 1, lines.end());
    EXPECT_EQ(LogValues(under), std::vector<std::string>(under.size(), log.value));
    // Elapsed times are exactly the time since the header's first record.
    const auto centiseconds = [](const std::string& record) {
      return std::stoi(record.substr(0, 2)) * 360000 + std::stoi(record.substr(3, 2)) * 6000 +
             std::stoi(record.substr(6, 2)) * 100 + std::stoi(record.substr(9, 2));
    };
    for (const std::string& record : under) {
      const int since = (centiseconds(record) - centiseconds(under[0]) + 8640000) % 8640000;
      EXPECT_EQ(record.substr(12, record.find('\t', 12) - 12), std::to_string(since)) << record;
    }
  }
}

TEST(CliEndToEnd, ReadsTheSettingsFileAndNeverWritesIt) {
  SimProcess sim;  // the demo table, network 1
  ASSERT_TRUE(sim.ok());
  PollSettings ascii;  // COM1, network 1, Z=3: "V1.2"
  ascii.nNetNumber = 1;
  ascii.nZ = 3;
  ascii.nDataType = DATA_ASCII;
  PollSettings kdfp = ascii;
  kdfp.nZ = 2;
  kdfp.nDataType = DATA_KDFP;
  PollSettings logged = ascii;
  logged.bLogToFile = 1;
  struct Case {
    const char* name;
    const char* file;
    const PollSettings* settings;
    Args args;
    const char* value;
    bool log;
  };
  const Case cases[] = {
      {"settings", "tolvekmy.cfg", &ascii, {}, "V1.2", false},
      {"options over settings",
       "tolvekmy.cfg",
       &ascii,
       {"--z", "1", "--type", "float"},
       "3.1415927",
       false},
      {"--settings", "other.cfg", &kdfp, {"--settings", "other.cfg"}, "168.42456", false},
      {"--no-settings",
       "tolvekmy.cfg",
       &ascii,
       {"--no-settings", "--net", "1", "--type", "ascii"},
       "КАЛДОРИН-СИМ V1.0",
       false},
      {"log from settings", "tolvekmy.cfg", &logged, {}, "V1.2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir cwd;
    const std::string bytes = EncodeSettings(*c.settings);
    WriteFileBytes(cwd.File(c.file), bytes);
    const CliResult r = RunCli(c.args, cwd.path(), {"PARAMPOLL_COM1=" + sim.device()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(TextValues(r.out), std::vector<std::string>{c.value});
    EXPECT_EQ(ReadFileBytes(cwd.File(c.file)), bytes);
    EXPECT_FALSE(std::filesystem::exists(cwd.File("tolvekmy.cfg")) &&
                 std::string(c.file) != "tolvekmy.cfg");
    const std::string log = FindMeasurementLog(cwd.path());
    EXPECT_EQ(!log.empty(), c.log);
    if (c.log) {
      EXPECT_EQ(SplitLines(ReadFileBytes(log), "\r\n").size(), 2u);
    }
  }
}

namespace {

// What the window leaves in tolvekmy.cfg after a quiet logged run: network 5, Z=1Fh, float,
// periodic, logging and no display all on.
PollSettings WindowLeftQuietLogging(int period) {
  PollSettings s;
  s.nNetNumber = 5;
  s.nZ = 0x1F;
  s.nPeriod = period;
  s.bPeriodic = s.bLogToFile = s.bNoDisplay = 1;
  return s;
}

// The record lines of the one log in `dir`; -1 when there is none.
int LoggedRecords(const std::string& dir) {
  const std::string log = FindMeasurementLog(dir);
  if (log.empty()) return -1;
  return static_cast<int>(SplitLines(ReadFileBytes(log), "\r\n").size()) - 1;
}

}  // namespace

// Only a run that names nothing to poll takes its mode and log from the settings; one that
// names what to poll is one poll without a log unless it asks for more.
TEST(CliEndToEnd, TheSettingsModeAndLogCountOnlyWhenNothingIsNamed) {
  SimProcess sim({"--net", "5", "--param", "1f,0,float:2.5"});
  ASSERT_TRUE(sim.ok());
  struct Case {
    const char* name;
    Args args;
    int records;  // on standard output
    int logged;   // record lines in the log; -1: no log
  };
  const Case cases[] = {
      {"names the address", {"--net", "5", "--z", "1f", "--r", "0"}, 1, -1},
      {"names the type", {"--type", "float"}, 1, -1},
      {"names the port's device", {"--device", sim.device()}, 1, -1},
      {"names it, asks for a log", {"--z", "1f", "--log"}, 1, 1},
      {"names it, asks for polls", {"--z", "1f", "--count", "3"}, 3, -1},
      {"names it, asks for quiet polls", {"--z", "1f", "--count", "3", "--quiet", "--log"}, 3, 3},
      {"names nothing: quiet and logged", {"--count", "3"}, 3, 3},
      {"names nothing, --once", {"--once"}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir cwd;
    WriteFileBytes(cwd.File("tolvekmy.cfg"), EncodeSettings(WindowLeftQuietLogging(50)));
    const CliResult r = RunCli(c.args, cwd.path(), {"PARAMPOLL_COM1=" + sim.device()});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(TextValues(r.out), std::vector<std::string>(c.records, "2.5"));
    EXPECT_EQ(LoggedRecords(cwd.path()), c.logged);
  }
}

// A settings file that is there but damaged or invalid is named on stderr with what is wrong,
// and not used: the poll asks for the defaults (network 0, Z=0, R=0, float). A missing file is
// said only when --settings named it.
TEST(CliEndToEnd, ADamagedSettingsFileIsNamedAndNotUsed) {
  SimProcess sim({"--net", "0", "--param", "0,0,float:2.5"});
  ASSERT_TRUE(sim.ok());
  // Network 5, Z=1Fh, logging on: what a good file would have asked for.
  const std::string good = EncodeSettings(WindowLeftQuietLogging(50));
  struct Case {
    const char* name;
    std::string bytes;  // the file's; "-": a directory in its place; "": none
    Args args;
    const char* err;  // what stderr says after "parampoll-cli: "; "" for nothing
  };
  const Case cases[] = {
      {"port out of range",
       "tolvekcfg 1001K" + good.substr(15),
       {},
       "файл настроек tolvekmy.cfg не используется: порт 10 вне 1..9; действуют настройки по "
       "умолчанию"},
      {"two fields out of range",
       "tolvekcfg 1001BA@AAAAADAIODA1110",
       {},
       "файл настроек tolvekmy.cfg не используется: сетевой номер -1 вне 0..255, тип данных 3 "
       "вне 0..2; действуют настройки по умолчанию"},
      {"cut short",
       good.substr(0, 20),
       {},
       "файл настроек tolvekmy.cfg не используется: обрезан: 20 байт, нужно не меньше 28; "
       "действуют настройки по умолчанию"},
      {"another file",
       "port=5\nz=1f\n",
       {},
       "файл настроек tolvekmy.cfg не используется: начинается с «port=5?z=1f?», а не с "
       "«tolvekcfg 1001»; действуют настройки по умолчанию"},
      {"empty",
       "",
       {"--settings", "tolvekmy.cfg"},
       "файл настроек tolvekmy.cfg не используется: файл пуст; действуют настройки по "
       "умолчанию"},
      {"a directory",
       "-",
       {},
       "файл настроек tolvekmy.cfg не используется: не читается: Is a directory; действуют "
       "настройки по умолчанию"},
      {"missing, named",
       "",
       {"--settings", "other.cfg"},
       "файл настроек other.cfg не используется: нет такого файла; действуют настройки по "
       "умолчанию"},
      {"missing", "", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir cwd;
    if (c.bytes == "-") {
      std::filesystem::create_directory(cwd.File("tolvekmy.cfg"));
    } else if (!c.bytes.empty() || c.args.size() == 2) {
      WriteFileBytes(cwd.File("tolvekmy.cfg"), c.bytes);
    }
    Args args = c.args;
    args.insert(args.end(), {"--format", "csv"});
    const CliResult r = RunCli(args, cwd.path(), {"PARAMPOLL_COM1=" + sim.device()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              *c.err == '\0' ? std::string() : "parampoll-cli: " + std::string(c.err) + "\n");
    // One poll of the defaults: the request for network 0, Z=0, R=0, read as float; no log.
    const std::vector<std::string> lines = SplitLines(r.out, "\r\n");
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_NE(lines[1].find(",0,net0.z00.r00,,0,2.5,2.5,00 00 04 00 10 00 00 14,"),
              std::string::npos)
        << lines[1];
    EXPECT_EQ(LoggedRecords(cwd.path()), -1);
  }
}

// Each example of README's "Headless poller" section, as written there (the device of the
// /dev/serial/by-id example given by its path), does what its comment says, in a working
// directory whose tolvekmy.cfg the window left with periodic polling, logging and no display
// on.
TEST(CliEndToEnd, ReadmeExamplesDoWhatTheirCommentsSay) {
  enum class Log {
    kNone,      // no log
    kAsItGoes,  // each poll in the log as it is made
    kAtTheEnd,  // each poll in the log by the end (quiet: in batches)
  };
  struct Example {
    const char* name;  // the README's comment
    Args sim;
    Args args;
    int stop_after;  // a run without end: SIGTERM once this many polls are answered; 0: none
    int status;
    const char* value;  // of each record
    Log log;
  };
  const Args sim_table = {"--net", "5", "--param", "1f,0,float:2.5"};
  const Example examples[] = {
      {"one poll",
       sim_table,
       {"--port", "1", "--net", "5", "--z", "1f", "--r", "0", "--type", "float"},
       0,
       0,
       "2.5",
       Log::kNone},
      {"poll every second, log each poll",
       sim_table,
       {"--net", "5", "--z", "1f", "--r", "0", "--period", "1000", "--log"},
       3,
       0,
       "2.5",
       Log::kAsItGoes},
      {"and say why a failed poll failed",
       {"--net", "5", "--fault", "silent"},
       {"--net", "5", "--z", "1f", "--r", "0", "--explain"},
       0,
       4,
       "Нет связи",
       Log::kNone},
      {"a /dev/serial/by-id name",
       sim_table,
       {"--device", "SIM", "--once"},
       0,
       0,
       "2.5",
       Log::kNone},
      {"systemd service",
       sim_table,
       {"--quiet", "--log", "--net", "5", "--z", "1f", "--r", "0", "--period", "1000"},
       2,
       0,
       "2.5",
       Log::kAtTheEnd},
      {"cron, one logged poll", sim_table, {"--once", "--log"}, 0, 0, "2.5", Log::kAsItGoes},
  };
  for (const Example& e : examples) {
    SCOPED_TRACE(e.name);
    SimProcess sim(e.sim);
    ASSERT_TRUE(sim.ok());
    TempDir cwd;
    WriteFileBytes(cwd.File("tolvekmy.cfg"), EncodeSettings(WindowLeftQuietLogging(1000)));
    Args args = e.args;
    for (std::string& a : args) {
      if (a == "SIM") a = sim.device();
    }
    CliProcess cli(args, cwd.path(), {"PARAMPOLL_COM1=" + sim.device()});
    if (e.stop_after > 0) {
      ASSERT_TRUE(WaitFor([&] { return sim.Answered() >= e.stop_after; }));
      // Logged as it goes, not in batches: the polls before the last are in the log.
      if (e.log == Log::kAsItGoes) {
        EXPECT_GE(LoggedRecords(cwd.path()), e.stop_after - 1);
      }
      cli.Signal(SIGTERM);
    }
    const CliResult r = cli.Wait();
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, e.status) << r.err;
    const std::vector<std::string> values = TextValues(r.out);
    if (e.stop_after > 0) {
      EXPECT_GE(static_cast<int>(values.size()), e.stop_after);
    } else {
      EXPECT_EQ(values.size(), 1u) << "one poll";
    }
    for (const std::string& v : values) EXPECT_EQ(v, e.value);
    EXPECT_EQ(LoggedRecords(cwd.path()),
              e.log == Log::kNone ? -1 : static_cast<int>(values.size()));
    if (e.status == 4) {
      EXPECT_NE(r.err.find("Ответа нет"), std::string::npos) << r.err;
    }
  }
}
