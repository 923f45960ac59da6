#pragma once

#include <optional>
#include <string>

namespace standin {

// An address the relay listens on: loopback only, any of 127.0.0.0/8.
struct listen_address {
  std::string host = "127.0.0.1";
  int port = 0;

  std::string text() const { return host + ":" + std::to_string(port); }
};

// "127.A.B.C:PORT", A, B and C decimal from 0 to 255 and PORT from 0 to
// 65535, digits only and no leading zeros; none for any other text.
std::optional<listen_address> parse_listen_address(const std::string& text);

// Whether the text is a dotted IPv4 address in 127.0.0.0/8, as above.
bool is_loopback_host(const std::string& host);

}  // namespace standin
