#include "poll_plan.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "cp1251.h"
#include "data_types.h"
#include "net_device.h"
#include "platform.h"
#include "value_text.h"

// toml++ is header only and compiled here alone. The parse gives a result holding either the
// document or the error, so nothing throws; no formatter or wide-string interface is needed
// (the latter would include <Windows.h>, a name mingw's headers do not have).
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#define TOML_ENABLE_WINDOWS_COMPAT 0
#include <toml++/toml.h>

namespace {

// Thousands of points fit in far less; a larger file is not a plan.
constexpr size_t kMaxPlanSize = 4 * 1024 * 1024;
// A value quoted in a fault is cut after this many characters.
constexpr size_t kMaxShownChars = 60;

constexpr int kMaxByte = 255;
constexpr int kDefaultPeriod = 1000;

bool IsContinuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// "0A": two upper-case hex digits.
std::string HexByteText(int v) {
  const char* digits = "0123456789ABCDEF";
  return {digits[(v >> 4) & 0xF], digits[v & 0xF]};
}

// The decimal digits of `v` (0 or more) read as hex digits: 10 -> 0x10.
int HexDigitsValue(int64_t v) {
  int64_t hex = 0, scale = 1;
  for (; v > 0 && hex <= kMaxByte; v /= 10, scale *= 16) hex += (v % 10) * scale;
  return hex <= kMaxByte ? static_cast<int>(hex) : kMaxByte + 1;
}

// What a line of the plan gives its points when they do not say.
struct LineDefaults {
  bool bNetGiven = false;  // also when the line's net is at fault: its points are not to blame
  int nNet = 0;
  int nPeriod = kDefaultPeriod;
};

class CPlanReader {
 public:
  CPlanReader(std::string_view text, std::string_view file_name)
      : m_text(text), m_fileName(file_name) {}

  bool Read(PollPlan& plan, std::vector<std::string>& faults);

 private:
  void ReadLine(const toml::table& table);
  void ReadPoint(const toml::table& table, const LineDefaults& defaults, PlanLine& line);
  bool ReadInt(const toml::key& key, const toml::node& value, int lo, int hi, int& out);
  bool ReadAddressByte(const toml::key& key, const toml::node& value, int& out);
  bool CheckDevice(const toml::key& key, const toml::node& value, const std::string& device);
  bool ReadString(const toml::key& key, const toml::node& value, std::string& out);
  bool CheckPointName(const toml::key& key, const toml::node& value, const std::string& name);

  void Fault(int line, std::string text) { m_faults.emplace_back(line, std::move(text)); }
  static int LineOf(const toml::key& key) { return static_cast<int>(key.source().begin.line); }
  static int LineOf(const toml::node& node) { return static_cast<int>(node.source().begin.line); }
  std::string Written(const toml::node& node) const;
  std::string Shown(const toml::key& key, const toml::node& value) const;

