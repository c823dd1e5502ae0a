// The headless poller's command line: options good and bad, and the run they make together
// with the settings file.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "cli_help.h"
#include "cli_options.h"
#include "data_types.h"

namespace {

using Args = std::vector<std::string>;

template <typename T>
std::string Opt(const std::optional<T>& v) {
  if (!v) return "-";
  if constexpr (std::is_same_v<T, std::string>) {
    return *v;
  } else {
    return std::to_string(*v);
  }
}

// What a parse gave, in one comparable line.
std::string Describe(const CliOptions& o) {
  const char* formats[] = {"text", "csv", "jsonl"};
  return "settings=" + (o.bNoSettings ? std::string("none") : o.strSettingsFile) +
         (o.bSettingsGiven ? "!" : "") + " port=" + Opt(o.nPort) + " device=" + Opt(o.strDevice) +
         " net=" + Opt(o.nNetNumber) + " z=" + Opt(o.nZ) + " r=" + Opt(o.nR) +
         " type=" + Opt(o.nDataType) + " period=" + Opt(o.nPeriod) + " count=" + Opt(o.nCount) +
         " once=" + std::to_string(o.bOnce) +
         " log=" + (o.bLog ? std::to_string(*o.bLog) : std::string("-")) +
         " quiet=" + std::to_string(o.bQuiet) + " format=" + formats[static_cast<int>(o.format)] +
         " help=" + std::to_string(o.bHelp) + " version=" + std::to_string(o.bVersion);
}

const std::string kDefaults =
    "settings=tolvekmy.cfg port=- device=- net=- z=- r=- type=- period=- count=- once=0 log=- "
    "quiet=0 format=text help=0 version=0";

}  // namespace

TEST(CliOptions, ParsesGoodCommandLines) {
  struct Case {
    Args args;
    std::string expected;
  };
  const Case cases[] = {
      {{}, kDefaults},
      {{"--port", "9", "--net", "255", "--z", "ff", "--r", "0x1F", "--type", "kdfp"},
       "settings=tolvekmy.cfg port=9 device=- net=255 z=255 r=31 type=1 period=- count=- once=0 "
       "log=- quiet=0 format=text help=0 version=0"},
      {{"--port=1", "--net=0", "--z=0X0a", "--r=00", "--type=ascii", "--format=jsonl"},
       "settings=tolvekmy.cfg port=1 device=- net=0 z=10 r=0 type=2 period=- count=- once=0 "
       "log=- quiet=0 format=jsonl help=0 version=0"},
      {{"--period", "1", "--count", "2147483647", "--log", "--quiet", "--format", "csv"},
       "settings=tolvekmy.cfg port=- device=- net=- z=- r=- type=- period=1 count=2147483647 "
       "once=0 log=1 quiet=1 format=csv help=0 version=0"},
      {{"--period", "86400000", "--no-log", "--settings", "other.cfg", "--device", "/dev/ttyUSB0",
        "--port", "3"},
       "settings=other.cfg! port=3 device=/dev/ttyUSB0 net=- z=- r=- type=- period=86400000 "
       "count=- once=0 log=0 quiet=0 format=text help=0 version=0"},
      {{"--once", "--no-settings", "--type", "float"},
       "settings=none port=- device=- net=- z=- r=- type=0 period=- count=- once=1 log=- quiet=0 "
       "format=text help=0 version=0"},
      // The later of two equal options wins; a value may look like an option.
      {{"--port", "2", "--port", "5", "--device", "--net"},
       "settings=tolvekmy.cfg port=5 device=--net net=- z=- r=- type=- period=- count=- once=0 "
       "log=- quiet=0 format=text help=0 version=0"},
      // --help and --version end the parsing where they stand, whatever follows.
      {{"--help", "--port", "nonsense"},
       "settings=tolvekmy.cfg port=- device=- net=- z=- r=- type=- period=- count=- once=0 log=- "
       "quiet=0 format=text help=1 version=0"},
      {{"-h"},
       "settings=tolvekmy.cfg port=- device=- net=- z=- r=- type=- period=- count=- once=0 log=- "
       "quiet=0 format=text help=1 version=0"},
      {{"--net", "7", "--version", "--bogus"},
       "settings=tolvekmy.cfg port=- device=- net=7 z=- r=- type=- period=- count=- once=0 log=- "
       "quiet=0 format=text help=0 version=1"},
  };
  for (const Case& c : cases) {
    CliOptions o;
    std::string error;
    ASSERT_TRUE(ParseCliOptions(c.args, o, error)) << ::testing::PrintToString(c.args) << error;
    EXPECT_EQ(Describe(o), c.expected) << ::testing::PrintToString(c.args);
  }
}

