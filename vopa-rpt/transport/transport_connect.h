#pragma once

#include <string>

#include "net/netmt_transport.h"
#include "runtime/object.h"
#include "runtime/refc_obj.h"
#include "transport/httpt_password.h"
#include "transport/transport_candidate.h"
#include "transport/transport_method.h"

namespace vopa {

// The proxy account a tunnel attempt offers first, before it asks the
// provider (which may be empty: a proxy that wants more then fails the
// attempt).
struct attempt_credentials {
  std::string forced_user;
  std::string forced_password;
  object<httpt_password> provider;
};

// Starts the connection of one candidate with the method's connect function
// and returns at once; the outcome arrives at sink. The whole attempt runs
// under a connect time-out of timeout_ms, tunnels included; the time-out
// does not run while the provider is asked for credentials. proxy is the web
// proxy of a proxy method. mtu goes to the TCP settings of the connection.
// The candidate has an address and a port, and a GET/POST tunnel candidate
// its second address.
void start_attempt(const transport_method& method, const transport_candidate& candidate,
                   const std::string& proxy, long long timeout_ms, int mtu, attempt_credentials credentials,
                   const refc_obj<i_netmt_connect_sink>& sink);

}  // namespace vopa
