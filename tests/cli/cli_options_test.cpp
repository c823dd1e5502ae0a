// The headless poller's command line: options good and bad, and the run they make together
// with the settings file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "cli_help.h"
#include "cli_options.h"
#include "data_types.h"
#include "poll_plan.h"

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

namespace {

// Each option as a command line gives it: with a value it takes, and with what it cannot be
// taken without (its broker, the key of a certificate, the --plan of --log-dir).
const std::map<std::string, Args, std::less<>> kGiven = {
    {"--settings", {"--settings", "s.cfg"}},
    {"--no-settings", {"--no-settings"}},
    {"--port", {"--port", "2"}},
    {"--device", {"--device", "/dev/ttyUSB0"}},
    {"--plan", {"--plan", "p.toml"}},
    {"--list-ports", {"--list-ports"}},
    {"--net", {"--net", "5"}},
    {"--z", {"--z", "1f"}},
    {"--r", {"--r", "0"}},
    {"--type", {"--type", "kdfp"}},
    {"--once", {"--once"}},
    {"--period", {"--period", "100"}},
    {"--count", {"--count", "3"}},
    {"--log", {"--log"}},
    {"--no-log", {"--no-log"}},
    {"--log-dir", {"--log-dir", "logs", "--plan", "p.toml"}},
    {"--quiet", {"--quiet"}},
    {"--format", {"--format", "csv"}},
    {"--metrics", {"--metrics", "127.0.0.1:9101"}},
    {"--mqtt", {"--mqtt", "mqtts://broker"}},
    {"--mqtt-topic", {"--mqtt-topic", "site/{point}", "--mqtt", "mqtts://broker"}},
    {"--mqtt-retain", {"--mqtt-retain"}},
    {"--mqtt-client-id", {"--mqtt-client-id", "c1", "--mqtt", "mqtts://broker"}},
    {"--mqtt-credentials", {"--mqtt-credentials", "cred", "--mqtt", "mqtts://broker"}},
    {"--mqtt-ca", {"--mqtt-ca", "ca.pem", "--mqtt", "mqtts://broker"}},
    {"--mqtt-cert", {"--mqtt-cert", "c.pem", "--mqtt-key", "k.pem", "--mqtt", "mqtts://broker"}},
    {"--mqtt-key", {"--mqtt-key", "k.pem", "--mqtt-cert", "c.pem", "--mqtt", "mqtts://broker"}},
    {"--spool-dir", {"--spool-dir", "spool", "--mqtt", "mqtts://broker"}},
    {"--spool-max-mb", {"--spool-max-mb", "16", "--mqtt", "mqtts://broker"}},
    {"--explain", {"--explain"}},
    {"--scan", {"--scan"}},
    {"--nets", {"--nets", "1-9", "--scan"}},
    {"--help", {"--help"}},
    {"--version", {"--version"}},
};

const CliOption* Row(std::string_view name) {
  for (const CliOption& row : CliOptionTable()) {
    if (row.strName == name) return &row;
  }
  return nullptr;
}

}  // namespace

// A plan's Z and R written as a string are read by the rule of --z and --r: the same texts
// taken, as the same bytes, the same refused.
TEST(CliOptions, APlansHexZAndRFollowTheCommandLinesRule) {
  const std::string texts[] = {"0",   "9",    "00",    "1f",   "1F", "0x1F", "0X1f", "ff", "FF",
                               "0ff", "00FF", "10",    "100",  "",   "0x",   "x1",   "1G", "-1",
                               " 1",  "1 ",   "0x100", "0xx1", "+1", "1e1",  "ж"};
  for (const std::string& text : texts) {
    SCOPED_TRACE("«" + text + "»");
    for (const std::string key : {"z", "r"}) {
      CliOptions o;
      std::string error;
      const bool by_option = ParseCliOptions({"--" + key, text}, o, error);
      PollPlan plan;
      std::vector<std::string> faults;
      const std::string quoted = "\"" + text + "\"";
      const bool by_plan = ParsePlanText(
          "[[line]]\nport = 1\n[[line.point]]\nname = \"p\"\nnet = 1\nz = " +
              (key == "z" ? quoted : "1") + "\nr = " + (key == "r" ? quoted : "1") + "\n",
          "plan.toml", plan, faults);
      EXPECT_EQ(by_plan, by_option) << key << ": " << error << ::testing::PrintToString(faults);
      if (!by_plan || !by_option) continue;
      const PlanPoint& point = plan.lines.at(0).points.at(0);
      EXPECT_EQ(key == "z" ? point.nZ : point.nR, key == "z" ? *o.nZ : *o.nR);
    }
  }
}

// --no-log goes with --plan and says no log; --log says a log.
TEST(CliOptions, APlanTakesLogAndNoLog) {
  const std::pair<Args, std::optional<bool>> cases[] = {
      {{"--plan", "p.toml"}, std::nullopt},
      {{"--plan", "p.toml", "--log"}, true},
      {{"--plan", "p.toml", "--no-log"}, false},
      {{"--no-log", "--plan", "p.toml", "--count", "1"}, false},
  };
  for (const auto& [args, log] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    CliOptions o;
    std::string error;
    ASSERT_TRUE(ParseCliOptions(args, o, error)) << error;
    EXPECT_EQ(o.bLog, log);
  }
  CliOptions o;
  std::string error;
  EXPECT_FALSE(ParseCliOptions({"--plan", "p.toml", "--no-log", "--log"}, o, error));
  EXPECT_EQ(error, "--log и --no-log вместе");
}