TEST(CliOptions, RejectsBadCommandLinesWithOneLine) {
  struct Case {
    Args args;
    const char* reason;  // a part of the message
  };
  const Case cases[] = {
      {{"--port", ""}, "--port: «» не десятичное число"},
      {{"--port", "0"}, "--port: «0» вне пределов 1..9"},
      {{"--port", "10"}, "вне пределов 1..9"},
      {{"--port", "-1"}, "не десятичное число"},
      {{"--port", "+1"}, "не десятичное число"},
      {{"--port", " 1"}, "не десятичное число"},
      {{"--net", "12abc"}, "--net: «12abc» не десятичное число"},
      {{"--net", "256"}, "вне пределов 0..255"},
      {{"--net", "99999999999999999999999999999"}, "вне пределов 0..255"},
      {{"--period", "1e3"}, "не десятичное число"},
      {{"--period", "0"}, "вне пределов 1..86400000"},
      {{"--period", "86400001"}, "вне пределов"},
      {{"--count", "0"}, "вне пределов 1..2147483647"},
      {{"--count", "2147483648"}, "вне пределов"},
      {{"--z", "0x"}, "--z: «0x» не шестнадцатеричный байт 00..FF"},
      {{"--z", ""}, "не шестнадцатеричный"},
      {{"--z", "100"}, "не шестнадцатеричный"},
      {{"--z", "0x100"}, "не шестнадцатеричный"},
      {{"--r", "1g"}, "--r: «1g»"},
      {{"--r", "-1"}, "не шестнадцатеричный"},
      {{"--r", "x1"}, "не шестнадцатеричный"},
      {{"--z=1=2"}, "--z: «1=2»"},
      {{"--type", "FLOAT"}, "нет такого типа (float, kdfp, ascii)"},
      {{"--type", ""}, "нет такого типа"},
      {{"--format", "xml"}, "нет такого формата (text, csv, jsonl)"},
      {{"--port"}, "у --port нет значения"},
      {{"--net", "1", "--z"}, "у --z нет значения"},
      {{"--settings", ""}, "пустое имя файла"},
      {{"--device="}, "пустое имя устройства"},
      {{"--log=1"}, "--log не принимает значения"},
      {{"--bogus"}, "неизвестный параметр «--bogus»"},
      {{"--"}, "неизвестный параметр «--»"},
      {{"-p", "1"}, "неизвестный параметр «-p»"},
      {{"COM1"}, "лишний аргумент «COM1»"},
      {{""}, "лишний аргумент «»"},
      {{"--log", "--no-log"}, "--log и --no-log вместе"},
      {{"--settings", "a", "--no-settings"}, "--settings и --no-settings вместе"},
      {{"--once", "--period", "100"}, "--once и --period вместе"},
      {{"--count", "3", "--once"}, "--once и --count вместе"},
      {{"--once", "--quiet"}, "--once и --quiet вместе"},
      {{"--plan", "p.toml", "--port", "2"},
       "--plan и --port вместе: план сам называет, что и как опрашивать"},
      {{"--period", "100", "--plan", "p.toml"},
       "--plan и --period вместе: план сам называет, что и как опрашивать"},
      {{"--scan", "--plan", "p.toml"},
       "--plan и --scan вместе: план сам называет, что и как опрашивать"},
      {{"--log-dir", "logs"},
       "--log-dir только с --plan (журнал одной точки пишется в рабочем каталоге)"},
      {{"--net", std::string(5000, '9')}, "вне пределов"},
      {{"--scan", "--port", "1", "--nets", "40-3"}, "--nets: «40-3» — начало больше конца"},
      {{"--scan", "--port", "1", "--nets", "256"}, "--nets: «256» вне пределов 0..255"},
      {{"--scan", "--port", "1", "--nets", "3-"}, "--nets: «» не десятичное число"},
      {{"--scan", "--port", "1", "--nets", "-3"}, "--nets: «» не десятичное число"},
      {{"--scan", "--port", "1", "--nets", "1-2-3"}, "--nets: «2-3» не десятичное число"},
      {{"--scan", "--port", "1", "--nets", "a"}, "--nets: «a» не десятичное число"},
      {{"--nets", "3-40"}, "--nets только вместе с --scan"},
      {{"--scan", "--device", "x", "--net", "3"}, "--scan и --net вместе"},
      {{"--scan", "--port", "1", "--z", "1"}, "--scan и --z вместе"},
      {{"--period", "100", "--scan", "--port", "1"}, "--scan и --period вместе"},
      {{"--scan", "--port", "1", "--log"}, "--scan и --log вместе"},
      {{"--scan", "--port", "1", "--list-ports"}, "--scan и --list-ports вместе"},
      {{"--scan", "--port", "1", "--mqtt", "mqtt://h"}, "--scan и --mqtt вместе"},
      {{"--mqtt", "tcp://h:1883"}, "--mqtt: «tcp://h:1883» — адрес брокера пишется mqtt://"},
      {{"--mqtt", "mqtt://"}, "в адресе брокера нет узла"},
      {{"--mqtt", "mqtt://user@h"}, "в адресе брокера нет узла"},
      {{"--mqtt", "mqtt://h:0"}, "порт брокера 0 вне 1..65535"},
      {{"--mqtt", "mqtt://h:65536"}, "вне 1..65535"},
      {{"--mqtt", "mqtt://h:"}, "пустой порт"},
      {{"--mqtt", "mqtts://[::1"}, "незакрытая ["},
      {{"--mqtt-topic", "plant/+/{point}"}, "нельзя + и #"},
      {{"--mqtt-topic", "plant/#"}, "нельзя + и #"},
      {{"--mqtt-topic", "$SYS/{point}"}, "не может начинаться с $"},
      {{"--mqtt-topic", "plant/{name}"}, "неизвестная подстановка {name}"},
      {{"--mqtt-topic", "plant/{point"}, "незакрытая {"},
      {{"--mqtt-topic", "plant/point}"}, "лишняя }"},
      {{"--mqtt-topic", ""}, "пустой шаблон темы"},
      {{"--mqtt-topic", "p/{point}"}, "--mqtt-topic только вместе с --mqtt"},
      {{"--spool-dir", "s"}, "--spool-dir только вместе с --mqtt"},
      {{"--mqtt", "mqtt://h", "--spool-max-mb", "0"}, "вне пределов 1..1048576"},
      {{"--mqtt", "mqtt://h", "--mqtt-ca", "ca.pem"}, "--mqtt-ca только для mqtts:// (TLS)"},
      {{"--mqtt", "mqtts://h", "--mqtt-cert", "c.pem"}, "--mqtt-cert и --mqtt-key даются вместе"},
      {{"--mqtt", "mqtts://h", "--mqtt-key", "k.pem"}, "--mqtt-cert и --mqtt-key даются вместе"},
  };
  for (const Case& c : cases) {
    CliOptions o;
    std::string error;
    EXPECT_FALSE(ParseCliOptions(c.args, o, error)) << ::testing::PrintToString(c.args);
    EXPECT_NE(error.find(c.reason), std::string::npos)
        << ::testing::PrintToString(c.args) << " gave: " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_LT(error.size(), 200u) << error;
  }
}

