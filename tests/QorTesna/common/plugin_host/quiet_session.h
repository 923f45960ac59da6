#pragma once

#include <memory>
#include <string>

#include "netbuf/netbuf.h"
#include "session/session.h"
#include "session/session_events.h"

namespace host_test {

// A user interface that does nothing.
class quiet_events : public qor_tesna::session_events {
 public:
  void cb_login_failed() override {}
  void cb_server_connected() override {}
  void cb_running() override {}
  void cb_session_continue() override {}
  void cb_session_end() override {}
  void cb_peer_restarted() override {}
  void cb_connect_error(const std::string&) override {}
  void cb_service_reconnect(const std::string&) override {}
  void cb_server_request(const vopa::netbuf&) override {}
  bool cb_get_credentials(qor_tesna::login_credentials&) override { return false; }
  void cb_code_received(const qor_tesna::code_grant&) override {}
};

// A session whose user interface does nothing: the base of the host tests'
// sessions, which only set what the plug-in host reads.
class quiet_session : public qor_tesna::session {
 public:
  explicit quiet_session(std::unique_ptr<qor_tesna::plugins_i> plugins = nullptr)
      : qor_tesna::session(std::make_unique<quiet_events>(), std::move(plugins)) {}
};

}  // namespace host_test