// Each run takes the options that have a part in it and refuses the others, each refusal
// naming the option that asks for the run: a plan names what to poll and how often itself, a
// scan makes no poll, and --list-ports lists the devices whatever else is given.
TEST(CliOptions, EachRunTakesItsOwnOptions) {
  const std::string plan_why = ": план сам называет, что и как опрашивать";
  struct Run {
    Args args;
    std::string asker;                         // the option asking for the run; empty: none
    std::set<std::string> refused;             // refused as "ASKER и OPTION вместе"
    std::map<std::string, std::string> other;  // refused otherwise: the option, the whole reason
  };
  const Run runs[] = {
      {{}, "", {}, {}},
      {{"--plan", "p.toml"},
       "--plan",
       {"--settings", "--port", "--device", "--list-ports", "--net", "--z", "--r", "--type",
        "--once", "--period", "--quiet", "--scan"},
       {{"--nets", "--plan и --scan вместе" + plan_why}}},
      {{"--scan"},
       "--scan",
       {"--settings", "--no-settings", "--list-ports", "--net", "--z", "--r", "--type", "--once",
        "--period", "--count", "--log", "--no-log", "--quiet", "--metrics", "--mqtt", "--explain"},
       {{"--plan", "--plan и --scan вместе" + plan_why},
        {"--log-dir", "--plan и --scan вместе" + plan_why},
        {"--mqtt-topic", "--scan и --mqtt вместе"},
        {"--mqtt-client-id", "--scan и --mqtt вместе"},
        {"--mqtt-credentials", "--scan и --mqtt вместе"},
        {"--mqtt-ca", "--scan и --mqtt вместе"},
        {"--mqtt-cert", "--scan и --mqtt вместе"},
        {"--mqtt-key", "--scan и --mqtt вместе"},
        {"--spool-dir", "--scan и --mqtt вместе"},
        {"--spool-max-mb", "--scan и --mqtt вместе"}}},
      {{"--list-ports"},
       "--list-ports",
       {},
       {{"--plan", "--plan и --list-ports вместе" + plan_why},
        {"--log-dir", "--plan и --list-ports вместе" + plan_why},
        {"--scan", "--scan и --list-ports вместе"},
        {"--nets", "--scan и --list-ports вместе"}}},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(::testing::PrintToString(run.args));
    for (const std::string& name : run.refused) EXPECT_NE(Row(name), nullptr) << name;
    for (const auto& [name, reason] : run.other) EXPECT_NE(Row(name), nullptr) << name;
    for (const CliOption& row : CliOptionTable()) {
      const std::string name(row.strName);
      const auto given = kGiven.find(name);
      ASSERT_NE(given, kGiven.end()) << name << " has no command line in this test";
      Args args = run.args;
      args.insert(args.end(), given->second.begin(), given->second.end());
      std::string expected;
      if (run.refused.contains(name)) expected = run.asker + " и " + name + " вместе";
      if (run.asker == "--plan" && !expected.empty()) expected += plan_why;
      if (const auto it = run.other.find(name); it != run.other.end()) expected = it->second;
      CliOptions o;
      std::string error;
      const bool taken = ParseCliOptions(args, o, error);
      EXPECT_EQ(taken, expected.empty()) << ::testing::PrintToString(args) << " gave: " << error;
      EXPECT_EQ(error, expected) << ::testing::PrintToString(args);
    }
  }
}