// Random command lines made of options, values and junk: every one is either taken or
// refused with a one-line reason, and a taken one respects every range.
TEST(CliOptions, RandomCommandLinesNeverBreakTheParser) {
  // '|' between tokens; "||" is the empty argument.
  const std::string pool =
      "--port|--net|--z|--r|--type|--period|--count|--format|--settings|--device|--once|--log|"
      "--no-log|--quiet|--no-settings|--port=|--z=0x||0|1|9|10|255|256|ff|0x1F|0x|-1|1e3|12abc|"
      "float|csv|jsonl|ascii|86400000|4294967296|18446744073709551616|=|--|-|\xff\xfe|ж";
  std::vector<std::string> tokens = {std::string(300, 'x'), std::string("a\0b", 3)};
  for (size_t start = 0, end; start <= pool.size(); start = end + 1) {
    end = std::min(pool.find('|', start), pool.size());
    tokens.push_back(pool.substr(start, end - start));
  }
  std::mt19937 rng(20261217);
  for (int run = 0; run < 20000; ++run) {
    Args args(rng() % 7);
    for (std::string& a : args) {
      a = tokens[rng() % tokens.size()];
      if (rng() % 5 == 0) a += tokens[rng() % tokens.size()];
    }
    CliOptions o;
    std::string error;
    if (!ParseCliOptions(args, o, error)) {
      EXPECT_FALSE(error.empty()) << ::testing::PrintToString(args);
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
      continue;
    }
    if (o.bHelp || o.bVersion) continue;
    EXPECT_TRUE(!o.nPort || (*o.nPort >= 1 && *o.nPort <= 9));
    EXPECT_TRUE(!o.nNetNumber || (*o.nNetNumber >= 0 && *o.nNetNumber <= 255));
    EXPECT_TRUE(!o.nZ || (*o.nZ >= 0 && *o.nZ <= 255));
    EXPECT_TRUE(!o.nR || (*o.nR >= 0 && *o.nR <= 255));
    EXPECT_TRUE(!o.nDataType || FindDataType(*o.nDataType) != nullptr);
    EXPECT_TRUE(!o.nPeriod || (*o.nPeriod >= 1 && *o.nPeriod <= MAX_CLI_PERIOD_MS));
    EXPECT_TRUE(!o.nCount || *o.nCount >= 1);
    EXPECT_FALSE(o.bOnce && (o.nPeriod || o.nCount || o.bQuiet));
  }
}

