#pragma once

#include <string>

#include "runtime/refc_obj.h"
#include "net/netmt_transport.h"
#include "net/settings_filter.h"
#include "tunnel/http_connection_context.h"
#include "tunnel/httpt_auth_engine.h"

namespace vopa {

// The relay connection as a WebSocket tunnel: a GET of "/webaccess/wstun"
// upgraded to WebSocket on target ("host" or "host:port", port 80 when none
// is given), through the web proxy's CONNECT tunnel when proxy is not empty,
// with TLS (no peer verification) under the WebSocket connection when tls is
// set. Returns at once; the tunnel's transport (a c_wstun, which carries the
// stream in binary frames), or the failure, arrives at sink. timeout bounds
// the connect, the silence during each handshake and, several times over,
// each handshake as a whole. settings apply to the TCP connection to the
// first hop; password answers the proxy's requests for credentials.
void wstun_proxy_netmt(long long timeout, refc_obj<i_netmt_connect_sink> sink, const std::string& target,
                       const std::string& proxy, bool tls,
                       refc_obj<httpt_auth_engine::i_httpt_password> password,
                       refc_obj<i_netmt_connection_settings> settings);

// The same without a proxy.
void wstun_netmt(long long timeout, refc_obj<i_netmt_connect_sink> sink, const std::string& target, bool tls,
                 refc_obj<httpt_auth_engine::i_httpt_password> password,
                 refc_obj<i_netmt_connection_settings> settings);

}  // namespace vopa

namespace vopa_httpt_netmt_tun_cpp {

// Takeover of an accepted upgrade: checks the response's "Upgrade",
// "Connection" and "Sec-WebSocket-Accept" fields against the request and
// returns the sink that puts a c_wstun on the connection. Throws the
// function exception "wstun_finish_connect" when a check fails.
vopa::refc_obj<vopa::i_netmt_connect_sink> wstun_finish_connect(vopa::c_http_connection_context* context,
                                                                vopa::httpt_auth_engine* auth,
                                                                vopa::refc_obj<vopa::i_netmt_connect_sink> sink);

}  // namespace vopa_httpt_netmt_tun_cpp