// The options of a pair or a group the table rules out, each refusal in its own words: the
// options it excludes, the option it needs (before the run it is given in), the broker's TLS
// files; of several refusals the first option in the order of --help is named.
TEST(CliOptions, RefusesOptionsThatDoNotGoTogether) {
  struct Case {
    Args args;
    const char* reason;  // the whole message; nullptr: taken
  };
  const Case cases[] = {
      // Excluded, named in the table's order whatever the command line's.
      {{"--no-log", "--log"}, "--log и --no-log вместе"},
      {{"--no-settings", "--settings", "a"}, "--settings и --no-settings вместе"},
      {{"--quiet", "--log", "--once"}, "--once и --quiet вместе"},
      {{"--count", "2", "--period", "5", "--once"}, "--once и --period вместе"},
      // Needed: each of the broker's options alone, --mqtt-retain alone is taken.
      {{"--mqtt-topic", "t/{point}"}, "--mqtt-topic только вместе с --mqtt"},
      {{"--mqtt-client-id", "c"}, "--mqtt-client-id только вместе с --mqtt"},
      {{"--mqtt-credentials", "f"}, "--mqtt-credentials только вместе с --mqtt"},
      {{"--mqtt-ca", "f"}, "--mqtt-ca только вместе с --mqtt"},
      {{"--mqtt-cert", "f", "--mqtt-key", "k"}, "--mqtt-cert только вместе с --mqtt"},
      {{"--mqtt-key", "k"}, "--mqtt-key только вместе с --mqtt"},
      {{"--spool-dir", "s"}, "--spool-dir только вместе с --mqtt"},
      {{"--spool-max-mb", "1"}, "--spool-max-mb только вместе с --mqtt"},
      {{"--mqtt-retain"}, nullptr},
      {{"--scan", "--mqtt-retain", "--port", "1"}, nullptr},
      {{"--nets", "3"}, "--nets только вместе с --scan"},
      {{"--log-dir", "d"},
       "--log-dir только с --plan (журнал одной точки пишется в рабочем каталоге)"},
      // What an option needs is told before the run it is given in.
      {{"--scan", "--port", "1", "--log-dir", "d"},
       "--log-dir только с --plan (журнал одной точки пишется в рабочем каталоге)"},
      {{"--plan", "p.toml", "--nets", "1-2"}, "--nets только вместе с --scan"},
      {{"--scan", "--port", "1", "--spool-dir", "s"}, "--spool-dir только вместе с --mqtt"},
      {{"--list-ports", "--mqtt-topic", "t"}, "--mqtt-topic только вместе с --mqtt"},
      // Of the runs asked for, --plan before --scan before --list-ports.
      {{"--list-ports", "--scan", "--plan", "p.toml"},
       "--plan и --list-ports вместе: план сам называет, что и как опрашивать"},
      {{"--list-ports", "--scan"}, "--scan и --list-ports вместе"},
      // Several refusals: the first option of --help's order.
      {{"--scan", "--explain", "--count", "2", "--net", "1"}, "--scan и --net вместе"},
      {{"--plan", "p.toml", "--quiet", "--z", "1", "--settings", "a"},
       "--plan и --settings вместе: план сам называет, что и как опрашивать"},
      // The TLS files with mqtts:// only; a certificate with its key.
      {{"--mqtt", "mqtt://h", "--mqtt-cert", "c", "--mqtt-key", "k"},
       "--mqtt-cert только для mqtts:// (TLS)"},
      {{"--mqtt", "mqtt://h", "--mqtt-key", "k"}, "--mqtt-key только для mqtts:// (TLS)"},
      {{"--mqtt", "mqtts://h", "--mqtt-ca", "ca", "--mqtt-cert", "c", "--mqtt-key", "k"}, nullptr},
      {{"--mqtt", "mqtts://h", "--mqtt-key", "k"}, "--mqtt-cert и --mqtt-key даются вместе"},
  };
  for (const Case& c : cases) {
    CliOptions o;
    std::string error;
    const bool taken = ParseCliOptions(c.args, o, error);
    EXPECT_EQ(taken, c.reason == nullptr) << ::testing::PrintToString(c.args) << error;
    EXPECT_EQ(error, c.reason != nullptr ? c.reason : "") << ::testing::PrintToString(c.args);
  }
}

// What the table says of options together names options of the table, and the lines of --help
// and of the usage that list the options of a run list only options that run takes.
TEST(CliOptions, TheTableOfWhatGoesTogetherHoldsTogether) {
  // The options named in a text: "--" and the letters, digits and '-' after it.
  auto named = [](std::string_view text) {
    std::vector<std::string> names;
    for (size_t at = text.find("--"); at != std::string_view::npos; at = text.find("--", at)) {
      size_t end = at + 2;
      while (end < text.size() &&
             (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-'))
        ++end;
      names.emplace_back(text.substr(at, end - at));
      at = end;
    }
    return names;
  };
  for (const CliOption& row : CliOptionTable()) {
    SCOPED_TRACE(std::string(row.strName));
    const CliOption* needed = row.strNeeds.empty() ? nullptr : Row(row.strNeeds);
    EXPECT_EQ(needed == nullptr, row.strNeeds.empty()) << row.strNeeds;
    for (std::string_view other : row.excludes) EXPECT_NE(Row(other), nullptr) << other;
    // A single point's poll has no option that asks for it, so one that has no part in it
    // needs the option asking for its run.
    if ((row.nRuns & RUN_POLL) == 0 && row.nAsksRun == 0) {
      ASSERT_NE(needed, nullptr);
      EXPECT_NE(needed->nAsksRun & row.nRuns, 0u);
    }
    if (row.nAsksRun == 0) continue;
    EXPECT_NE(row.nRuns & row.nAsksRun, 0u);
    // Its usage line and, for --plan, its description list what its run takes.
    std::vector<std::string> listed = named(row.strUsageTail);
    if (row.strName == "--plan") {
      const std::string_view help = row.strHelp;
      const std::vector<std::string> with = named(help.substr(help.find("Сочетается с")));
      listed.insert(listed.end(), with.begin(), with.end());
      EXPECT_EQ(with.size(), 6u) << help;
    }
    for (const std::string& name : listed) {
      const CliOption* option = Row(name);
      ASSERT_NE(option, nullptr) << name;
      EXPECT_NE(option->nRuns & row.nAsksRun, 0u) << name;
    }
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
  EXPECT_EQ(run.format, FORMAT_CSV);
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