TEST(CliOptions, OptionsOverTheSettingsMakeTheRun) {
  PollSettings none;  // no settings file: the window's defaults
  PollSettings periodic;
  periodic.bPeriodic = 1;
  PollSettings quiet_box;  // periodic, log and no-display: the window shows the box ticked
  quiet_box.bPeriodic = quiet_box.bLogToFile = quiet_box.bNoDisplay = 1;
  PollSettings no_display_only = quiet_box;  // not periodic: the box is not shown
  no_display_only.bPeriodic = 0;
  PollSettings logged;
  logged.bLogToFile = 1;
  PollSettings full{3, 12, 0x1A, 5, DATA_KDFP, 500, 0, 0, 0};

  struct Case {
    const PollSettings* settings;
    Args args;
    // port net z r type period | periodic log quiet | count, or the error's part
    std::string expected;
  };
  const Case cases[] = {
      {&none, {}, "1 0 0 0 0 1000 | 0 0 0 | 1"},
      {&periodic, {}, "1 0 0 0 0 1000 | 1 0 0 | 0"},
      {&periodic, {"--once"}, "1 0 0 0 0 1000 | 0 0 0 | 1"},
      {&none, {"--count", "3"}, "1 0 0 0 0 1000 | 1 0 0 | 3"},
      {&none, {"--period", "10"}, "1 0 0 0 0 10 | 1 0 0 | 0"},
      {&quiet_box, {}, "1 0 0 0 0 1000 | 1 1 1 | 0"},
      {&quiet_box, {"--count", "5"}, "1 0 0 0 0 1000 | 1 1 1 | 5"},
      {&quiet_box, {"--once"}, "1 0 0 0 0 1000 | 0 1 0 | 1"},
      {&quiet_box, {"--no-log"}, "1 0 0 0 0 1000 | 1 0 0 | 0"},
      {&no_display_only, {"--count", "5"}, "1 0 0 0 0 1000 | 1 1 0 | 5"},
      {&logged, {"--quiet"}, "1 0 0 0 0 1000 | 1 1 1 | 0"},
      {&none, {"--quiet", "--log", "--period", "50"}, "1 0 0 0 0 50 | 1 1 1 | 0"},
      {&none, {"--log"}, "1 0 0 0 0 1000 | 0 1 0 | 1"},
      {&logged, {"--no-log"}, "1 0 0 0 0 1000 | 0 0 0 | 1"},
      {&full, {}, "3 12 26 5 1 500 | 0 0 0 | 1"},
      {&full, {"--port", "2", "--z", "ff", "--type", "ascii"}, "2 12 255 5 2 500 | 0 0 0 | 1"},
      {&full, {"--net", "1", "--r", "0", "--period", "75"}, "3 1 26 0 1 75 | 1 0 0 | 0"},
      {&none, {"--quiet"}, "error: --quiet пишет измерения только в журнал: нужен --log"},
      {&quiet_box, {"--quiet", "--no-log"}, "error: нужен --log"},
      // A command line that names what to poll asks for its mode and log itself.
      {&quiet_box, {"--net", "5", "--z", "1f"}, "1 5 31 0 0 1000 | 0 0 0 | 1"},
      {&quiet_box, {"--net", "5", "--log"}, "1 5 0 0 0 1000 | 0 1 0 | 1"},
      {&quiet_box, {"--net", "5", "--count", "3"}, "1 5 0 0 0 1000 | 1 0 0 | 3"},
      {&quiet_box, {"--net", "5", "--period", "100", "--log"}, "1 5 0 0 0 100 | 1 1 0 | 0"},
      {&quiet_box, {"--net", "5", "--quiet", "--log"}, "1 5 0 0 0 1000 | 1 1 1 | 0"},
      {&quiet_box, {"--net", "5", "--quiet"}, "error: нужен --log"},
      {&logged, {"--z", "1", "--quiet"}, "error: нужен --log"},
      // The period stays a setting: a periodic run of its own polls at the settings' period.
      {&full, {"--z", "1", "--count", "2"}, "3 12 1 5 1 500 | 1 0 0 | 2"},
      // Options that name nothing to poll leave the mode and the log to the settings.
      {&quiet_box, {"--format", "csv", "--explain"}, "1 0 0 0 0 1000 | 1 1 1 | 0"},
      {&quiet_box, {"--settings", "other.cfg"}, "1 0 0 0 0 1000 | 1 1 1 | 0"},
  };
  for (const Case& c : cases) {
    CliOptions o;
    std::string error;
    ASSERT_TRUE(ParseCliOptions(c.args, o, error)) << error;
    SinglePointRun run;
    std::string got;
    if (MakeSinglePointRun(o, *c.settings, run, error)) {
      const PollRequest& r = run.request;
      got = std::to_string(r.nPort) + " " + std::to_string(r.nNetNumber) + " " +
            std::to_string(r.nZ) + " " + std::to_string(r.nR) + " " + std::to_string(r.nDataType) +
            " " + std::to_string(r.nPeriod) + " | " + std::to_string(r.bPeriodic) + " " +
            std::to_string(r.bLog) + " " + std::to_string(r.bQuiet) + " | " +
            std::to_string(run.nCount);
      EXPECT_EQ(got, c.expected) << ::testing::PrintToString(c.args);
    } else {
      EXPECT_EQ(c.expected.rfind("error: ", 0), 0u) << ::testing::PrintToString(c.args) << error;
      EXPECT_NE(error.find(c.expected.substr(7)), std::string::npos) << error;
    }
  }

  CliOptions o;
  std::string error;
  ASSERT_TRUE(ParseCliOptions({"--device", "/dev/ttyUSB1", "--format", "csv"}, o, error));
  SinglePointRun run;
  ASSERT_TRUE(MakeSinglePointRun(o, none, run, error));
  EXPECT_EQ(run.strDevice, "/dev/ttyUSB1");
  EXPECT_EQ(run.format, OutputFormat::kCsv);
}

