/*
 * Parses listener addresses and accepts only IPv4 loopback hosts. parse_listen_address splits at
 * the last colon; the port and the host's last three parts all go through number, so they obey the
 * same digit rules.
 */
#include "tools/relay/listen_address.h"

#include <vector>

namespace standin {
namespace {

// A decimal from 0 to `most`, digits only, without leading zeros.
std::optional<int> number(const std::string& text, int most) {
  // The cap of five digits keeps stoi from overflowing: 99999 converts, then fails the range
  // check.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos ||
      (text.size() > 1 && text[0] == '0'))
    return std::nullopt;
  const int value = std::stoi(text);
  if (value > most) return std::nullopt;
  return value;
}

}  // namespace

bool is_loopback_host(const std::string& host) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = host.find('.', start);
    // Empty parts are kept, so "127..0.1" gives four parts and number refuses the empty one.
    parts.push_back(host.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 4 || parts[0] != "127") return false;
  for (std::size_t i = 1; i < 4; ++i)
    if (!number(parts[i], 255)) return false;
  return true;
}

std::optional<listen_address> parse_listen_address(const std::string& text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  listen_address address{text.substr(0, colon), 0};
  const std::optional<int> port = number(text.substr(colon + 1), 65535);
  if (!port || !is_loopback_host(address.host)) return std::nullopt;
  address.port = *port;
  return address;
}

}  // namespace standin
