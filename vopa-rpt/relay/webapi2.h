#pragma once

#include <map>
#include <string>

#include "base/exception.h"
#include "json/element.h"
#include "runtime/fut.h"
#include "runtime/refc_obj.h"

namespace vopa::webapi2 {

// A web API client: calls methods of the relay server's web API over the
// relay service "WEBAPI2", keeping the web session token ("hs") that the
// server hands out.
class i_client : public virtual refc_obj_class {
 public:
  // Ends the client's connection.
  virtual void stop() = 0;
  // Replaces the session parameters; they go with the next request.
  virtual void set_session_params(const std::map<std::string, std::string>& params) = 0;
  // The JSON reply of one call; fails with the reason when the call fails
  // ("cannot connect", "broken", "clearing", ":" for an empty reply, or the
  // decoder's exception).
  virtual fut<qorjson::element> call(const std::string& method, const qorjson::element& params) = 0;
  // The session token, "" when none is held.
  virtual std::string get_session_token() = 0;
};

// What a client tells its owner.
class i_sink : public virtual refc_obj_class {
 public:
  virtual void on_connected() = 0;
  // The connection and the channel are up; the connection's connect options.
  virtual void on_connect_options(const std::map<std::string, std::string>& options) = 0;
  // The client has finished (at most once): "cannot connect", "missing
  // WEBAPI2 handler", "broken", "stop" or "close".
  virtual void on_closed(const exception& reason) = 0;
  // A reply changed the session token; "" when it was cleared.
  virtual void on_weblogin(const std::string& token) = 0;
};

// With a sink: a client made at once, which makes one connection in its life.
// Without one: a client that renews itself, opening a new connection for the
// next call after the previous one ended and keeping the last token.
// Every option also goes to the transport handle.
refc_obj<i_client> create(const std::map<std::string, std::string>& options,
                          refc_obj<i_sink> sink);

}  // namespace vopa::webapi2
