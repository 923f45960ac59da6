/*
 * Opens the relay connection as a WebSocket. wstun_netmt is wstun_proxy_netmt with an empty proxy;
 * that builds a context with the upgrade request and the way to reach the relay, then starts a
 * wstun_connection on it. Once the response is accepted, wstun_finish_connect checks it against
 * the key kept in the context's request and wraps the caller's sink in a c_wstun::start_session,
 * which puts the frame transport on the connection.
 */
#include "tunnel/wstun.h"

#include <memory>
#include <utility>

#include "log/errlog.h"
#include "base/exception.h"
#include "base/tokens.h"
#include "http/url.h"
#include "crypto/digest.h"
#include "crypto/random_bytes.h"
#include "net/hostport.h"
#include "base/strings.h"
#include "text/base64.h"
#include "tunnel/http_connection.h"
#include "tunnel/http_proxy_tunnel.h"
#include "tunnel/wstun_transport.h"

namespace {

using namespace vopa;

// RFC 6455: the server proves it read the key by hashing it with this.
const char websocket_key_guid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// The nonce length RFC 6455 prescribes; in base64 it becomes 24 characters, the last two being
// "==".
constexpr int websocket_key_bytes = 16;

std::string base64(const std::string& bytes) {
  return riro::encode_base64(bytes.data(), static_cast<int>(bytes.size()), riro::base64_encoding).to_string();
}

// Made anew for each upgrade request, so an accept value worked out for another request does not
// match this one.
std::string new_websocket_key() {
  std::string nonce;
  riro::crypto_random_bytes(nonce, websocket_key_bytes, true);
  return base64(nonce);
}

// The hash runs over the base64 text of the key, as sent in the header, not over the 16 bytes
// behind it. SHA-1 yields 20 bytes, so the result has 28 characters.
std::string expected_accept(const std::string& key) {
  riro::sha1 digest;
  const std::string keyed = key + websocket_key_guid;
  digest.update(keyed.data(), keyed.size());
  return base64(digest.finish());
}

// Blanks around a value would otherwise break the exact comparisons in wstun_finish_connect.
std::string trimmed_field(const riro::http& head, const std::string& name) {
  std::string value = head.get_field(name);
  trim(&value);
  return value;
}

// Through a proxy the connector opens the CONNECT tunnel to host and port
// (and TLS over it when asked); the upgrade request then goes through that
// tunnel to the relay, which is no proxy: it may not ask for credentials.
std::unique_ptr<c_http_connection_context> make_upgrade_context(
    long long timeout, const std::string& target, const std::string& proxy, bool tls,
    refc_obj<httpt_auth_engine::i_httpt_password> password, refc_obj<i_netmt_connection_settings> settings) {
  const hostport server = hostport::parse(target, 0);
  url address;
  address.protocol = "http";
  address.host = server.host;
  // "relay" and "relay:80" both end up as 0 here, and resolve_port() below turns that into the
  // port to connect to. The protocol stays "http" with TLS as well, so a target without a port
  // means 80 there too.
  address.port = server.port == 80 ? 0 : static_cast<unsigned>(server.port);
  address.path = "/";

  auto context = std::make_unique<c_http_connection_context>();
  context->timeout = timeout;
  context->host = server.host;
  context->port = static_cast<int>(address.resolve_port());
  context->password = password;
  context->via_proxy = false;
  if (!proxy.empty()) {
    context->connector = make_http_proxy_connector(
        make_connect_context(timeout, hostport::make(context->host, context->port), proxy, password, settings), tls);
  } else if (tls) {
    context->connector = make_ssl_connector(timeout, context->host, context->port, settings);
  } else {
    // No connector on this path, so the context itself carries the settings for the TCP
    // connection; in the branches above they went into the connector.
    context->settings = settings;
  }

  riro::http& request = context->request;
  request = riro::get_http_request("GET", "/webaccess/wstun", 1, 1);
  request.set_field("Connection", "keep-alive, Upgrade");
  request.set_field("Host", address.get_http_host());
  request.set_field("Origin", address.as_string(urlencode_unreserved));
  // wstun_finish_connect reads this field back from the context's request, so the request must
  // keep it unchanged until the response has been checked.
  request.set_field("Sec-WebSocket-Key", new_websocket_key());
  request.set_field("Sec-WebSocket-Version", "13");
  request.set_field("Upgrade", "websocket");
  request.set_field("User-Agent", "QOR");
  return context;
}

using wstun_connection = c_http_connection<c_http_connection_context, vopa_httpt_netmt_tun_cpp::wstun_finish_connect>;

}  // namespace

namespace vopa_httpt_netmt_tun_cpp {

refc_obj<i_netmt_connect_sink> wstun_finish_connect(c_http_connection_context* context, httpt_auth_engine* auth,
                                                    refc_obj<i_netmt_connect_sink> sink) {
  const riro::http& response = auth->get_response();
  // Tokens of both fields are case-insensitive (RFC 7230, RFC 6455).
  if (riro::lc(trimmed_field(response, "Upgrade")) != "websocket")
    throw exception::function("wstun_finish_connect");
  // The field is a list, such as "keep-alive, Upgrade", hence a search in the lowercased text
  // instead of a comparison of the whole value.
  if (riro::lc(response.get_field("Connection")).find("upgrade") == std::string::npos)
    throw exception::function("wstun_finish_connect");
  // Compared without lowering the case, since case carries information in base64.
  if (trimmed_field(response, "Sec-WebSocket-Accept") !=
      expected_accept(context->request.get_field("Sec-WebSocket-Key")))
    throw exception::function("wstun_finish_connect");
  errlog("WebSockets").log(0, "connection established");
  return refc_obj<i_netmt_connect_sink>(new c_wstun::start_session(std::move(sink)));
}

}  // namespace vopa_httpt_netmt_tun_cpp

namespace vopa {

void wstun_proxy_netmt(long long timeout, refc_obj<i_netmt_connect_sink> sink, const std::string& target,
                       const std::string& proxy, bool tls,
                       refc_obj<httpt_auth_engine::i_httpt_password> password,
                       refc_obj<i_netmt_connection_settings> settings) {
  std::unique_ptr<c_http_connection_context> context;
  // sink is not moved inside this block, so the handler can still report to it.
  try {
    context = make_upgrade_context(timeout, target, proxy, tls, std::move(password), std::move(settings));
  } catch (const exception& e) {
    // No random key, for example: the outcome still goes to the sink.
    sink->failed(e);
    return;
  }
  // Outside the try block: sink is given away here, so an exception from start goes to the caller
  // and not to failed().
  wstun_connection::start(std::move(context), std::move(sink));
}

void wstun_netmt(long long timeout, refc_obj<i_netmt_connect_sink> sink, const std::string& target, bool tls,
                 refc_obj<httpt_auth_engine::i_httpt_password> password,
                 refc_obj<i_netmt_connection_settings> settings) {
  wstun_proxy_netmt(timeout, std::move(sink), target, std::string(), tls, std::move(password),
                    std::move(settings));
}

}  // namespace vopa
