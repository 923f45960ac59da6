#pragma once

#include <memory>
#include <string>

#include "runtime/refc_obj.h"
#include "net/netmt_transport.h"
#include "net/settings_filter.h"
#include "tunnel/http_connection_context.h"
#include "tunnel/httpt_auth_engine.h"

namespace vopa {

// The relay connection through a web proxy's CONNECT tunnel, then TLS
// without peer verification over it. target goes into the request exactly
// as given ("host:port"); a proxy without a port is reached on 8080. The TLS
// transport, or the failure, arrives at sink.
void https_proxy_netmt(long long timeout, refc_obj<i_netmt_connect_sink> sink, const std::string& target,
                       const std::string& proxy, refc_obj<httpt_auth_engine::i_httpt_password> password,
                       refc_obj<i_netmt_connection_settings> settings);

// The context of a CONNECT attempt to target through proxy.
std::unique_ptr<c_http_connection_context> make_connect_context(
    long long timeout, const std::string& target, const std::string& proxy,
    refc_obj<httpt_auth_engine::i_httpt_password> password, refc_obj<i_netmt_connection_settings> settings);

// A connector that opens a TLS connection (no peer verification) straight to
// the server.
refc_obj<i_http_connector> make_ssl_connector(long long timeout, const std::string& host, int port,
                                              refc_obj<i_netmt_connection_settings> settings);

// A connector that opens a CONNECT tunnel with the context (a fresh copy for
// every connect), with TLS over it when tls is set.
refc_obj<i_http_connector> make_http_proxy_connector(std::unique_ptr<c_http_connection_context> context,
                                                     bool tls);

}  // namespace vopa

namespace vopa_httpt_netmt_tun_cpp {

// Takeovers of an accepted CONNECT: TLS over the tunnel, within the
// context's time-out; or the raw tunnel.
vopa::refc_obj<vopa::i_netmt_connect_sink> https_proxy_finish_connect(
    vopa::c_http_connection_context* context, vopa::httpt_auth_engine* auth,
    vopa::refc_obj<vopa::i_netmt_connect_sink> sink);
vopa::refc_obj<vopa::i_netmt_connect_sink> http_proxy_finish_connect(
    vopa::c_http_connection_context* context, vopa::httpt_auth_engine* auth,
    vopa::refc_obj<vopa::i_netmt_connect_sink> sink);

}  // namespace vopa_httpt_netmt_tun_cpp
