/*
 * Recognises network device names by a scheme prefix matched without regard to case, and splits
 * them into host, TCP port and an optional delay allowance, reporting the first problem found as
 * Windows-1251 text. NetSchemeOf only looks at the prefix. ParseNetDevice resets its output,
 * strips the scheme, the query and one trailing slash, then reads a bracketed IPv6 host or
 * host:port, then the query items. ProbeNetDevice runs the parse and turns a failure into
 * PORT_NET_BAD_NAME.
 */
#include "net_device.h"

#include <charconv>

#include "cp1251.h"

namespace {

constexpr std::string_view kTcp = "tcp://";
constexpr std::string_view kRfc2217 = "rfc2217://";

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// A decimal number in [lo, hi], digits only.
bool Decimal(std::string_view text, int lo, int hi, int& value) {
  // A sign is refused even where from_chars would take it, so "-5" fails; leading zeros pass, so
  // "0400" gives 400.
  if (text.empty() || text.size() > 6) return false;
  int v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text[0] == '+' || text[0] == '-')
    return false;
  if (v < lo || v > hi) return false;
  value = v;
  return true;
}

// Returns false so that a caller can write `return Fail(...)` and stop at the first problem.
bool Fail(std::string& error, const char* utf8) {
  error = Cp1251FromUtf8(utf8);
  return false;
}

}  // namespace

int NetSchemeOf(std::string_view device) {
  if (StartsWithNoCase(device, kTcp)) return NET_TCP;
  if (StartsWithNoCase(device, kRfc2217)) return NET_RFC2217;
  return NET_NONE;
}

bool ParseNetDevice(std::string_view device, NetDevice& out, std::string& error) {
  // Reset first, so a failed parse leaves defaults and never part of an earlier name.
  out = NetDevice{};
  out.nScheme = NetSchemeOf(device);
  if (out.nScheme == NET_NONE) return Fail(error, "это не сетевое устройство");
  std::string_view rest = device.substr(out.nScheme == NET_TCP ? kTcp.size() : kRfc2217.size());
  std::string_view query;
  // The query is cut off at the first '?' before host and port are split, so a colon inside it
  // never counts as the port separator.
  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  std::string_view host;
  std::string_view port;
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) return Fail(error, "нет закрывающей скобки адреса IPv6");
    host = rest.substr(1, close - 1);
    // The port must follow the closing bracket directly: "[::1]2000" and "[::1]" both fail here.
    if (close + 1 >= rest.size() || rest[close + 1] != ':')
      return Fail(error, "не указан номер TCP-порта (хост:порт)");
    port = rest.substr(close + 2);
  } else {
    // The last colon splits host from port; a host that still holds a colon is an unbracketed IPv6
    // address.
    const size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return Fail(error, "не указан номер TCP-порта (хост:порт)");
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (host.find(':') != std::string_view::npos)
      return Fail(error, "адрес IPv6 пишется в квадратных скобках: [::1]:2000");
  }
  if (host.empty()) return Fail(error, "не указан хост");
  for (const char c : host) {
    // Nothing a resolver would take for another name's part, nor a control character.
    if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '@' || c == '?' || c == '#')
      return Fail(error, "недопустимый символ в имени хоста");
  }
  int port_number = 0;
  if (!Decimal(port, 1, 65535, port_number))
    return Fail(error, "номер TCP-порта должен быть от 1 до 65535");
  out.strHost = std::string(host);
  out.nPort = static_cast<uint16_t>(port_number);
  // Items are split at '&' and empty ones are skipped, so "?&delay=5&" is accepted. When delay is
  // repeated, the last value wins. A "delay" with no '=' gets an empty value, which Decimal
  // rejects.
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    const std::string_view key = item.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? "" : item.substr(eq + 1);
    if (key != "delay") return Fail(error, "неизвестный параметр (известен только delay=мс)");
    if (!Decimal(value, 0, kMaxNetDelayMs, out.nDelayMs))
      return Fail(error, "delay: задержка в мс от 0 до 5000");
  }
  return true;
}

PortFailure ProbeNetDevice(const std::string& device) {
  PortFailure f;
  NetDevice parsed;
  std::string error;
  if (!ParseNetDevice(device, parsed, error)) {
    // Only the name is checked here, so every other result comes back as a default PortFailure.
    f.nKind = PORT_NET_BAD_NAME;
    f.strDevice = device;
    f.strSystemText = error;
  }
  return f;
}
