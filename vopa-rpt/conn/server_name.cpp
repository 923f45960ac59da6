/*
 * Decides whether a server name may become the relay destination for a pattern.
 * server_name_allowed strips the load-balancer prefix and then treats IP literals and host names
 * separately; a host name must lie in the domain that relay_domain derives from the pattern.
 * Nothing is stored between calls.
 */
#include "conn/server_name.h"

#include <algorithm>

#include "base/ip_address.h"
#include "base/strings.h"
#include "conn/lb_server.h"
#include "conn/relay_target.h"

namespace vopa {
namespace {

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// A DNS host name: labels of 1 to 63 letters, digits and '-', neither
// beginning nor ending with '-', joined by single dots; 253 characters at most.
bool is_host_name(const std::string& text) {
  if (text.empty() || text.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::size_t end = dot == std::string::npos ? text.size() : dot;
    // The empty-label test comes first because the character tests need at least one character. It
    // also refuses a trailing dot: "a.b." ends in an empty label.
    if (end == start || end - start > 63 || text[start] == '-' || text[end - 1] == '-')
      return false;
    if (!std::all_of(text.begin() + start, text.begin() + end, is_label_char)) return false;
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::string destination_host(const std::string& pattern) {
  if (ip_address::is_ip(pattern)) return pattern;
  // Brackets are handled before ports are cut, as an IPv6 literal contains colons: "[::1]:443"
  // gives "::1".
  if (pattern.starts_with('[')) {
    const std::size_t close = pattern.find(']');
    if (close != std::string::npos) return pattern.substr(1, close - 1);
  }
  return without_ports(pattern);
}

std::string relay_domain(const std::string& pattern) {
  if (pattern.find('*') != std::string::npos) {
    const std::string domain = without_ports(boost_transport_tgt(pattern));
    // A single label such as ".com" from "geo*.com" is refused, as it would admit every name below
    // it.
    const bool two_labels =
        domain.size() > 1 && domain[0] == '.' && domain.find('.', 1) != std::string::npos;
    return two_labels ? domain : std::string();
  }
  const std::string host = destination_host(pattern);
  const std::size_t dot = host.find('.');
  if (dot == std::string::npos || ip_address::is_ip(host)) return {};
  // "relay.example.com" gives ".example.com"; for "example.com" the parent ".com" is too wide, so
  // the host itself becomes the domain.
  const std::string parent = host.substr(dot);
  if (parent.find('.', 1) != std::string::npos) return parent;
  return "." + host;
}

bool server_name_allowed(const std::string& server, const std::string& pattern) {
  std::string host = server;
  int number = no_lb_server;
  extract_lb_server(number, host);
  if (dns_lb_mode(pattern, host)) return true;
  if (ip_address::is_ip(host)) return ip_address::is_ip(destination_host(pattern));
  if (!is_host_name(host)) return false;
  const std::string domain = relay_domain(pattern);
  // The added dot lets "example.com" match ".example.com" while "myexample.com" does not.
  return !domain.empty() && riro::lc("." + host).ends_with(riro::lc(domain));
}

}  // namespace vopa
