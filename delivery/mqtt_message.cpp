/*
 * Turns a poll record into the text it takes on an MQTT broker and reads some of those texts back.
 * Parse checks a topic template once; TopicOf and StatusTopic then rely on the text being checked,
 * and expand placeholders through LevelText and HexByte. MqttPayload writes the JSON; PayloadSeq
 * reads back only its leading seq, time and point, using ReadJsonString and WholeNumber. The
 * sequence file round-trips through SeqStateText and ParseSeqState, with EscapeName and
 * UnescapeName keeping each point to one line. It also parses broker URLs and hashes text with
 * FNV-1a.
 */
#include "mqtt_message.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

// The placeholder names Parse accepts; the branches in TopicOf must cover each of them.
constexpr std::string_view kPlaceholders[] = {"{point}", "{line}", "{net}", "{z}", "{r}"};

// A value put into a topic level: what would split or widen the topic replaced.
std::string LevelText(std::string_view value) {
  std::string s(value);
  for (char& c : s) {
    // '/' would split the level, '+' and '#' are subscription wildcards, and NUL is not allowed in
    // a topic. For example "a/b#1" becomes "a_b_1".
    if (c == '/' || c == '+' || c == '#' || c == '\0') c = '_';
  }
  return s;
}

std::string HexByte(int v) {
  char buf[4];
  // Masking to the low byte always gives two digits: 31 gives "1F", and -1 gives "FF".
  std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(v) & 0xFF);
  return buf;
}

// A decimal number that fills `text` wholly; false for anything else (a sign, spaces,
// overflow).
bool WholeNumber(std::string_view text, uint64_t& v) {
  if (text.empty()) return false;
  // For an unsigned type, from_chars rejects a sign and leading spaces, and reports overflow as an
  // error. The end check rejects trailing text such as "12a".
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && end == text.data() + text.size();
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string EscapeName(std::string_view name) {
  std::string s;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // Tab and newline are the separators of the seq file, so control bytes are escaped, and '%' is
    // escaped so it can be read back. A tab becomes "%09" and '%' becomes "%25".
    if (u < 0x20 || c == '%') {
      s += '%';
      s += "0123456789ABCDEF"[u >> 4];
      s += "0123456789ABCDEF"[u & 0xF];
    } else {
      s += c;
    }
  }
  return s;
}

// A name written by EscapeName; false for a bad escape or a byte that would have been escaped.
bool UnescapeName(std::string_view text, std::string& name) {
  name.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    // EscapeName never leaves a raw control byte, so meeting one means the text was not written by
    // it.
    if (u < 0x20) return false;
    if (text[i] != '%') {
      name += text[i];
      continue;
    }
    // Two characters must follow '%'; a trailing "%4" is rejected. Hex digits of either case are
    // accepted.
    if (i + 2 >= text.size()) return false;
    const int hi = HexDigit(text[i + 1]);
    const int lo = HexDigit(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    name += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// A JSON string at the start of `text` as JsonString writes it; its length in `used`.
bool ReadJsonString(std::string_view text, std::string& out, size_t& used) {
  // On success, `used` counts both quotes: the text "ab", followed by more, gives out ab and used
  // 4.
  if (text.empty() || text[0] != '"') return false;
  out.clear();
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      used = i + 1;
      return true;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= text.size()) return false;
    switch (text[i]) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'u': {
        if (i + 4 >= text.size()) return false;
        int v = 0;
        for (size_t k = 1; k <= 4; ++k) {
          const int d = HexDigit(text[i + k]);
          if (d < 0) return false;
          v = v * 16 + d;
        }
        if (v >= 0x80) return false;  // only control bytes are written so
        out += static_cast<char>(v);
        i += 4;
        break;
      }
      default:
        return false;
    }
  }
  // Reached when the text ends without a closing quote.
  return false;
}

}  // namespace

bool CTopicTemplate::Parse(std::string_view text, std::string& error) {
  if (text.empty()) {
    error = "пустой шаблон темы";
    return false;
  }
  if (text.front() == '$') {
    error = "тема не может начинаться с $: такие темы у брокера свои";
    return false;
  }
  // The string_view is given length 3 so that NUL is part of the set; a plain literal would end at
  // the NUL.
  if (text.find_first_of(std::string_view("+#\0", 3)) != std::string_view::npos) {
    error = "в теме публикации нельзя + и # (это подстановочные знаки подписки)";
    return false;
  }
  // Each '{' must reach a '}', and the text between them, braces included, must be a known
  // placeholder. "{a{point}" is read as the one name "{a{point}" and rejected.
  for (size_t pos = 0; (pos = text.find('{', pos)) != std::string_view::npos;) {
    const size_t end = text.find('}', pos);
    if (end == std::string_view::npos) {
      error = "незакрытая { в шаблоне темы";
      return false;
    }
    const std::string_view name = text.substr(pos, end - pos + 1);
    bool known = false;
    for (std::string_view p : kPlaceholders) known = known || p == name;
    if (!known) {
      error = "неизвестная подстановка " + std::string(name) +
              " (есть {point}, {line}, {net}, {z}, {r})";
      return false;
    }
    pos = end + 1;
  }
  // Every '{' has already been matched with a '}', so more '}' than '{' means a stray one:
  // "a}/{point}" has one '{' and two '}'.
  if (text.find('}') != std::string_view::npos) {
    // A '}' outside a placeholder.
    size_t opened = 0, closed = 0;
    for (char c : text) {
      opened += c == '{';
      closed += c == '}';
    }
    if (closed != opened) {
      error = "лишняя } в шаблоне темы";
      return false;
    }
  }
  // The text is stored only on success, so a failed Parse leaves the earlier template in place.
  m_strText = text;
  return true;
}