  std::string_view m_text;
  std::string m_fileName;
  std::vector<std::pair<int, std::string>> m_faults;  // line, text
  std::vector<PlanLine> m_lines;
  std::map<std::string, int, std::less<>> m_pointNames;  // name, its line
  std::map<int, int> m_ports;                            // port, the line naming it
  std::map<std::string, int, std::less<>> m_devices;     // device, the line naming it
};

// The value as the plan writes it: the text of its source region, its first line only and
// at most kMaxShownChars characters. toml++ counts lines from 1 and columns in characters.
std::string CPlanReader::Written(const toml::node& node) const {
  const toml::source_region& at = node.source();
  if (at.begin.line == 0) return "…";
  size_t pos = 0;
  for (toml::source_index line = 1; line < at.begin.line && pos != std::string_view::npos; ++line) {
    pos = m_text.find('\n', pos);
    if (pos != std::string_view::npos) ++pos;
  }
  if (pos == std::string_view::npos) return "…";
  if (at.begin.line == 1 && m_text.substr(0, 3) == "\xEF\xBB\xBF") pos += 3;  // not counted
  auto skip_chars = [this](size_t from, size_t count) {
    while (count > 0 && from < m_text.size() && m_text[from] != '\n') {
      ++from;
      while (from < m_text.size() && IsContinuation(m_text[from])) ++from;
      --count;
    }
    return from;
  };
  const size_t begin = skip_chars(pos, at.begin.column - 1);
  const size_t line_end = std::min(m_text.find('\n', begin), m_text.size());
  size_t end = line_end;
  bool cut = at.end.line != at.begin.line;
  if (!cut && at.end.column > at.begin.column) {
    end = skip_chars(begin, at.end.column - at.begin.column);
  }
  const size_t limit = skip_chars(begin, kMaxShownChars);
  if (limit < end) {
    end = limit;
    cut = true;
  }
  std::string shown(m_text.substr(begin, end - begin));
  while (!shown.empty() && (shown.back() == '\r' || shown.back() == ' ' || shown.back() == '\t')) {
    shown.pop_back();
  }
  return cut ? shown + "…" : shown;
}

// "key = value" as written; a table under a header shows the header, a table of dotted keys
// its first key.
std::string CPlanReader::Shown(const toml::key& key, const toml::node& value) const {
  const std::string written = Written(value);
  if (value.is_table() && !value.as_table()->is_inline()) {
    return written.starts_with('[') ? written : std::string(key.str());
  }
  if (value.is_array_of_tables() && written.starts_with('[')) return written;
  return std::string(key.str()) + " = " + written;
}

bool CPlanReader::ReadInt(const toml::key& key, const toml::node& value, int lo, int hi, int& out) {
  const std::string range = "от " + std::to_string(lo) + " до " + std::to_string(hi);
  const toml::value<int64_t>* number = value.as_integer();
  if (number == nullptr) {
    Fault(LineOf(key), Shown(key, value) + ": не целое число (нужно целое " + range + ")");
    return false;
  }
  const int64_t v = number->get();
  if (v < lo || v > hi) {
    // A number written in hex, octal or binary is also given in decimal.
    const bool decimal = number->flags() == toml::value_flags::none;
    Fault(LineOf(key), Shown(key, value) + ": число " + (decimal ? "" : std::to_string(v) + " ") +
                           "вне пределов " + range);
    return false;
  }
  out = static_cast<int>(v);
  return true;
}

// Z and R are hexadecimal, as on the command line and in the window: a string of hex digits
// ("1F", "0x1F") or a TOML hex integer (0x1F). A decimal integer 0..9 reads the same either
// way; above 9 it is refused, as are octal and binary ones, with the hex forms to write.
bool CPlanReader::ReadAddressByte(const toml::key& key, const toml::node& value, int& out) {
  const std::string shown = Shown(key, value);
  const std::string k(key.str());
  std::string upper = k;
  for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
  auto hex_forms = [&k](int v) {
    return k + " = 0x" + HexByteText(v) + " или " + k + " = \"" + HexByteText(v) + "\"";
  };
  if (const toml::value<std::string>* text = value.as_string()) {
    if (ParseStrictHexByte(text->get(), out)) return true;
    Fault(LineOf(key),
          shown + ": не шестнадцатеричный байт 00..FF (" + k + " = \"1F\" или " + k + " = 0x1F)");
    return false;
  }
  const toml::value<int64_t>* number = value.as_integer();
  if (number == nullptr) {
    Fault(LineOf(key), shown + ": не целое число и не строка (нужен шестнадцатеричный байт: " + k +
                           " = 0x1F или " + k + " = \"1F\")");
    return false;
  }
  const int64_t v = number->get();
  const toml::value_flags written = number->flags();
  if (written == toml::value_flags::format_as_hexadecimal) {
    return ReadInt(key, value, 0, kMaxByte, out);
  }
  if (written != toml::value_flags::none) {
    const char* base = written == toml::value_flags::format_as_octal ? "восьмеричное" : "двоичное";
    Fault(LineOf(key),
          shown + ": " + base + " число, а " + upper + " пишется шестнадцатеричным" +
              (v <= kMaxByte ? ": " + hex_forms(static_cast<int>(v))
                             : " от 00 до FF (" + std::to_string(v) + " вне пределов)"));
    return false;
  }
  if ((v >= 0 && v <= 9) || v < 0 || v > kMaxByte) return ReadInt(key, value, 0, kMaxByte, out);
  // Plans once read Z and R in decimal, so a plan's 10 was 0x0A where --z 10 is 0x10: a decimal
  // number above 9 is told both ways rather than guessed.
  std::string forms =
      "десятичное " + std::to_string(v) + " пишется " + hex_forms(static_cast<int>(v));
  if (const int as_hex = HexDigitsValue(v); as_hex <= kMaxByte) {
    forms += ", шестнадцатеричное " + std::to_string(v) + " - " + hex_forms(as_hex);
  }
  Fault(LineOf(key), shown + ": десятичное число больше 9 неоднозначно: " + upper +
                         " шестнадцатеричный, как в --" + k +
                         " и в окне (прежде план читал его десятичным); " + forms);
  return false;
}

// A network device's name is checked as the line will read it; a local one is tried only when
// the line opens it.
bool CPlanReader::CheckDevice(const toml::key& key, const toml::node& value,
                              const std::string& device) {
  if (!IsNetworkDevice(device)) return true;
  NetDevice net;
  std::string error;
  if (ParseNetDevice(device, net, error)) return true;
  Fault(LineOf(key), Shown(key, value) + ": " + Utf8FromCp1251(error));
  return false;
}

bool CPlanReader::ReadString(const toml::key& key, const toml::node& value, std::string& out) {
  const toml::value<std::string>* text = value.as_string();
  if (text == nullptr) {
    Fault(LineOf(key), Shown(key, value) + ": не строка (текст пишется в кавычках)");
    return false;
  }
  out = text->get();
  return true;
}

// A point's name becomes a level of an MQTT topic, where '/' separates levels and '+' and '#'
// are wildcards.
bool CPlanReader::CheckPointName(const toml::key& key, const toml::node& value,
                                 const std::string& name) {
  const std::string shown = Shown(key, value);
  if (name.empty()) {
    Fault(LineOf(key), shown + ": пустое имя");
    return false;
  }
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const auto u = static_cast<unsigned char>(c);
    // C0, DEL and C1 (U+0080..U+009F, in UTF-8 C2 80..C2 9F)
    const bool c1 = u == 0xC2 && i + 1 < name.size() &&
                    static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(name[i + 1]) <= 0x9F;
    if (u < 0x20 || u == 0x7F || c1) {
      Fault(LineOf(key), shown + ": в имени управляющий символ");
      return false;
    }
    if (c == '/' || c == '+' || c == '#') {
      Fault(LineOf(key), shown + ": в имени символ '" + std::string(1, c) +
                             "' (имя точки становится уровнем темы MQTT, где '/', '+' и '#' "
                             "особые)");
      return false;
    }
  }
  const auto [it, added] = m_pointNames.emplace(name, LineOf(key));
  if (!added) {
    Fault(LineOf(key), shown + ": имя уже занято точкой в строке " + std::to_string(it->second));
    return false;
  }
  return true;
}

