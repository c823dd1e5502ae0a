#include "mqtt_message.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr std::string_view kPlaceholders[] = {"{point}", "{line}", "{net}", "{z}", "{r}"};

// A value put into a topic level: what would split or widen the topic replaced.
std::string LevelText(std::string_view value) {
  std::string s(value);
  for (char& c : s) {
    if (c == '/' || c == '+' || c == '#' || c == '\0') c = '_';
  }
  return s;
}

std::string HexByte(int v) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(v) & 0xFF);
  return buf;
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
  if (text.find_first_of(std::string_view("+#\0", 3)) != std::string_view::npos) {
    error = "в теме публикации нельзя + и # (это подстановочные знаки подписки)";
    return false;
  }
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
    const size_t end = m_strText.find('}', pos);
    const std::string_view name = std::string_view(m_strText).substr(pos, end - pos + 1);
    if (name == "{point}") {
      topic += LevelText(r.strPoint);
    } else if (name == "{line}") {
      topic += LevelText(r.strLine);
    } else if (name == "{net}") {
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
  std::string s = "{\"seq\":" + std::to_string(nSeq);
  s += ",\"time\":" + JsonString(IsoTime(r.time));
  s += ",\"point\":" + JsonString(r.strPoint);
  s += ",\"line\":" + JsonString(r.strLine);
  s += ",\"unit\":" + JsonString(r.strUnit);
  s += ",\"result\":" + JsonString(ResultName(r.nResult));
  s += ",\"value\":" + JsonString(r.strValue);
  if (r.bNumber && std::isfinite(r.dNumber)) s += ",\"number\":" + NumberText(r.dNumber);
  s += "}";
  return s;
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
    a.nPort = n;
  }
  out = a;
  return true;
}

std::string StableHash(std::string_view text) {
  uint64_t h = 14695981039346656037ull;
  for (char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}