std::string CTopicTemplate::TopicOf(const PollRecord& r) const {
  std::string topic;
  topic.reserve(m_strText.size() + r.strPoint.size() + r.strLine.size());
  for (size_t pos = 0; pos < m_strText.size();) {
    if (m_strText[pos] != '{') {
      topic += m_strText[pos++];
      continue;
    }
    // This find always succeeds because Parse checked that every '{' closes; on a default object
    // the text is empty and the loop never runs.
    const size_t end = m_strText.find('}', pos);
    const std::string_view name = std::string_view(m_strText).substr(pos, end - pos + 1);
    if (name == "{point}") {
      topic += LevelText(r.strPoint);
    } else if (name == "{line}") {
      topic += LevelText(r.strLine);
    } else if (name == "{net}") {
      // With "plant/{net}/{z}{r}", net 5, z 0x1F and r 2, the topic is "plant/5/1F02".
      topic += std::to_string(r.nNetNumber);
    } else if (name == "{z}") {
      topic += HexByte(r.nZ);
    } else if (name == "{r}") {
      topic += HexByte(r.nR);
    }
    pos = end + 1;
  }
  return topic;
}

std::string CTopicTemplate::StatusTopic() const {
  std::string prefix;
  // Collects whole levels until one holds '{'. The last level is never taken: "a/b/{point}" gives
  // "a/b/status", "{line}/x" gives "parampoll/status", and a template with no '/' also gives
  // "parampoll/status".
  for (size_t start = 0; start < m_strText.size();) {
    size_t end = m_strText.find('/', start);
    if (end == std::string::npos) break;  // the last level names the record
    const std::string_view level = std::string_view(m_strText).substr(start, end - start);
    if (level.find('{') != std::string_view::npos) break;
    prefix += std::string(level) + "/";
    start = end + 1;
  }
  return (prefix.empty() ? std::string("parampoll/") : prefix) + "status";
}

std::string MqttPayload(const PollRecord& r, uint64_t nSeq) {
  // The field order is fixed because PayloadSeq reads seq, time and point by position.
  std::string s = "{\"seq\":" + std::to_string(nSeq);
  s += ",\"time\":" + JsonString(IsoTime(r.time));
  s += ",\"point\":" + JsonString(r.strPoint);
  s += ",\"line\":" + JsonString(r.strLine);
  s += ",\"unit\":" + JsonString(r.strUnit);
  s += ",\"result\":" + JsonString(ResultName(r.nResult));
  s += ",\"value\":" + JsonString(r.strValue);
  // JSON has no NaN or infinity, so "number" is left out for them.
  if (r.bNumber && std::isfinite(r.dNumber)) s += ",\"number\":" + NumberText(r.dNumber);
  s += "}";
  return s;
}

// The keys must come in the order MqttPayload writes them, with no spaces. The time is read only
// to step past it, and nothing after the point is checked.
bool PayloadSeq(std::string_view payload, std::string& point, uint64_t& seq) {
  constexpr std::string_view kSeq = "{\"seq\":", kTime = ",\"time\":", kPoint = ",\"point\":";
  if (payload.substr(0, kSeq.size()) != kSeq) return false;
  payload.remove_prefix(kSeq.size());
  const size_t comma = payload.find(',');
  // The seq is the text up to the first comma, so it must be digits only.
  if (comma == std::string_view::npos || !WholeNumber(payload.substr(0, comma), seq)) return false;
  payload.remove_prefix(comma);
  std::string text;
  size_t used = 0;
  if (payload.substr(0, kTime.size()) != kTime) return false;
  payload.remove_prefix(kTime.size());
  if (!ReadJsonString(payload, text, used)) return false;
  payload.remove_prefix(used);
  if (payload.substr(0, kPoint.size()) != kPoint) return false;
  payload.remove_prefix(kPoint.size());
  return ReadJsonString(payload, point, used);
}

std::string SeqStateText(const SeqState& state) {
  // Points come out in the map's order, sorted by name. A point "a b" with next 5 and reserved 9
  // gives the line "5", tab, "9", tab, "a b".
  std::string text = "boot\t" + EscapeName(state.strBoot) + "\n";
  for (const auto& [name, mark] : state.points) {
    text += std::to_string(mark.nNext) + "\t" + std::to_string(mark.nReserved) + "\t" +
            EscapeName(name) + "\n";
  }
  return text;
}

