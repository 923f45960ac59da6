/*
 * Builds the ways through and around a web proxy: a CONNECT tunnel with TLS over it, a raw CONNECT
 * tunnel, and TLS straight to a server. The two finish functions are template arguments of the
 * connection class and decide what sink sees of an accepted tunnel. The connectors wrap the same
 * pieces behind one interface, so that a context can use them in place of plain TCP. A connector
 * keeps its own context, from which its connects are made.
 */
#include "tunnel/http_proxy_tunnel.h"

#include <utility>

#include "runtime/scheduler.h"
#include "tls/netmt_fake_ssl.h"
#include "net/connect_timeout.h"
#include "net/hostport.h"
#include "tunnel/http_connection.h"

namespace vopa_httpt_netmt_tun_cpp {

using namespace vopa;

refc_obj<i_netmt_connect_sink> https_proxy_finish_connect(c_http_connection_context* context,
                                                          httpt_auth_engine*,
                                                          refc_obj<i_netmt_connect_sink> sink) {
  // The handshake's own limit matches the time-out, so a handshake given up
  // does not keep its connection open.
  return netmt_fake_ssl_if_available(create_netmt_connect_timeout(scheduler_pool(), std::move(sink), context->timeout),
                                     context->timeout);
}

// Hands sink on unchanged, so no TLS layer and no further time-out is put over the tunnel.
refc_obj<i_netmt_connect_sink> http_proxy_finish_connect(c_http_connection_context*, httpt_auth_engine*,
                                                         refc_obj<i_netmt_connect_sink> sink) {
  return sink;
}

}  // namespace vopa_httpt_netmt_tun_cpp

namespace vopa {
namespace {

using tls_tunnel = c_http_connection<c_http_connection_context, vopa_httpt_netmt_tun_cpp::https_proxy_finish_connect>;
using raw_tunnel = c_http_connection<c_http_connection_context, vopa_httpt_netmt_tun_cpp::http_proxy_finish_connect>;

// Keeps a context only to pass host, port, time-out and settings to http_connect_step; its request
// and password stay unused.
class ssl_connector : public i_http_connector {
 public:
  ssl_connector(long long timeout, const std::string& host, int port,
                refc_obj<i_netmt_connection_settings> settings) {
    m_context.timeout = timeout;
    m_context.host = host;
    m_context.port = port;
    m_context.settings = std::move(settings);
  }

  void connect(refc_obj<i_netmt_connect_sink> sink) override {
    // m_context has no connector, so http_connect_step takes its TCP branch. The TLS layer sits
    // around the caller's sink, which therefore gets the TLS transport and not the TCP connection
    // below it.
    http_connect_step(m_context, netmt_fake_ssl_if_available(
                                     create_netmt_connect_timeout(scheduler_pool(), std::move(sink), m_context.timeout),
                                     m_context.timeout));
  }

 private:
  c_http_connection_context m_context;
};

class http_proxy_connector : public i_http_connector {
 public:
  // context must not be null: connect copies from it without a check.
  http_proxy_connector(std::unique_ptr<c_http_connection_context> context, bool tls)
      : m_context(std::move(context)), m_tls(tls) {}

  void connect(refc_obj<i_netmt_connect_sink> sink) override {
    // start takes ownership of the context it is given. Handing over a copy leaves m_context
    // intact, so the connector can be used again, and changes an attempt makes to its request do
    // not show up in the next one.
    auto attempt = std::make_unique<c_http_connection_context>(*m_context);
    if (m_tls)
      tls_tunnel::start(std::move(attempt), std::move(sink));
    else
      raw_tunnel::start(std::move(attempt), std::move(sink));
  }

 private:
  std::unique_ptr<c_http_connection_context> m_context;
  bool m_tls;
};

}  // namespace

// The address to connect to and the address asked for are kept apart: host and port name the
// proxy, while target appears only in the request. With target "relay:443" and proxy "gate", the
// context connects to gate on port 8080 and the request reads CONNECT relay:443. The connector
// stays empty, which http_connect_step takes as plain TCP to the proxy.
std::unique_ptr<c_http_connection_context> make_connect_context(
    long long timeout, const std::string& target, const std::string& proxy,
    refc_obj<httpt_auth_engine::i_httpt_password> password, refc_obj<i_netmt_connection_settings> settings) {
  auto context = std::make_unique<c_http_connection_context>();
  context->timeout = timeout;
  hostport at = hostport::parse(proxy, 8080);
  context->host = at.host;
  context->port = at.port;
  context->settings = std::move(settings);
  context->password = std::move(password);
  // Without this the authentication engine fails the exchange on a 407 instead of answering it.
  context->via_proxy = true;
  context->request = riro::get_http_request("CONNECT", target, 1, 1);
  context->request.set_field("User-Agent", "QOR");
  // HTTP/1.1 wants a Host field; some proxies refuse a CONNECT without one.
  context->request.set_field("Host", target);
  return context;
}

void https_proxy_netmt(long long timeout, refc_obj<i_netmt_connect_sink> sink, const std::string& target,
                       const std::string& proxy, refc_obj<httpt_auth_engine::i_httpt_password> password,
                       refc_obj<i_netmt_connection_settings> settings) {
  tls_tunnel::start(make_connect_context(timeout, target, proxy, std::move(password), std::move(settings)),
                    std::move(sink));
}

refc_obj<i_http_connector> make_ssl_connector(long long timeout, const std::string& host, int port,
                                              refc_obj<i_netmt_connection_settings> settings) {
  return refc_obj<i_http_connector>(new ssl_connector(timeout, host, port, std::move(settings)));
}

refc_obj<i_http_connector> make_http_proxy_connector(std::unique_ptr<c_http_connection_context> context,
                                                     bool tls) {
  return refc_obj<i_http_connector>(new http_proxy_connector(std::move(context), tls));
}

}  // namespace vopa
