/*
 * Splits and builds host-and-port text, with ip_address deciding what counts as a literal. parse
 * looks for brackets first and tests for IPv6 before it splits at a colon, since the literal's own
 * colons would otherwise pass for the port separator.
 */
#include "net/hostport.h"

#include <charconv>

#include "base/ip_address.h"

namespace vopa {
namespace {

// The port at the start of text when it is one from 1 to 65535.
void read_port(const std::string& text, int& port) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  // Reading stops at the first character that is no digit, so "443/x" gives 443. With "abc", "-1"
  // or a number too large for unsigned, error is set and port keeps its value.
  const auto [rest, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || value < 1 || value > 65535) return;
  port = static_cast<int>(value);
}

}  // namespace

hostport hostport::parse(const std::string& text, int default_port) {
  hostport result{std::string(), default_port};
  std::string working = text;

  const std::size_t open = text.find('[');
  const std::size_t close = text.find(']');
  if (open != std::string::npos && close != std::string::npos && open < close) {
    // Searching from the closing bracket skips the colons of the address itself.
    const std::size_t colon = text.find(':', close);
    if (colon != std::string::npos) read_port(text.substr(colon + 1), result.port);
    working = text.substr(open + 1, close - open - 1);
  }

  if (ip_address::is_ipv6(working)) {
    result.host = ip_address::cleanup(working, true);
    return result;
  }
  const std::size_t colon = working.find(':');
  if (colon != std::string::npos) {
    read_port(working.substr(colon + 1), result.port);
    working.resize(colon);
  }
  result.host = ip_address::is_ipv4(working) ? ip_address::cleanup(working, true) : working;
  return result;
}

std::string hostport::make(const std::string& host, int port) {
  std::string text = host;
  if (ip_address::is_ipv6(text)) {
    text = ip_address::cleanup(text, true);
    // Tested again because cleanup turns a mapped address into dotted IPv4, which takes no
    // brackets.
    if (port != 0 && ip_address::is_ipv6(text)) return "[" + text + "]:" + std::to_string(port);
  } else if (ip_address::is_ipv4(text)) {
    text = ip_address::cleanup(text, true);
  }
  if (port != 0) return text + ":" + std::to_string(port);
  return text;
}

}  // namespace vopa
