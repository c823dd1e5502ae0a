// The plan file: a whole plan read into lines and points, and each fault told with its line
// and the value at fault.
#include "poll_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cp1251.h"
#include "net_device.h"
#include "temp_dir.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// Hex literals, defaults from the line, both ways of naming a line, a unit with letters
// Windows-1251 lacks.
const char kGoodPlan[] = R"(# the boiler house
[[line]]
device = "/dev/ttyUSB0"
net = 5
period_ms = 500

  [[line.point]]
  name = "flow"
  z = 0x1f
  r = 0x00
  unit = "м³/ч"

  [[line.point]]
  name = "version of the meter"
  net = 0x0A
  z = 1
  r = 2
  type = "ascii"
  period_ms = 86400000

[[line]]
port = 3
name = "котельная 2"

  [[line.point]]
  name = "t_out"
  net = 255
  z = 0
  r = 0xFF
  type = "kdfp"
  unit = "°C"
)";

TEST(PollPlan, ReadsAGoodPlanWhole) {
  PollPlan plan;
  std::vector<std::string> faults;
  // On failure the faults are printed, so a broken plan shows every message rather than a bare
  // false.
  ASSERT_TRUE(ParsePlanText(kGoodPlan, "plan.toml", plan, faults))
      << ::testing::PrintToString(faults);
  EXPECT_TRUE(faults.empty());
  ASSERT_EQ(plan.lines.size(), 2u);
  // PointCount sums the points of all lines: two under the device line plus one under port 3 gives
  // 3.
  EXPECT_EQ(plan.PointCount(), 3u);

  const PlanLine& usb = plan.lines[0];
  EXPECT_EQ(usb.strDevice, "/dev/ttyUSB0");
  // A line named by device has port 0, and with no name key of its own it takes the device string
  // as its name.
  EXPECT_EQ(usb.nPort, 0);
  EXPECT_EQ(usb.strName, "/dev/ttyUSB0");
  EXPECT_EQ(usb.nSourceLine, 2);
  ASSERT_EQ(usb.points.size(), 2u);
  const PlanPoint& flow = usb.points[0];
  EXPECT_EQ(flow.strName, "flow");
  // The flow point sets no net, period_ms or type, so it takes net 5 and period 500 from its line
  // and gets DATA_FLOAT when no type is given.
  EXPECT_EQ(flow.nNetNumber, 5);
  EXPECT_EQ(flow.nZ, 0x1f);
  EXPECT_EQ(flow.nR, 0);
  EXPECT_EQ(flow.nDataType, DATA_FLOAT);
  EXPECT_EQ(flow.nPeriod, 500);
  EXPECT_EQ(flow.strUnit, "м³/ч");
  // A point's source line is its [[line.point]] header, not its name or any key inside it.
  EXPECT_EQ(flow.nSourceLine, 7);
  const PlanPoint& version = usb.points[1];
  EXPECT_EQ(version.strName, "version of the meter");
  // The point's own net = 0x0A, a TOML hex integer, overrides the line's 5 and reads as 10.
  EXPECT_EQ(version.nNetNumber, 10);
  EXPECT_EQ(version.nZ, 1);
  EXPECT_EQ(version.nR, 2);
  EXPECT_EQ(version.nDataType, DATA_ASCII);
  // 86400000 is the largest period accepted; the fault cases below refuse 86400001.
  EXPECT_EQ(version.nPeriod, MAX_PLAN_PERIOD_MS);
  // With no unit key the unit is empty.
  EXPECT_EQ(version.strUnit, "");
  EXPECT_EQ(version.nSourceLine, 13);

  const PlanLine& com3 = plan.lines[1];
  EXPECT_EQ(com3.nPort, 3);
  // A line named by port has an empty device, and its name key is kept as written.
  EXPECT_EQ(com3.strDevice, "");
  EXPECT_EQ(com3.strName, "котельная 2");
  EXPECT_EQ(com3.nSourceLine, 21);
  ASSERT_EQ(com3.points.size(), 1u);
  const PlanPoint& t_out = com3.points[0];
  EXPECT_EQ(t_out.strName, "t_out");
  EXPECT_EQ(t_out.nNetNumber, 255);
  EXPECT_EQ(t_out.nZ, 0);
  EXPECT_EQ(t_out.nR, 255);
  EXPECT_EQ(t_out.nDataType, DATA_KDFP);
  // Neither this point nor its line sets period_ms, so it gets 1000.
  EXPECT_EQ(t_out.nPeriod, 1000);
  // Units are kept as the UTF-8 text in the plan, including characters Windows-1251 cannot hold,
  // such as the superscript in the flow unit.
  EXPECT_EQ(t_out.strUnit, "°C");
}

