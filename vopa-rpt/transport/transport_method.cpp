/*
 * Holds the fixed table of connection methods, finds a method by its name and words a candidate
 * for logs and reports.
 */
#include "transport/transport_method.h"

#include "base/fmt.h"

namespace vopa {

const std::array<transport_method, 9>& transport_methods() {
  using k = transport_kind;
  using port = method_port;
  using proxy = method_proxy;
  // Built at the first call and kept until the program ends, so pointers from
  // find_transport_method stay valid. The two flags are tunnel and needs_original: https-proxy
  // counts as a tunnel although https-direct does not, and only the two httpt rows need the
  // original destination.
  static const std::array<transport_method, 9> table{{
      {k::direct, "direct", port::direct, proxy::none, false, false, "TCP connection to "},
      {k::wsstun_proxy, "wsstun-proxy", port::https, proxy::http, true, false, "Secure WebSocket tunnel to "},
      {k::wsstun_direct, "wsstun-direct", port::https, proxy::none, true, false, "Secure WebSocket connection to "},
      {k::wstun_proxy, "wstun-proxy", port::http, proxy::http, true, false, "WebSocket tunnel to "},
      {k::httpt_proxy, "httpt-proxy", port::http, proxy::http, true, true, "HTTP tunnel to "},
      {k::wstun_direct, "wstun-direct", port::http, proxy::none, true, false, "WebSocket connection to "},
      {k::httpt_direct, "httpt-direct", port::http, proxy::none, true, true, "HTTP tunnel to "},
      {k::https_proxy, "https-proxy", port::https, proxy::https, true, false, "HTTPS connection to "},
      {k::https_direct, "https-direct", port::https, proxy::none, false, false, "HTTPS connection to "},
  }};
  return table;
}

const transport_method* find_transport_method(const std::string& name) {
  // The comparison is exact, case included. The list marker "cut" has no row and gives null.
  for (const transport_method& method : transport_methods())
    if (name == method.name) return &method;
  return nullptr;
}

std::string describe_candidate(const transport_method& method, const std::string& host_port,
                               const std::string& proxy, int priority) {
  // A direct candidate for relay:443 with priority 5 reads "TCP connection to relay:443 (5)".
  std::string text = method.description + host_port;
  if (method.proxy != method_proxy::none) text += " through web proxy " + proxy;
  return text + stringify(" (", priority, ")");
}

}  // namespace vopa
