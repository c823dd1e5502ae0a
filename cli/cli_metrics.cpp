/*
 * Splits a metrics address into host and port, and writes `out` only on success. A leading bracket
 * takes the host up to the closing one; otherwise the last colon divides them, so "::1:9101"
 * leaves a host with a colon in it and is refused with its bracketed form.
 */
#include "cli_metrics.h"

#include <charconv>

bool ParseMetricsAddress(std::string_view text, MetricsAddress& out, std::string& error) {
  MetricsAddress a;
  std::string_view port = text;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      error = "адрес IPv6 пишется так: [::1]:9101";
      return false;
    }
    a.strHost = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else if (const size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    a.strHost = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (a.strHost.find(':') != std::string::npos) {
      error = "адрес IPv6 пишется в квадратных скобках: [" + a.strHost + "]:" + std::string(port);
      return false;
    }
  }
  // ":9101" and "9101" both leave the host empty, so both serve on 127.0.0.1.
  if (a.strHost.empty()) a.strHost = "127.0.0.1";
  int n = -1;
  // The digit test refuses a sign such as "-1", which from_chars alone would take; overflow and
  // values above 65535 are refused too.
  const bool digits = !port.empty() && port.find_first_not_of("0123456789") == port.npos;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
  if (!digits || ec != std::errc() || end != port.data() + port.size() || n > 65535) {
    error = "порт «" + std::string(port) + "» не число 0..65535";
    return false;
  }
  a.nPort = n;
  out = a;
  return true;
}
