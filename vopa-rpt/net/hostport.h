#pragma once

#include <string>

namespace vopa {

// The host-and-port text of every address the relay stack connects to:
// "host:port", "a.b.c.d:port" or "[v6]:port".
struct hostport {
  std::string host;
  int port = 0;

  // Splits text into host and port. The port is taken only when the text
  // after the colon starts with a number from 1 to 65535; otherwise
  // default_port stays. An IPv6 literal without brackets is not split at its
  // colons. IP literals come back in their canonical form (a mapped IPv4
  // address as dotted IPv4); names unchanged.
  //   parse("[2001:db8::1]:8443", 80) -> {"2001:db8::1", 8443}
  //   parse("relayhost:abc", 80)      -> {"relayhost", 80}
  static hostport parse(const std::string& text, int default_port);

  // The text for host and port; port 0 gives the host alone.
  //   make("2001:db8::1", 443)      -> "[2001:db8::1]:443"
  //   make("::ffff:192.0.2.1", 80)  -> "192.0.2.1:80"
  static std::string make(const std::string& host, int port);
};

}  // namespace vopa
