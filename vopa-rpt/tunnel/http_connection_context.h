#pragma once

#include <string>

#include "runtime/refc_obj.h"
#include "http/http_header.h"
#include "net/netmt_transport.h"
#include "net/settings_filter.h"
#include "tunnel/httpt_auth_engine.h"

namespace vopa {

// Opens the byte connection of a tunnel in a way other than plain TCP:
// through a CONNECT tunnel, or with TLS. Delivers the connection, or the
// failure, to sink.
class i_http_connector : public virtual refc_obj_class {
 public:
  ~i_http_connector() override = default;
  virtual void connect(refc_obj<i_netmt_connect_sink> sink) = 0;
};

// What one tunnel connection attempt needs: where to connect, how, and the
// request to send. A copy shares settings, connector and password provider
// and copies the request.
struct c_http_connection_context {
  virtual ~c_http_connection_context() = default;

  long long timeout = 0;  // connect and handshake time-out, ms
  refc_obj<i_netmt_connection_settings> settings;
  std::string host;  // the proxy when going through one, else the server
  int port = 0;
  refc_obj<i_http_connector> connector;  // empty: plain TCP to host and port
  riro::http request;
  refc_obj<httpt_auth_engine::i_httpt_password> password;
  // host is a configured proxy; only then may it ask for proxy credentials.
  bool via_proxy = false;
};

// Makes the byte connection for the context: through its connector, or plain
// TCP to host and port with the connect time-out and the settings filter.
void http_connect_step(c_http_connection_context& context, refc_obj<i_netmt_connect_sink> sink);

}  // namespace vopa
