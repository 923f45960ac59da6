#pragma once

#include <map>
#include <string>
#include <vector>

#include "netbuf/netbuf.h"

namespace qor_tesna {

// The session code the relay granted a desk.
struct code_grant {
  std::string code;
  std::string session_id;
  std::string grid;
  // The relay server's number as text; empty when the relay sent none.
  std::string server;
  // Empty when the relay sent none.
  std::string database_id;
};

// A message box a server command asks for; the flags word is the server's.
struct message_box {
  std::string title;
  std::string text;
  int flags = 0;
};

// The service address and tunnel port the relay named.
struct service_address {
  std::string address;
  std::string tunnel_port;
};

// The desk's log-in, handed over filled with what the session's
// configuration holds.
struct login_credentials {
  std::string user;
  std::string password;
};

// A web proxy on the way to the relay asks for an account.
struct proxy_challenge {
  // The proxy's host, colon and port.
  std::string proxy;
  // True when what was given to this proxy before was refused.
  bool refused = false;
  // The account to give, filled by the user interface.
  std::string user;
  std::string password;
};

// The plug-in catalogue: one string map per plug-in, as the server lists it.
using plugin_catalogue = std::vector<std::map<std::string, std::string>>;

// What one support session tells its user interface. The session owns the
// object it is given and calls it from its executor threads, never while
// no interface is attached; whatever a call throws is logged and dropped.
// cb_session_end and cb_login_failed are each the last call. A front end
// implements the pure calls; the others do nothing unless overridden.
class session_events {
 public:
  virtual ~session_events() = default;

  // A server command asks to show a message box.
  virtual void cb_message(const message_box&) {}
  // The desk's log-in was refused or given up.
  virtual void cb_login_failed() = 0;
  // The relay multiplexer and its services are up (every connection step).
  virtual void cb_server_connected() = 0;
  // The connection step finished successfully.
  virtual void cb_running() = 0;
  // The peer announced itself on the session channel.
  virtual void cb_session_continue() = 0;
  // The channel reported "session_connect".
  virtual void cb_session_connect() {}
  // The channel reported "stopped".
  virtual void cb_session_end() = 0;
  // The peer came back with a fresh stream; the plug-ins restart.
  virtual void cb_peer_restarted() = 0;
  // A reconnect attempt is about to start.
  virtual void cb_reconnecting() {}
  // The first connection step failed; the text is ready for display.
  virtual void cb_connect_error(const std::string& text) = 0;
  // The relay moved the service to another address.
  virtual void cb_service_reconnect(const std::string& address) = 0;
  // The relay named the service address and tunnel port to use.
  virtual void cb_service_address(const service_address&) {}
  // A server request the session does not handle itself.
  virtual void cb_server_request(const vopa::netbuf& request) = 0;
  // The desk's log-in needs a user name and password: true with both set,
  // false to decline.
  virtual bool cb_get_credentials(login_credentials& credentials) = 0;
  // The desk received its session code.
  virtual void cb_code_received(const code_grant& grant) = 0;
  // The server's plug-in catalogue, which the interface may complete or
  // replace before the session uses it.
  virtual void cb_query_plugins(plugin_catalogue&) {}
  // A web proxy asks for an account while the session connects the relay
  // and the connect options give none (or gave one it refused): true with
  // the challenge's user and password set, false to give none, which fails
  // that attempt. Called on a thread of the scheduler pool; the attempt's
  // time-out waits meanwhile, so the interface may ask a person.
  virtual bool cb_proxy_credentials(proxy_challenge&) { return false; }
};

}  // namespace qor_tesna
