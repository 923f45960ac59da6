#pragma once

#include <string>

namespace vopa {

// The one check for every host name the relay hands the client to connect
// to next (the "Server" field of a response, the multiplexer's service
// address, the reconnect queue's server): such a name comes from the
// network, so it may only move the client within the relay operator the
// original destination (the pattern, possibly with its port list) names.

// Whether server, optionally with a load-balancer prefix, may form the
// target:
// - in DNS load-balancer mode (dns_lb_mode) any IPv4 literal, since the
//   address is then made from the pattern's own domain;
// - an IP literal when the pattern's host is itself an IP literal (a relay
//   reached by its address hands out addresses);
// - otherwise a DNS host name inside the pattern's relay domain
//   (relay_domain).
// Everything else is refused: other IP literals, names outside the domain,
// text that is no host name.
bool server_name_allowed(const std::string& server, const std::string& pattern);

// The domain suffix a server name must end in, "" when the pattern allows no
// name: for a pattern with "*" its domain (boost_transport_tgt); otherwise
// the pattern's host from its first dot on, or the host itself when that part
// is a single label. The suffix always has two labels or more, so that no
// pattern lets a server send the client anywhere under a top-level domain; a
// one-label host and an IP literal have none.
//   "geo*.relay.example.com" -> ".relay.example.com"
//   "relay.example.com:443"  -> ".example.com"      "example.com" -> ".example.com"
std::string relay_domain(const std::string& pattern);

// The host of an original destination: an IP literal as it is, the address
// inside the brackets of "[IPv6]:ports", otherwise the text before the port
// list.
std::string destination_host(const std::string& pattern);

}  // namespace vopa
