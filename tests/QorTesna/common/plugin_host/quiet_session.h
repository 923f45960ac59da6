#pragma once

#include <string>

#include "netbuf/netbuf.h"
#include "session/session.h"

namespace host_test {

// A session whose user interface does nothing: the base of the host tests'
// sessions, which only set what the plug-in host reads.
class quiet_session : public qor_tesna::session {
 public:
  using qor_tesna::session::session;

  void cb_login_failed() override {}
  void cb_server_connected() override {}
  void cb_running() override {}
  void cb_session_continue() override {}
  void cb_session_end() override {}
  void cb_peer_restarted() override {}
  void cb_connect_error(const std::string&) override {}
  void cb_service_reconnect(const std::string&) override {}
  void cb_server_request(const vopa::netbuf&) override {}
  bool cb_get_credentials(std::string&, std::string&) override { return false; }
  void cb_code_received(const std::string&, const std::string&, const std::string&, const std::string&,
                        const std::string&) override {}
};

}  // namespace host_test
