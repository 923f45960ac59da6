#pragma once

#include <array>
#include <string>

namespace vopa {

// The nine ways of the transport selection to reach the relay server, in the
// order in which the list builder walks them for each destination.
enum class transport_kind {
  direct,         // TCP
  wsstun_proxy,   // TLS WebSocket through a web proxy's CONNECT tunnel
  wsstun_direct,  // TLS WebSocket
  wstun_proxy,    // WebSocket through a web proxy's CONNECT tunnel
  httpt_proxy,    // GET/POST tunnel through a web proxy
  wstun_direct,   // WebSocket
  httpt_direct,   // GET/POST tunnel
  https_proxy,    // TLS through a web proxy's CONNECT tunnel
  https_direct,   // TLS
};

// Which of the destination's ports a method's candidates use.
enum class method_port {
  direct,  // one candidate per direct port
  http,    // the HTTP tunnel port
  https,   // the HTTPS tunnel port
};

// Which web proxy of the destination a method goes through.
enum class method_proxy { none, http, https };

struct transport_method {
  transport_kind kind;
  const char* name;
  method_port port;
  method_proxy proxy;
  // A tunnel takes the proxy account; the TCP and TLS connections do not.
  bool tunnel;
  // The original destination is the candidate's second address.
  bool needs_original;
  // The description up to the target's host and port.
  const char* description;
};

const std::array<transport_method, 9>& transport_methods();

// The method of that name; null for a name of no method.
const transport_method* find_transport_method(const std::string& name);

// What the trial logs and reports of a candidate: the method's words, the
// host and port, the web proxy when the method uses one, and the priority,
// e.g. "HTTP tunnel to relay:80 through web proxy p:3128 (996)".
std::string describe_candidate(const transport_method& method, const std::string& host_port,
                               const std::string& proxy, int priority);

}  // namespace vopa