// Without a name key a port line is named "COM" plus its number, and period_ms = 1 is the smallest
// period accepted.
TEST(PollPlan, NamesALineByItsPortWhenThePlanDoesNot) {
  PollPlan plan;
  std::vector<std::string> faults;
  ASSERT_TRUE(
      ParsePlanText("[[line]]\nport = 12\n[[line.point]]\nname = \"a\"\nnet = 1\n"
                    "z = 2\nr = 3\nperiod_ms = 1\n",
                    "plan.toml", plan, faults));
  ASSERT_EQ(plan.lines.size(), 1u);
  EXPECT_EQ(plan.lines[0].strName, "COM12");
  EXPECT_EQ(plan.lines[0].points[0].nPeriod, 1);
}

// Each plan has one fault: the message is "plan.toml:<line>: ..." ("plan.toml: ..." for line
// 0, the file as a whole) and holds every piece.
TEST(PollPlan, TellsEachFaultWithItsLineAndValue) {
  // Each case holds a plan, the line its one fault must name (0 for none), and pieces that must
  // all appear in the message.
  struct Case {
    const char* text;
    int line;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"[[line]]\nport = 1\n[[line.point]\nname = \"p\"\n", 3, {"ошибка синтаксиса TOML (столбец"}},
      {"speed = 9600\n[[line]]\nport = 1\n[[line.point]]\nname = \"p\"\nnet = 1\nz = 1\nr = 1\n",
       1,
       {"speed = 9600: неизвестный ключ", "верхнем уровне"}},
      {"[[line]]\nport = 1\nbaud = \"9600\"\n[[line.point]]\nname = \"p\"\nnet = 1\nz = 1\nr = 1\n",
       3,
       {"baud = \"9600\": неизвестный ключ (в [[line]]"}},
      {"[[line]]\nport = 1\n[[line.point]]\nname = \"p\"\nnet = 1\nz = 1\nr = 1\nscale = 1.5\n",
       8,
       {"scale = 1.5: неизвестный ключ (в [[line.point]]"}},
      {"[[line]]\nport = 1\n[[line.point]]\nname = \"p\"\nnet = 1\nz = 1\nr = 1\n"
       "[line.point.extra]\nq = 1\n",
       8,
       {"[line.point.extra]: неизвестный ключ"}},
      {"[line]\nport = 1\n", 1, {"[line]: не массив таблиц", "[[line]]"}},
      {"[[line]]\nport = 1\npoint = 5\n", 3, {"point = 5: не массив таблиц", "[[line.point]]"}},
      {"[[line]]\nport = 1\n[[line.point]]\nname = \"p\"\nnet = \"1f\"\nz = 1\nr = 1\n",
       5,
       {"net = \"1f\": не целое число (нужно целое от 0 до 255)"}},
      {"[[line]]\nport = 1\n[[line.point]]\nname = \"p\"\nnet = 1\nz = 1\nr = 1.0\n",
       7,
       {"r = 1.0: не целое число"}},
      {"[[line]]\nport = 1\n[[line.point]]\nname = \"p\"\nnet = 1\nz = 1\nr = 1\ntype = 3\n",
       8,
       {"type = 3: не строка"}},
      {"[[line]]\nport = 1\n[[line.point]]\nname = \"p\"\nnet = 1\nz = 1\nr = 1\n"
       "type = \"double\"\n",
       8,
       {"type = \"double\": неизвестный тип значения (допустимы float, kdfp, ascii)"}},
      {"[[line]]\nport = 1\n[[line.point]]\nname = 7\nnet = 1\nz = 1\nr = 1\n",
       4,
       {"name = 7: не строка"}},
      {"[[line]]\nport = 1\n[[line.point]]\nname = \"p\"\nnet = 1\nz = 1\nr = 1\nunit = 3\n",
       8,
       {"unit = 3: не строка"}},
      {"[[line]]\ndevice = 3\n[[line.point]]\nname = \"p\"\nnet = 1\nz = 1\nr = 1\n",
       2,
       {"device = 3: не строка"}},
      {"[[line]]\nport = 1\n[[line.point]]\nname = \"p\"\nnet = 256\nz = 1\nr = 1\n",
       5,
       {"net = 256: число вне пределов от 0 до 255"}},
      {"[[line]]\nport = 1\n[[line.point]]\nname = \"p\"\nnet = 1\nz = 0x1FF\nr = 1\n",
       6,
       {"z = 0x1FF: число 511 вне пределов от 0 до 255"}},
      {"[[line]]\nport = 1\n[[line.point]]\nname = \"p\"\nnet = 1\nz = 1\nr = -1\n",
       7,
       {"r = -1: число вне пределов от 0 до 255"}},
      {"[[line]]\nport = 1\n[[line.point]]\nname = \"p\"\nnet = 1\nz = 1\nr = 1\nperiod_ms = 0\n",
       8,
       {"period_ms = 0: число вне пределов от 1 до 86400000"}},
      {"[[line]]\nport = 1\nperiod_ms = 86400001\n[[line.point]]\nname = \"p\"\nnet = 1\nz = 1\n"
       "r = 1\n",
       3,
       {"period_ms = 86400001: число вне пределов от 1 до 86400000"}},
      {"[[line]]\nport = 256\n[[line.point]]\nname = \"p\"\nnet = 1\nz = 1\nr = 1\n",
       2,
       {"port = 256: число вне пределов от 1 до 255"}},
      {"[[line]]\nport = 0\n[[line.point]]\nname = \"p\"\nnet = 1\nz = 1\nr = 1\n",
       2,
       {"port = 0: число вне пределов от 1 до 255"}},
      {"[[line]]\nname = \"boiler\"\n[[line.point]]\nname = \"p\"\nnet = 1\nz = 1\nr = 1\n",
       1,
       {"[[line]]: нет ни port, ни device"}},
      {"[[line]]\nport = 1\ndevice = \"/dev/ttyS0\"\n[[line.point]]\nname = \"p\"\nnet = 1\nz = 1\n"
       "r = 1\n",
       3,
       {"и port = 1, и device = \"/dev/ttyS0\" (нужен один из них)"}},
      {"[[line]]\ndevice = \"\"\n[[line.point]]\nname = \"p\"\nnet = 1\nz = 1\nr = 1\n",
       2,
       {"device = \"\": пустое имя устройства"}},
      {"[[line]]\nport = 1\n[[line.point]]\nname = \"flow\"\nnet = 1\nz = 1\nr = 1\n"
       "[[line]]\nport = 2\n[[line.point]]\nname = \"flow\"\nnet = 1\nz = 1\nr = 2\n",
       11,
       {"name = \"flow\": имя уже занято точкой в строке 4"}},
      {"[[line]]\nport = 1\n[[line.point]]\nname = \"a\"\nnet = 1\nz = 1\nr = 1\n"
       "[[line]]\nport = 1\n[[line.point]]\nname = \"b\"\nnet = 1\nz = 1\nr = 2\n",
       9,
       {"port = 1: порт уже занят линией в строке 2"}},
      {"[[line]]\nport = 1\n[[line.point]]\nname = \"\"\nnet = 1\nz = 1\nr = 1\n",
       4,
       {"name = \"\": пустое имя"}},
      {"[[line]]\nport = 1\n[[line.point]]\nname = \"flow/in\"\nnet = 1\nz = 1\nr = 1\n",
       4,
       {"name = \"flow/in\": в имени символ '/'", "MQTT"}},
      {"[[line]]\nport = 1\n[[line.point]]\nname = \"flow #2\"\nnet = 1\nz = 1\nr = 1\n",
       4,
       {"name = \"flow #2\": в имени символ '#'"}},
      {"[[line]]\nport = 1\n[[line.point]]\nname = \"a+b\"\nnet = 1\nz = 1\nr = 1\n",
       4,
       {"name = \"a+b\": в имени символ '+'"}},
      {"[[line]]\nport = 1\n[[line.point]]\nname = \"a\\tb\"\nnet = 1\nz = 1\nr = 1\n",
       4,
       {"name = \"a\\tb\": в имени управляющий символ"}},
      {"[[line]]\nport = 1\n[[line.point]]\nname = \"a\\u0085b\"\nnet = 1\nz = 1\nr = 1\n",
       4,
       {"name = \"a\\u0085b\": в имени управляющий символ"}},
      {"[[line]]\nport = 1\n\n[[line.point]]\nname = \"flow\"\nz = 1\nr = 1\n",
       4,
       {"[[line.point]] \"flow\": нет ключа net ни в точке, ни в её линии"}},
      {"[[line]]\nport = 1\n[[line.point]]\nname = \"flow\"\nnet = 1\nr = 1\n",
       3,
       {"[[line.point]] \"flow\": нет ключа z"}},
      {"[[line]]\nport = 1\n[[line.point]]\nname = \"flow\"\nnet = 1\nz = 1\n",
       3,
       {"[[line.point]] \"flow\": нет ключа r"}},
      {"[[line]]\nport = 1\n[[line.point]]\nnet = 1\nz = 1\nr = 1\n",
       3,
       {"[[line.point]]: нет ключа name"}},
      {"[[line]]\nport = 1\nname = \"boiler\"\n", 1, {"[[line]]: нет ни одной точки"}},
      {"# nothing yet\n", 0, {"в плане нет ни одной точки"}},
      {"", 0, {"в плане нет ни одной точки"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PollPlan plan;
    std::vector<std::string> faults;
    // A failed parse returns false and must still report exactly one fault here, checked below.
    EXPECT_FALSE(ParsePlanText(c.text, "plan.toml", plan, faults));
    // A failed parse leaves the plan with no lines, so a caller never gets part of a plan.
    EXPECT_EQ(plan.lines.size(), 0u);
    ASSERT_EQ(faults.size(), 1u) << ::testing::PrintToString(faults);
    EXPECT_THAT(faults[0], StartsWith(c.line > 0 ? "plan.toml:" + std::to_string(c.line) + ": "
                                                 : std::string("plan.toml: ")));
    for (const std::string& piece : c.pieces) EXPECT_THAT(faults[0], HasSubstr(piece));
  }
}

// A plan with one point whose Z or R is `written`, on line 6 of the file.
std::string PlanWithAddressByte(const std::string& key, const std::string& written) {
  // The key not under test is written as 1, so the test can also check that it stays 1 whatever
  // the other key holds.
  const std::string z = key == "z" ? written : "1";
  const std::string r = key == "r" ? written : "1";
  return "[[line]]\nport = 1\n[[line.point]]\nname = \"p\"\nnet = 1\n" + std::string("z = ") + z +
         "\nr = " + r + "\n";
}

// Z and R are hex, as --z, --r and the window take them: a string of hex digits or a TOML hex
// integer. A decimal integer 0..9 is the same number either way; above 9 it is refused with
// the hex forms of both readings, octal and binary ones with their hex form.
TEST(PollPlan, ReadsZAndRInHexOnly) {
  // A value of -1 marks a refusal; then the pieces must appear in the single fault.
  struct Case {
    std::string written;
    int value;                        // -1: refused
    std::vector<std::string> pieces;  // of the refusal, "K" standing for the key
  };
  // Decimal 10 could mean 10 (0x0A) or 0x10, so both forms are suggested; 99 gives 0x63 and 0x99;
  // 0o17 is 15, shown as 0x0F; 0b1010 is 10, shown as 0x0A; "00ff" shows that leading zeros in a
  // string are accepted, while "100" has three digits and exceeds FF.
  const Case cases[] = {
      {"\"1F\"", 0x1F, {}},
      {"\"1f\"", 0x1F, {}},
      {"\"0x1F\"", 0x1F, {}},
      {"\"0X0a\"", 0x0A, {}},
      {"\"10\"", 0x10, {}},
      {"\"FF\"", 0xFF, {}},
      {"\"0\"", 0, {}},
      {"\"00ff\"", 0xFF, {}},
      {"0x1F", 0x1F, {}},
      {"0xff", 0xFF, {}},
      {"0x0A", 0x0A, {}},
      {"0x00", 0, {}},
      {"0", 0, {}},
      {"7", 7, {}},
      {"9", 9, {}},
      {"10",
       -1,
       {"K = 10: десятичное число больше 9 неоднозначно", "прежде план читал его десятичным",
        "десятичное 10 пишется K = 0x0A или K = \"0A\"",
        "шестнадцатеричное 10 - K = 0x10 или K = \"10\""}},
      {"99", -1, {"K = 0x63 или K = \"63\"", "K = 0x99 или K = \"99\""}},
      {"200", -1, {"десятичное 200 пишется K = 0xC8 или K = \"C8\""}},
      {"255", -1, {"K = 0xFF или K = \"FF\""}},
      {"256", -1, {"K = 256: число вне пределов от 0 до 255"}},
      {"-1", -1, {"K = -1: число вне пределов от 0 до 255"}},
      {"0x100", -1, {"K = 0x100: число 256 вне пределов от 0 до 255"}},
      {"0o17", -1, {"K = 0o17: восьмеричное число", "K = 0x0F или K = \"0F\""}},
      {"0o7", -1, {"K = 0o7: восьмеричное число", "K = 0x07 или K = \"07\""}},
      {"0b1010", -1, {"K = 0b1010: двоичное число", "K = 0x0A или K = \"0A\""}},
      {"0o777", -1, {"восьмеричное число", "511 вне пределов"}},
      {"\"100\"", -1, {"K = \"100\": не шестнадцатеричный байт 00..FF"}},
      {"\"1G\"", -1, {"K = \"1G\": не шестнадцатеричный байт"}},
      {"\"\"", -1, {"K = \"\": не шестнадцатеричный байт"}},
      {"\"0x\"", -1, {"K = \"0x\": не шестнадцатеричный байт"}},
      {"\" 1F\"", -1, {"не шестнадцатеричный байт"}},
      {"\"-1\"", -1, {"не шестнадцатеричный байт"}},
      {"1.5", -1, {"K = 1.5: не целое число и не строка", "K = 0x1F или K = \"1F\""}},
  };
  // Each case runs for z and then for r, so both keys are held to the same rules.
  for (const std::string key : {"z", "r"}) {
    for (const Case& c : cases) {
      const std::string text = PlanWithAddressByte(key, c.written);
      SCOPED_TRACE(text);
      PollPlan plan;
      std::vector<std::string> faults;
      const bool read = ParsePlanText(text, "plan.toml", plan, faults);
      if (c.value >= 0) {
        ASSERT_TRUE(read) << ::testing::PrintToString(faults);
        const PlanPoint& point = plan.lines.at(0).points.at(0);
        // The accepted value lands in the key under test.
        EXPECT_EQ(key == "z" ? point.nZ : point.nR, c.value);
        // The other key keeps its written 1.
        EXPECT_EQ(key == "z" ? point.nR : point.nZ, 1);
        continue;
      }
      EXPECT_FALSE(read);
      ASSERT_EQ(faults.size(), 1u) << ::testing::PrintToString(faults);
      EXPECT_THAT(faults[0], StartsWith(key == "z" ? "plan.toml:6: " : "plan.toml:7: "));
      for (std::string piece : c.pieces) {
        // Every K in a piece becomes the key, so "K = 0x0A" checks "z = 0x0A" and then "r = 0x0A";
        // the loop ends because neither key is a capital K.
        for (size_t at; (at = piece.find('K')) != std::string::npos;) piece.replace(at, 1, key);
        EXPECT_THAT(faults[0], HasSubstr(piece));
      }
      // A number outside every reading suggests no form.
      if (c.written == "256" || c.written == "0o777") {
        EXPECT_THAT(faults[0], Not(HasSubstr(" = 0x")));
      }
    }
  }
}

// A network device is checked by its parser when the plan is read: what it refuses is refused
// with its reason, before any line opens.
TEST(PollPlan, RefusesANetworkDeviceItsParserRefuses) {
  const std::string accepted[] = {"/dev/ttyUSB0", "ttyS0", "tcp://gw:4001",
                                  "rfc2217://[::1]:2000?delay=5000", "tcp://127.0.0.1:4001?delay=0"};
  // Each of these is first shown to be refused by ParseNetDevice itself, so the list stays true to
  // the parser.
  const std::string refused[] = {"rfc2217://h?delay=20",   "tcp://gw:4001?delay=20000",
                                 "tcp://gw:4001?dealy=20", "tcp://:4001",
                                 "rfc2217://gw:0",         "tcp://gw:4001?delay=-1"};
  auto plan_of = [](const std::string& device) {
    return "[[line]]\n\ndevice = \"" + device +
           "\"\n[[line.point]]\nname = \"p\"\nnet = 1\nz = 1\nr = 1\n";
  };
  for (const std::string& device : accepted) {
    SCOPED_TRACE(device);
    PollPlan plan;
    std::vector<std::string> faults;
    ASSERT_TRUE(ParsePlanText(plan_of(device), "plan.toml", plan, faults))
        << ::testing::PrintToString(faults);
    EXPECT_EQ(plan.lines.at(0).strDevice, device);
  }
  for (const std::string& device : refused) {
    SCOPED_TRACE(device);
    NetDevice net;
    std::string reason;
    // The parser must give a non-empty reason, so the plan's fault cannot end in an empty cause.
    ASSERT_FALSE(ParseNetDevice(device, net, reason));
    ASSERT_FALSE(reason.empty());
    PollPlan plan;
    std::vector<std::string> faults;
    EXPECT_FALSE(ParsePlanText(plan_of(device), "plan.toml", plan, faults));
    EXPECT_THAT(faults,
                ElementsAre("plan.toml:3: device = \"" + device + "\": " + Utf8FromCp1251(reason)));
  }
}

// No fault is told at line 0: one with nothing in the file to point at names the file alone.
TEST(PollPlan, NeverTellsLineZero) {
  // These include an empty file, a file with only a comment, and faults inside inline arrays of
  // tables, which include missing keys, a line with no points, a repeated device and an ambiguous
  // z = 10.
  const char* const texts[] = {
      "",
      "# nothing\n",
      "line = [{port = 1, point = [{name = \"p\", z = 1}]}]\n",
      "line = [{port = 1}]\n",
      "line = [{device = \"a\", point = [{name = \"p\", net = 1, z = 1, r = 1}]},\n"
      "        {device = \"a\", point = [{name = \"p\", net = 1, z = 10, r = 1}]}]\n",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    PollPlan plan;
    std::vector<std::string> faults;
    EXPECT_FALSE(ParsePlanText(text, "plan.toml", plan, faults));
    EXPECT_FALSE(faults.empty());
    // Every fault, not just the first, must start with the file name and never with ":0".
    for (const std::string& fault : faults) {
      EXPECT_THAT(fault, StartsWith("plan.toml"));
      EXPECT_THAT(fault, Not(StartsWith("plan.toml:0")));
    }
  }
  EXPECT_EQ(PlanFaultPlace("p.toml", 0), "p.toml");
  EXPECT_EQ(PlanFaultPlace("p.toml", 12), "p.toml:12");
}

TEST(PollPlan, TellsEveryFaultInOrderOfTheFile) {
  const char text[] = R"([[line]]
port = 1
baud = 9600
  [[line.point]]
  name = "flow"
  z = 300
  type = "double"
  [[line.point]]
  name = "flow"
  net = 1
  z = 1
  r = 1
[[line]]
)";
  PollPlan plan;
  std::vector<std::string> faults;
  // Parsing goes on after the first fault, so one pass reports all eight.
  EXPECT_FALSE(ParsePlanText(text, "p.toml", plan, faults));
  EXPECT_THAT(faults,
              ElementsAre(StartsWith("p.toml:3: baud = 9600: неизвестный ключ"),
                          StartsWith("p.toml:4: [[line.point]] \"flow\": нет ключа net"),
                          StartsWith("p.toml:4: [[line.point]] \"flow\": нет ключа r"),
                          StartsWith("p.toml:6: z = 300: число вне пределов"),
                          StartsWith("p.toml:7: type = \"double\": неизвестный тип"),
                          StartsWith("p.toml:9: name = \"flow\": имя уже занято точкой в строке 5"),
                          StartsWith("p.toml:13: [[line]]: нет ни port, ни device"),
                          StartsWith("p.toml:13: [[line]]: нет ни одной точки")));
}