void CPlanReader::ReadPoint(const toml::table& table, const LineDefaults& defaults,
                            PlanLine& line) {
  PlanPoint point;
  point.nSourceLine = LineOf(table);
  point.nPeriod = defaults.nPeriod;
  point.nNetNumber = defaults.nNet;
  bool ok = true;
  bool has_name = false, has_net = false, has_z = false, has_r = false;
  for (const auto& [key, value] : table) {
    const std::string_view k = key.str();
    if (k == "name") {
      has_name = true;
      ok = ReadString(key, value, point.strName) && CheckPointName(key, value, point.strName) && ok;
    } else if (k == "net") {
      has_net = true;
      ok = ReadInt(key, value, 0, kMaxByte, point.nNetNumber) && ok;
    } else if (k == "z") {
      has_z = true;
      ok = ReadAddressByte(key, value, point.nZ) && ok;
    } else if (k == "r") {
      has_r = true;
      ok = ReadAddressByte(key, value, point.nR) && ok;
    } else if (k == "type") {
      if (!value.is_string()) {
        Fault(LineOf(key),
              Shown(key, value) + ": не строка (допустимы \"float\", \"kdfp\", \"ascii\")");
        ok = false;
      } else if (const DataTypeInfo* info = FindDataType(value.as_string()->get())) {
        point.nDataType = info->nType;
      } else {
        Fault(LineOf(key),
              Shown(key, value) + ": неизвестный тип значения (допустимы float, kdfp, ascii)");
        ok = false;
      }
    } else if (k == "period_ms") {
      ok = ReadInt(key, value, 1, MAX_PLAN_PERIOD_MS, point.nPeriod) && ok;
    } else if (k == "unit") {
      ok = ReadString(key, value, point.strUnit) && ok;
    } else {
      Fault(LineOf(key), Shown(key, value) +
                             ": неизвестный ключ (в [[line.point]] допустимы name, net, z, r, "
                             "type, period_ms, unit)");
      ok = false;
    }
  }
  const std::string which = has_name && !point.strName.empty()
                                ? "[[line.point]] \"" + point.strName + "\""
                                : "[[line.point]]";
  auto missing = [&](bool has, const char* what) {
    if (has) return;
    Fault(point.nSourceLine, which + ": нет ключа " + what);
    ok = false;
  };
  missing(has_name, "name");
  missing(has_net || defaults.bNetGiven, "net ни в точке, ни в её линии");
  missing(has_z, "z");
  missing(has_r, "r");
  if (ok) line.points.push_back(std::move(point));
}

