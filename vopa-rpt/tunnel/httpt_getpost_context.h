#pragma once

#include <memory>
#include <string>

#include "runtime/refc_obj.h"
#include "conn/lb_server.h"
#include "http/http_header.h"
#include "net/settings_filter.h"
#include "tunnel/http_connection_context.h"
#include "tunnel/httpt_auth_engine.h"

namespace vopa {

// The request context of one GET or POST connection of the GET/POST tunnel.
// The base's host and port name the proxy when has_proxy is set, else the
// relay; the request always names the relay (an absolute URL through a
// proxy, the path alone without one).
struct c_http_getpost_context : c_http_connection_context {
  bool has_proxy = false;
  std::string target_host;  // the relay
  int target_port = 0;      // 0 stands for 80
  int lb = no_lb_server;    // the relay's load-balancer number
  std::string session_id;   // the same in every request of one tunnel
  std::string original;     // the relay address as the caller knows it
  bool first = false;       // only the first GET of a tunnel
  // Where the finish step writes the accepted response's content length;
  // set in GET contexts only.
  std::shared_ptr<long long> length;
};

// The context of a tunnel's first GET to target ("host[:port]", port 80 by
// default), through proxy ("host[:port]", port 8080 by default) unless proxy
// is empty. Its request carries a new session id. Throws vopa::exception
// when no random bytes can be had.
std::unique_ptr<c_http_getpost_context> make_getpost_first_context(
    long long timeout, const std::string& target, const std::string& proxy, const std::string& original,
    refc_obj<httpt_auth_engine::i_httpt_password> password, refc_obj<i_netmt_connection_settings> settings);

// Two unsigned 64-bit numbers from 16 random bytes, in decimal, joined: 2 to
// 40 digits.
std::string make_getpost_session_id();

// "/webaccess/" and the lower-case hexadecimal form of the query "id=<id>".
std::string getpost_path(const std::string& session_id);

// Fits the connection and the request to the context's relay: where to
// connect (without a proxy), the request target, "Host" and the
// load-balancer "Cookie".
void prepare_getpost_context(c_http_getpost_context& context);

// The POST context that goes with a GET context: the same request with the
// method POST and a body of octets that no cache may keep. Its
// "Content-Length" is set for each POST.
c_http_getpost_context make_getpost_post_context(const c_http_getpost_context& get);

// Moves the context to the relay host and load-balancer number that the
// response's "Server" field names, when that is a host in the relay's
// domain; true when the context changed.
bool update_getpost_target(c_http_getpost_context& context, const riro::http& response);

}  // namespace vopa