// Each option that names what to poll (a value of the "what" part of --help) makes the run
// its own: one poll without a log, though the settings say periodic, logged and quiet; and
// --help names each of them where it says so.
TEST(CliOptions, EachOptionNamingWhatToPollMakesTheRunItsOwn) {
  PollSettings quiet_box;
  quiet_box.bPeriodic = quiet_box.bLogToFile = quiet_box.bNoDisplay = 1;
  const std::string help = HelpText();
  const size_t rule = help.find("называет, что опрашивать (");
  ASSERT_NE(rule, std::string::npos);
  const std::string listed = help.substr(rule, help.find(')', rule) - rule);
  int named = 0;
  for (const CliOption& row : CliOptionTable()) {
    if (row.part != HELP_WHAT || !row.TakesValue()) continue;
    SCOPED_TRACE(std::string(row.strName));
    ++named;
    CliOptions o;
    std::string error;
    const std::string value = row.strName == "--type" ? "ascii" : "1";
    ASSERT_TRUE(ParseCliOptions({std::string(row.strName), value}, o, error)) << error;
    EXPECT_TRUE(o.NamesWhatToPoll());
    SinglePointRun run;
    ASSERT_TRUE(MakeSinglePointRun(o, quiet_box, run, error)) << error;
    EXPECT_FALSE(run.request.bPeriodic);
    EXPECT_FALSE(run.request.bLog);
    EXPECT_FALSE(run.request.bQuiet);
    EXPECT_EQ(run.nCount, 1);
    bool in_list = false;  // the name whole, not a longer one's start
    for (size_t at = listed.find(row.strName); at != std::string::npos && !in_list;
         at = listed.find(row.strName, at + 1)) {
      const size_t end = at + row.strName.size();
      in_list = end == listed.size() || listed[end] == ',' || listed[end] == ' ';
    }
    EXPECT_TRUE(in_list) << listed;
  }
  EXPECT_EQ(named, 6);  // --port, --device, --net, --z, --r, --type

  // No other option does.
  for (const Args& args : {Args{}, Args{"--once"}, Args{"--log"}, Args{"--format", "jsonl"},
                           Args{"--explain"}, Args{"--no-settings"}, Args{"--period", "5"}}) {
    CliOptions o;
    std::string error;
    ASSERT_TRUE(ParseCliOptions(args, o, error)) << error;
    EXPECT_FALSE(o.NamesWhatToPoll()) << ::testing::PrintToString(args);
  }
}