std::string ParseSeqState(std::string_view text, SeqState& out) {
  if (text.empty()) return "файл пуст";
  std::string problem;
  // Only the first problem is kept, with a line number counted from 1. Reading goes on, so every
  // sound line still reaches `out`.
  const auto fault = [&problem](size_t line, const std::string& what) {
    if (problem.empty()) problem = "строка " + std::to_string(line) + ": " + what;
  };
  size_t number = 0;
  for (size_t start = 0; start < text.size();) {
    ++number;
    const size_t end = text.find('\n', start);
    // A last line without '\n' is reported and dropped.
    if (end == std::string_view::npos) {
      fault(number, "оборвана (нет конца строки)");
      break;
    }
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    std::string_view fields[4];
    size_t n = 0;
    // Splits into at most four fields. A line with a fourth field gets n == 4 and is rejected
    // below as the wrong form.
    for (size_t from = 0; n < 4;) {
      const size_t tab = line.find('\t', from);
      fields[n++] = line.substr(from, tab == std::string_view::npos ? tab : tab - from);
      if (tab == std::string_view::npos) break;
      from = tab + 1;
    }
    std::string name;
    // A point line never matches here, because its first field must be a number.
    if (n == 2 && fields[0] == "boot") {
      if (!UnescapeName(fields[1], name)) {
        fault(number, "неверная метка загрузки");
        continue;
      }
      out.strBoot = name;
      continue;
    }
    SeqMark mark;
    const bool two = n == 3;
    if ((n != 2 && n != 3) || !WholeNumber(fields[0], mark.nNext) ||
        (two && !WholeNumber(fields[1], mark.nReserved))) {
      fault(number, "не «номер<TAB>номер<TAB>точка»");
      continue;
    }
    // The older two-field form has no reserved number, so it equals next.
    if (!two) mark.nReserved = mark.nNext;
    // For example "5\t3\tx" is rejected because reserved is below next, and a next of 0 is
    // rejected as well.
    if (mark.nNext == 0 || mark.nReserved < mark.nNext) {
      fault(number, "номера вне порядка");
      continue;
    }
    if (!UnescapeName(fields[n - 1], name)) {
      fault(number, "неверное имя точки");
      continue;
    }
    // `out` is not cleared first, so a name already in it counts as met twice. Such a point keeps
    // the higher of each number.
    const auto [it, added] = out.points.emplace(name, mark);
    if (!added) {
      fault(number, "точка " + name + " второй раз");
      it->second.nNext = std::max(it->second.nNext, mark.nNext);
      it->second.nReserved = std::max(it->second.nReserved, mark.nReserved);
    }
  }
  return problem;
}

bool ParseBrokerUrl(std::string_view url, BrokerAddress& out, std::string& error) {
  BrokerAddress a;
  std::string_view rest;
  if (url.substr(0, 7) == "mqtt://") {
    rest = url.substr(7);
    a.nPort = 1883;
  } else if (url.substr(0, 8) == "mqtts://") {
    rest = url.substr(8);
    a.bTls = true;
    a.nPort = 8883;
  } else {
    error = "адрес брокера пишется mqtt://УЗЕЛ[:ПОРТ] или mqtts://УЗЕЛ[:ПОРТ]";
    return false;
  }
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  std::string_view port;
  // "[::1]:1884" gives host "::1" and port 1884. An unbracketed "::1" splits at the first colon,
  // giving an empty host, which is rejected.
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) {
      error = "незакрытая [ в адресе брокера";
      return false;
    }
    a.strHost = rest.substr(1, close - 1);
    rest.remove_prefix(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') {
        error = "после ] в адресе брокера ждётся :ПОРТ";
        return false;
      }
      port = rest.substr(1);
      if (port.empty()) {
        error = "пустой порт в адресе брокера";
        return false;
      }
    }
  } else {
    const size_t colon = rest.find(':');
    a.strHost = rest.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = rest.substr(colon + 1);
      if (port.empty()) {
        error = "пустой порт в адресе брокера";
        return false;
      }
    }
  }
  if (a.strHost.empty() || a.strHost.find_first_of("/@?# ") != std::string::npos) {
    error = "в адресе брокера нет узла (или в нём лишнее: путь, имя пользователя)";
    return false;
  }
  if (!port.empty()) {
    int n = 0;
    for (char c : port) {
      // The check before each multiply keeps n from overflowing: "70000" reaches 70000 and then
      // fails the range check. "0" fails as below 1, and a non-digit sets -1.
      if (c < '0' || c > '9' || n > 65535) {
        n = -1;
        break;
      }
      n = n * 10 + (c - '0');
    }
    if (n < 1 || n > 65535) {
      error = "порт брокера " + std::string(port) + " вне 1..65535";
      return false;
    }
    // The scheme's default port stays unless a port was written.
    a.nPort = n;
  }
  out = a;
  return true;
}

std::string StableHash(std::string_view text) {
  // The FNV-1a 64-bit offset basis and prime. The multiply wraps modulo 2^64 because the type is
  // unsigned.
  uint64_t h = 14695981039346656037ull;
  for (char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  // 20 bytes hold the 16 hex digits and the terminating NUL.
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}