TEST(PollPlan, ReadsAFileAndTellsOneThatCannotBeRead) {
  TempDir dir;
  const std::string path = dir.File("plan.toml");
  // The good plan is written to a real file to check that reading from disk gives what
  // ParsePlanText gives.
  WriteFileBytes(path, kGoodPlan);
  PollPlan plan;
  std::vector<std::string> faults;
  ASSERT_TRUE(ReadPlanFile(path, plan, faults)) << ::testing::PrintToString(faults);
  EXPECT_EQ(plan.PointCount(), 3u);
  // The unit survives the round trip through the file unchanged.
  EXPECT_EQ(plan.lines[0].points[0].strUnit, "м³/ч");

  WriteFileBytes(path, "[[line]]\nport = 1\n\n[[line.point]]\nname = \"p\"\nz = 1\nr = 1\n");
  EXPECT_FALSE(ReadPlanFile(path, plan, faults));
  EXPECT_THAT(faults, ElementsAre(path + ":4: [[line.point]] \"p\": нет ключа net ни в точке, "
                                         "ни в её линии"));

  const std::string missing = dir.File("absent.toml");
  // faults already holds a fault from the read before, yet ends with only one, so a read does not
  // add to faults left from an earlier call.
  EXPECT_FALSE(ReadPlanFile(missing, plan, faults));
  // After this failed read the plan has no lines, even though the same object held three points
  // after the first read.
  EXPECT_EQ(plan.lines.size(), 0u);
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_THAT(faults[0], StartsWith(missing + ": файл не читается: "));
  // Something must follow the prefix: the cause of the failed read is appended.
  EXPECT_GT(faults[0].size(), (missing + ": файл не читается: ").size());
}

}  // namespace
