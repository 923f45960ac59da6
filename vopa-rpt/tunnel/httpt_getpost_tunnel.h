#pragma once

#include <string>

#include "runtime/refc_obj.h"
#include "net/netmt_transport.h"
#include "net/settings_filter.h"
#include "tunnel/http_connection.h"
#include "tunnel/httpt_auth_engine.h"
#include "tunnel/httpt_getpost_context.h"

// The GET/POST tunnel: the relay connection's two byte streams carried in
// plain HTTP requests, the relay's bytes in the bodies of a chain of GET
// responses, ours in the bodies of a chain of POST requests, all on one path
// under "/webaccess/" naming a session id. Through a proxy the requests are
// ordinary proxy requests with an absolute URL.

namespace vopa_httpt_netmt_tun_cpp {

// Takeover of an accepted GET or POST. A GET response must announce a body
// of at least one byte; its length goes to the context's length cell. The
// first GET of a tunnel is handed to a new session (moved to the relay host
// the response's "Server" field names, when that is allowed); every later
// connection goes to sink, its session's accept sink.
vopa::refc_obj<vopa::i_netmt_connect_sink> httpt_finish_connect(
    vopa::c_http_getpost_context* context, vopa::httpt_auth_engine* auth,
    vopa::refc_obj<vopa::i_netmt_connect_sink> sink);

}  // namespace vopa_httpt_netmt_tun_cpp

namespace vopa {

// One GET or POST connection of the tunnel.
using httpt_getpost_connection =
    c_http_connection<c_http_getpost_context, vopa_httpt_netmt_tun_cpp::httpt_finish_connect>;

// Opens a GET/POST tunnel to target ("host[:port]", port 80 by default)
// through proxy ("host[:port]", port 8080 by default), or straight to the
// relay when proxy is empty. original is the relay address as the caller
// configured it: a "Server" field may move the tunnel only to a host in its
// domain. timeout in ms bounds each connect and each handshake. Returns at
// once; the session's transport, or the failure, arrives at sink.
void httpt_proxy_netmt(long long timeout, refc_obj<i_netmt_connect_sink> sink, const std::string& target,
                       const std::string& proxy, const std::string& original,
                       refc_obj<httpt_auth_engine::i_httpt_password> password,
                       refc_obj<i_netmt_connection_settings> settings);

// httpt_proxy_netmt without a proxy.
void httpt_netmt(long long timeout, refc_obj<i_netmt_connect_sink> sink, const std::string& target,
                 const std::string& original, refc_obj<httpt_auth_engine::i_httpt_password> password,
                 refc_obj<i_netmt_connection_settings> settings);

}  // namespace vopa
