#include "dsn/address.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "support/quote.h"

namespace dsn {

using support::Error;
using support::Result;

bool hasPort(std::string_view address) {
  size_t colons = std::count(address.begin(), address.end(), ':');
  if (colons == 1) return true;
  if (!address.starts_with('[')) return false;
  size_t close = address.find(']');
  return close != std::string_view::npos && close + 1 < address.size() &&
         address[close + 1] == ':' && address.find(':', close + 2) == std::string_view::npos;
}

Result<TcpAddress> splitTcpAddress(std::string_view address) {
  std::string_view host;
  std::optional<std::string_view> port;  // none: no port separator at all
  if (!address.empty() && address.front() == '[') {
    size_t close = address.find(']');
    if (close == std::string_view::npos) return Error(fmt::format("invalid address {}", address));
    host = address.substr(1, close - 1);
    std::string_view rest = address.substr(close + 1);
    if (!rest.empty() && rest.front() == ':') port = rest.substr(1);
  } else {
    size_t colon = address.rfind(':');
    host = address.substr(0, colon);
    if (colon != std::string_view::npos) port = address.substr(colon + 1);
  }
  TcpAddress a;
  a.Host = host.empty() ? "127.0.0.1" : std::string(host);
  if (!port) {
    a.Port = 3306;
  } else if (port->empty()) {
    a.NoPort = true;
  } else {
    unsigned int v = 0;
    auto r = std::from_chars(port->data(), port->data() + port->size(), v);
    if (r.ec != std::errc() || r.ptr != port->data() + port->size() || v > 65535) {
      return Error(fmt::format("invalid port {}", support::quote(*port)));
    }
    a.Port = v;
    a.NoPort = v == 0;
  }
  a.PortText = port.value_or("");
  return a;
}

}  // namespace dsn
