#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "netbuf/netbuf.h"
#include "notification/notification.h"
#include "plugin_host/plugins.h"
#include "runtime/refc_obj.h"
#include "session/session.h"
#include "session/session_events.h"
#include "sessions_list/sessions_updater.h"
#include "tools/console/console_output.h"
#include "tools/console/exit_request.h"
#include "tools/console/json_line.h"
#include "tools/console/proxy_accounts.h"

namespace qor_console {

// The per-session controller of the console: the user interface of one
// support session, each of whose callbacks prints one JSON line
// ({"cb":"<name>",...}). A failed log-in or first connection ends the
// program at once (code 1); after cb_session_end the program ends when the
// session, which owns its controller, is destroyed, that is once the queued
// results have been posted.
//
// Its state node is "ss." + n + "_c" (client) or "_d" (desk) and its list id
// "ss_" + n + "_c"/"_d", n counting the controllers of the process from 1.
// The session is in the grid's sessions list under its list id, which
// becomes the database id when the code comes with one; it leaves the list
// at the session's end. No settings path is set.
class console_controller : public qor_tesna::session_events {
 public:
  // Makes a session, in its shared handle, whose user interface is a new
  // controller (owned by the session, handed out in controller), and adds
  // the session to the grid's sessions list.
  // Web proxies that ask for an account get their answer from proxies.
  static vopa::object<qor_tesna::session> make_session(bool client, const std::string& grid,
                                                       console_output& out, exit_request& exit,
                                                       proxy_accounts& proxies,
                                                       console_controller*& controller);
  // The session's last handle went: ends the program (code 0 unless an end
  // was asked for before).
  ~console_controller() override;

  // Makes the node a copy of "config" (with "this" naming the node), gives
  // it the grid's connect parameters and binds the session to it.
  void bind(const std::map<std::string, std::string>& connect_params,
            vopa::refc_obj<qor_tesna::notification_i> notification);

  const std::string& node() const { return m_node; }
  const std::string& list_id() const { return m_list_id; }
  const std::string& grid() const { return m_grid; }
  bool is_client() const { return m_client; }

  // Queues a result (a name and a string map) that goes to the server once
  // the session has ended.
  void queue_result(const std::string& name, const std::map<std::string, std::string>& fields);
  // {"type":...,"connection":...,"silent_ms":...,"link_check":...,
  // "channel":...}: the link as the session sees it now ("up", "down",
  // "reconnecting") and the milliseconds since the peer was last heard (-1
  // without a channel), then what the last link check found ("up" or
  // "down") and the channel's last status.
  json_line status() const;
  // The session's plug-in states (its node's "plugins"), as JSON; "{}"
  // when there are none.
  std::string plugin_states() const;
  // Sends data on the plug-in's sub-channel as the plug-in of this end
  // would: the send end's result, or -1 when the plug-in has no open
  // socket. The sub-channel goes to channel (-1 when none).
  int send_to_plugin(const std::string& plugin_name, const std::string& data, int& channel) const;

  void cb_message(const qor_tesna::message_box& box) override;
  void cb_login_failed() override;
  void cb_server_connected() override;
  void cb_running() override;
  void cb_session_continue() override;
  void cb_session_connect() override;
  void cb_session_end() override;
  void cb_peer_restarted() override;
  void cb_reconnecting() override;
  // {"cb":"connect_error","text":...} with the session's text as plain
  // text and, where the relay's answer or the web proxies tell why, a
  // "reason" ("no_session", "code_in_use", "proxy_credentials") and a line
  // that says it.
  void cb_connect_error(const std::string& text) override;
  void cb_service_reconnect(const std::string& address) override;
  void cb_service_address(const qor_tesna::service_address& service) override;
  void cb_server_request(const vopa::netbuf& request) override;
  bool cb_get_credentials(qor_tesna::login_credentials& credentials) override;
  void cb_code_received(const qor_tesna::code_grant& grant) override;
  // The packaged catalogue when the server lists none.
  void cb_query_plugins(qor_tesna::plugin_catalogue& list) override;
  bool cb_proxy_credentials(qor_tesna::proxy_challenge& challenge) override;

 private:
  console_controller(qor_tesna::plugins* manager, bool client, const std::string& grid,
                     console_output& out, exit_request& exit, proxy_accounts& proxies);
  vopa::refc_obj<qor_tesna::configuration_i> config() const { return m_session->config(); }
  void report(const std::string& callback);
  void say(const json_line& line);
  // Writes the code line to the file "options.code-output-file" names.
  void write_code_file(const std::string& line);

  // The session that owns this controller, set right after it is made.
  qor_tesna::session* m_session = nullptr;
  // The session's plug-in manager, owned by the session.
  qor_tesna::plugins* const m_manager;
  console_output& m_out;
  exit_request& m_exit;
  proxy_accounts& m_proxies;
  const bool m_client;
  const std::string m_node;
  const std::string m_list_id;
  const std::string m_grid;
  vopa::refc_obj<qor_tesna::i_sessions_updater> m_sessions;
  // The session's id in the list; empty once the session has left it.
  std::mutex m_id_mutex;
  std::string m_session_id;
  std::mutex m_queue_mutex;
  std::vector<vopa::netbuf> m_queued_results;
};

}  // namespace qor_console