void CPlanReader::ReadLine(const toml::table& table) {
  PlanLine line;
  line.nSourceLine = LineOf(table);
  LineDefaults defaults;
  bool ok = true;
  const toml::key* port_key = nullptr;
  const toml::key* device_key = nullptr;
  const toml::node* points = nullptr;
  const toml::key* points_key = nullptr;
  bool has_name = false;
  for (const auto& [key, value] : table) {
    const std::string_view k = key.str();
    if (k == "device") {
      device_key = &key;
      if (!ReadString(key, value, line.strDevice)) {
        ok = false;
      } else if (line.strDevice.empty()) {
        Fault(LineOf(key), Shown(key, value) + ": пустое имя устройства");
        ok = false;
      } else if (!CheckDevice(key, value, line.strDevice)) {
        ok = false;
      } else if (const auto [it, added] = m_devices.emplace(line.strDevice, LineOf(key)); !added) {
        Fault(LineOf(key), Shown(key, value) + ": устройство уже занято линией в строке " +
                               std::to_string(it->second));
        ok = false;
      }
    } else if (k == "port") {
      port_key = &key;
      if (!ReadInt(key, value, 1, kMaxByte, line.nPort)) {
        ok = false;
      } else if (const auto [it, added] = m_ports.emplace(line.nPort, LineOf(key)); !added) {
        Fault(LineOf(key),
              Shown(key, value) + ": порт уже занят линией в строке " + std::to_string(it->second));
        ok = false;
      }
    } else if (k == "name") {
      has_name = true;
      if (!ReadString(key, value, line.strName)) {
        ok = false;
      } else if (line.strName.empty()) {
        Fault(LineOf(key), Shown(key, value) + ": пустое имя");
        ok = false;
      }
    } else if (k == "net") {
      defaults.bNetGiven = true;
      ok = ReadInt(key, value, 0, kMaxByte, defaults.nNet) && ok;
    } else if (k == "period_ms") {
      ok = ReadInt(key, value, 1, MAX_PLAN_PERIOD_MS, defaults.nPeriod) && ok;
    } else if (k == "point") {
      points = &value;
      points_key = &key;
    } else {
      Fault(LineOf(key), Shown(key, value) +
                             ": неизвестный ключ (в [[line]] допустимы device, port, name, net, "
                             "period_ms, [[line.point]])");
      ok = false;
    }
  }
  if (port_key == nullptr && device_key == nullptr) {
    Fault(line.nSourceLine, "[[line]]: нет ни port, ни device (нужен один из них)");
    ok = false;
  } else if (port_key != nullptr && device_key != nullptr) {
    const toml::key& later = LineOf(*port_key) > LineOf(*device_key) ? *port_key : *device_key;
    Fault(LineOf(later), "[[line]]: и " + Shown(*port_key, *table.get("port")) + ", и " +
                             Shown(*device_key, *table.get("device")) + " (нужен один из них)");
    ok = false;
  }
  // The points are read after the line's own keys, whose defaults they take.
  if (points == nullptr) {
    Fault(line.nSourceLine, "[[line]]: нет ни одной точки [[line.point]]");
    ok = false;
  } else if (!points->is_array_of_tables()) {
    Fault(LineOf(*points_key), Shown(*points_key, *points) +
                                   ": не массив таблиц (каждая точка начинается с [[line.point]])");
    ok = false;
  } else {
    for (const toml::node& point : *points->as_array()) {
      ReadPoint(*point.as_table(), defaults, line);
    }
  }
  if (!has_name)
    line.strName = line.nPort != 0 ? "COM" + std::to_string(line.nPort) : line.strDevice;
  if (ok) m_lines.push_back(std::move(line));
}