TEST(CliOptions, HelpNamesEveryOptionAndExitStatus) {
  const std::string help = HelpText();
  const std::span<const CliOption> table = CliOptionTable();
  for (const char* option :
       {"--settings", "--no-settings", "--port", "--device", "--list-ports", "--net", "--z", "--r",
        "--type", "--once", "--period", "--count", "--log", "--no-log", "--quiet", "--format",
        "--explain", "--help", "--version"}) {
    EXPECT_TRUE(std::any_of(table.begin(), table.end(),
                            [&](const CliOption& row) { return row.strName == option; }))
        << option << " is not in the table";
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  for (const char* field : {"time", "elapsed_ms", "result", "value", "number", "request", "reply"})
    EXPECT_NE(help.find(field), std::string::npos) << field;
  for (const char* status : {"  0  ", "  1  ", "  2  ", "  3  ", "  4  ", "  5  ", "  6  "})
    EXPECT_NE(help.find(status), std::string::npos) << status;
}

namespace {

// Whether `text` from `pos` on holds the lines of `description`: the first after two blanks or
// more, each further one on the next line after blanks.
bool DescribedAt(const std::string& text, size_t pos, std::string_view description) {
  size_t at = pos;
  bool first = true;
  for (size_t start = 0;;) {
    const size_t end = description.find('\n', start);
    const std::string_view line = description.substr(start, end - start);
    const size_t blanks = at;
    while (at < text.size() && text[at] == ' ') ++at;
    if (first && at - blanks < 2) return false;
    if (text.compare(at, line.size(), line) != 0) return false;
    at += line.size();
    if (at >= text.size() || text[at] != '\n') return false;
    ++at;
    if (end == std::string_view::npos) return true;
    start = end + 1;
    first = false;
  }
}

}  // namespace

// --help is written from the table: each row is listed at the start of a line with its value's
// name (or each of its values), then its whole description; or it shares the line of the row
// before it.
TEST(CliOptions, HelpListsEveryRowOfTheTable) {
  const std::string help = HelpText();
  const std::span<const CliOption> table = CliOptionTable();
  for (size_t i = 0; i < table.size(); ++i) {
    const CliOption& option = table[i];
    const std::string name(option.strName);
    SCOPED_TRACE(name);
    std::vector<std::pair<std::string, std::string_view>> entries;  // names, description
    if (!option.choices.empty()) {
      for (const CliChoice& c : option.choices) {
        entries.emplace_back(name + " " + std::string(c.strValue), c.strHelp);
      }
    } else if (!option.bWithPrevious) {
      std::string names = name;
      if (option.strArgument != nullptr) names += " " + std::string(option.strArgument);
      for (size_t j = i + 1; j < table.size() && table[j].bWithPrevious; ++j) {
        names += ", " + std::string(table[j].strName);
      }
      entries.emplace_back(names, option.strHelp);
    } else {
      ASSERT_GT(i, 0u) << "described on the line before, but it is the first";
      EXPECT_NE(help.find(", " + name + "  "), std::string::npos);
    }
    for (const auto& [names, description] : entries) {
      const size_t pos = help.find("\n  " + names + " ");
      ASSERT_NE(pos, std::string::npos) << names;
      EXPECT_TRUE(DescribedAt(help, pos + 3 + names.size(), description))
          << names << " is not followed by: " << description;
    }
  }
}

// The parser knows the options by the table: a flag refuses a value, an option with a value
// needs one, a short form is the option itself, and each listed value is taken.
TEST(CliOptions, TheParserTakesEachRowOfTheTable) {
  for (const CliOption& option : CliOptionTable()) {
    const std::string name(option.strName);
    SCOPED_TRACE(name);
    CliOptions o;
    std::string error;
    if (option.TakesValue()) {
      EXPECT_FALSE(ParseCliOptions({name}, o, error));
      EXPECT_EQ(error, "у " + name + " нет значения");
    } else {
      EXPECT_FALSE(ParseCliOptions({name + "=1"}, o, error));
      EXPECT_EQ(error, name + " не принимает значения");
      ASSERT_TRUE(ParseCliOptions({name}, o, error)) << error;
      if (!option.strShortName.empty()) {
        CliOptions s;
        ASSERT_TRUE(ParseCliOptions({std::string(option.strShortName)}, s, error)) << error;
        EXPECT_EQ(Describe(s), Describe(o));
      }
    }
    // Each listed value gives a parse of its own, the same with '=' and apart.
    std::vector<std::string> parsed;
    for (const CliChoice& c : option.choices) {
      const std::string value(c.strValue);
      CliOptions joined;
      ASSERT_TRUE(ParseCliOptions({name, value}, o, error)) << value << ": " << error;
      ASSERT_TRUE(ParseCliOptions({name + "=" + value}, joined, error)) << value << ": " << error;
      EXPECT_EQ(Describe(joined), Describe(o));
      EXPECT_EQ(std::count(parsed.begin(), parsed.end(), Describe(o)), 0) << value;
      parsed.push_back(Describe(o));
    }
    if (!option.choices.empty()) {
      EXPECT_FALSE(ParseCliOptions({name, "none-of-them"}, o, error));
      for (const CliChoice& c : option.choices) {
        EXPECT_NE(error.find(std::string(c.strValue)), std::string::npos) << error;
      }
    }
  }
}

// The usage lines are written from the table too, in lines of at most 80 columns.
TEST(CliOptions, UsageListsTheRowsOfTheTable) {
  const std::string usage = UsageSummary();
  // Where `before` and the option's name stand in the usage, followed by its value or the end
  // of its brackets.
  auto listed = [&](const std::string& before, std::string_view name) {
    for (size_t pos = usage.find(before + std::string(name)); pos != std::string::npos;
         pos = usage.find(before + std::string(name), pos + 1)) {
      const size_t after = pos + before.size() + name.size();
      if (after < usage.size() && std::string_view(" ]\n").find(usage[after]) != std::string::npos)
        return true;
    }
    return false;
  };
  for (const CliOption& option : CliOptionTable()) {
    SCOPED_TRACE(std::string(option.strName));
    switch (option.usage) {
      case USAGE_HIDDEN:
        EXPECT_FALSE(listed("[", option.strName) || listed("| ", option.strName));
        break;
      case USAGE_OPTIONAL:
        EXPECT_TRUE(listed("[", option.strName));
        break;
      case USAGE_OR_PREVIOUS:
        EXPECT_TRUE(listed(" | ", option.strName));
        break;
      case USAGE_OWN_LINE:
        EXPECT_TRUE(listed("\n       parampoll-cli ", option.strName));
        break;
      case USAGE_IN_OWN_LINE:
        EXPECT_TRUE(listed("[", option.strName));
        EXPECT_FALSE(listed("| ", option.strName));
        break;
    }
    if (!option.choices.empty()) {
      std::string values;
      for (const CliChoice& c : option.choices) {
        if (!values.empty()) values += "|";
        values += c.strValue;
      }
      EXPECT_NE(usage.find(std::string(option.strName) + " " + values), std::string::npos) << usage;
    }
  }
  for (size_t start = 0, end; start < usage.size(); start = end + 1) {
    end = usage.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "the usage ends its last line";
    const std::string line = usage.substr(start, end - start);
    const auto columns =
        std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; });
    EXPECT_LE(columns, 80) << line;
  }
}

// --scan with its port and range: the range defaults to every network number; one number or
// A-B; the format and the device go with it.
TEST(CliOptions, ParsesScanCommandLines) {
  struct Case {
    Args args;
    int first, last;
  };
  const Case cases[] = {
      {{"--scan", "--port", "2"}, 0, 255},
      {{"--scan", "--device", "/dev/ttyUSB0", "--nets", "5"}, 5, 5},
      {{"--nets=3-40", "--port", "1", "--scan", "--format", "jsonl"}, 3, 40},
      {{"--scan", "--port", "1", "--nets", "0-255"}, 0, 255},
      {{"--scan", "--port", "1", "--nets", "7-7"}, 7, 7},
  };
  for (const Case& c : cases) {
    CliOptions o;
    std::string error;
    ASSERT_TRUE(ParseCliOptions(c.args, o, error)) << ::testing::PrintToString(c.args) << error;
    EXPECT_TRUE(o.bScan);
    EXPECT_EQ(o.nScanFirst, c.first) << ::testing::PrintToString(c.args);
    EXPECT_EQ(o.nScanLast, c.last) << ::testing::PrintToString(c.args);
  }
}
