// Temporary: the least of the login, code request and join, of the channel
// factory and of the session channel that the connection step needs to link
// and run, until their own files land. Removed when they do.
#include <string>

#include "base/exception.h"
#include "log/errlog.h"
#include "session/connection_factory.h"
#include "session/error_connect.h"
#include "session/session.h"
#include "vopa-conn-qortesna/rpt_safe_channel.h"

namespace qor_tesna {

// A stored sid_string counts as logged in. The callback is asked only when user name and password
// are both empty, so either one alone goes to the server as it is; false means the callback gave
// nothing.
bool session::rpc_login() {
  if (!m_config->get("session_params.sid_string").empty()) return true;
  std::string user = m_config->get("auth.username");
  std::string password = m_config->get("auth.password");
  if (user.empty() && password.empty() && !callback()->cb_get_credentials(user, password))
    return false;
  rpc()->co_login_plaintext(user, password);
  return true;
}

// With a sid_string in the configuration the session is continued with its stored
// desk_private_key; otherwise a new grant is fetched, stored and shown.
bool session::rpc_request_code() {
  std::map<std::string, std::string> params = m_config->get_map("session_params");
  if (!params["sid_string"].empty()) {
    rpc()->co_continue2(0, params["desk_private_key"], params["sid_string"]);
    return true;
  }
  qor::session_grant grant;
  try {
    rpc()->co_create_session2(grant);
  } catch (const qor::control_rpc::exception& e) {
    throw vopa::error_connect("", get_lang_description(e));
  }
  // Stored before the interface is told, so a repeated call finds sid_string and continues this
  // session instead of creating a second one.
  m_config->append("session_params", {{"code", grant.code},
                                      {"sid_string", grant.session_id},
                                      {"key_string", grant.key},
                                      {"grid_string", grant.grid},
                                      {"desk_private_key", grant.desk_private_key}});
  ui_call(
      [&](session& ui) { ui.cb_code_received(grant.code, grant.session_id, grant.grid, "", ""); });
  return true;
}

void session::rpc_resolve_session(vopa::object<vopa::rptSafeChannel>) {
  std::map<std::string, std::string> params = m_config->get_map("session_params");
  std::string sid = params["sid_string"];
  std::string key = params["key_string"];
  unsigned long long sequence = 0;
  std::string redirect = rpc()->co_resolve_session2(params["code"], sid, key, sequence);
  // Written back before a redirect can throw, so the next attempt starts from these values.
  m_config->append("session_params", {{"sid_string", sid}, {"key_string", key}});
  if (redirect.empty()) redirect = rpc()->co_i_am_client3(sid, key);
  if (redirect.empty()) return;
  // Cuts the port: "relay1:443" becomes "relay1". Without a colon find gives npos and the whole
  // text stays.
  redirect = redirect.substr(0, redirect.find(':'));
  m_config->set("connect_params.connect", redirect);
  m_config->set("connect_params.original", redirect);
  throw vopa::repeat_connect();
}

vopa::object<vopa::rptChannel> session::establish_session_channels(
    vopa::object<vopa::rptChannelSink>) {
  log("session channel not available in this build");
  throw vopa::repeat_connect();
}

session::connection_factory::connection_factory(vopa::object<session> owner)
    : m_session(std::move(owner)) {}

vopa::object<vopa::rptChannel> session::connection_factory::get_channel(
    vopa::object<vopa::rptChannelSink> sink) {
  // The reference is copied under the lock and used outside it: the channel set-up does not hold
  // the mutex, and the session outlives a clear() that runs meanwhile.
  vopa::object<session> owner;
  {
    vopa::rec_lock lock(m_mutex);
    owner = m_session;
  }
  if (!owner) throw vopa::exception("cleared");
  return owner->establish_session_channels(std::move(sink));
}

void session::connection_factory::clear() {
  // Declared before the lock, so it is destroyed after the unlock; if this was the last reference,
  // the session ends without the mutex held.
  vopa::object<session> dropped;
  vopa::rec_lock lock(m_mutex);
  dropped = std::move(m_session);
  m_session.reset();
}

}  // namespace qor_tesna