bool CPlanReader::Read(PollPlan& plan, std::vector<std::string>& faults) {
  plan = PollPlan{};
  faults.clear();
  toml::parse_result parsed = toml::parse(m_text, std::string_view(m_fileName));
  if (!parsed) {
    const toml::parse_error& error = parsed.error();
    faults.push_back(PlanFaultPlace(m_fileName, static_cast<int>(error.source().begin.line)) +
                     ": ошибка синтаксиса TOML (столбец " +
                     std::to_string(error.source().begin.column) +
                     "): " + std::string(error.description()));
    return false;
  }
  const toml::table& top = parsed.table();
  if (top.get("line") == nullptr) {
    Fault(0, "в плане нет ни одной точки (нужны таблицы [[line]] и в них [[line.point]])");
  }
  for (const auto& [key, value] : top) {
    if (key.str() != "line") {
      Fault(LineOf(key), Shown(key, value) +
                             ": неизвестный ключ (на верхнем уровне плана допустимы только "
                             "таблицы [[line]])");
    } else if (!value.is_array_of_tables()) {
      Fault(LineOf(key),
            Shown(key, value) + ": не массив таблиц (каждая линия начинается с [[line]])");
    } else {
      for (const toml::node& line : *value.as_array()) ReadLine(*line.as_table());
    }
  }
  // toml++ keeps a table's keys in order of name; faults are told in order of the file.
  std::stable_sort(m_faults.begin(), m_faults.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [line, text] : m_faults) {
    faults.push_back(PlanFaultPlace(m_fileName, line) + ": " + text);
  }
  if (!faults.empty()) return false;
  plan.lines = std::move(m_lines);
  return true;
}

}  // namespace

std::string PlanFaultPlace(std::string_view fileName, int line) {
  std::string place(fileName);
  if (line > 0) place += ":" + std::to_string(line);
  return place;
}

bool ParsePlanText(std::string_view text, std::string_view fileName, PollPlan& plan,
                   std::vector<std::string>& faults) {
  return CPlanReader(text, fileName).Read(plan, faults);
}

bool ReadPlanFile(const std::string& path, PollPlan& plan, std::vector<std::string>& faults) {
  plan = PollPlan{};
  faults.clear();
  std::string bytes;
  FileReadFailure failure;
  if (!ReadLockedFile(path.c_str(), kMaxPlanSize + 1, bytes, &failure)) {
    faults.push_back(path + ": файл не читается: " + Utf8FromCp1251(failure.strCause));
    return false;
  }
  if (bytes.size() > kMaxPlanSize) {
    faults.push_back(path + ": файл больше " + std::to_string(kMaxPlanSize / (1024 * 1024)) +
                     " МиБ: это не план");
    return false;
  }
  return ParsePlanText(bytes, path, plan, faults);
}
