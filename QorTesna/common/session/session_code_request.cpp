// The desk's session code: continues the session it already has, or asks
// the relay for a new one (or for the one a resume string names), stores
// what the relay granted and tells the user interface and the notification
// file.
#include <map>
#include <string>

#include "base/fmt.h"
#include "base/number_text.h"
#include "base/url_encoding.h"
#include "log/errlog.h"
#include "runtime/notify_sink.h"
#include "session/error_connect.h"
#include "session/session.h"

namespace qor_tesna {
namespace {

const char* const area = "rpc_request_code";

// The server number a relay that sends none leaves in place.
constexpr int server_not_sent = -101;

// The state line a refused code request writes to the notification file.
constexpr unsigned long long state_code_refused = 32768;

void area_log(const std::string& text) { vopa::errlog(area).log(0, text); }

}  // namespace

bool session::rpc_request_code() {
  std::map<std::string, std::string> params = m_config->get_map("session_params");
  vopa::object<qor::control_rpc> client = rpc();
  if (!params["sid_string"].empty()) {
    area_log("resuming session");
    client->co_continue2(vopa::destringify<unsigned long long>(params["channel_seq"]),
                         params["desk_private_key"], params["sid_string"]);
    return true;
  }

  area_log("requesting code");
  std::map<std::string, std::string> result;
  qor::session_grant grant;
  grant.server = server_not_sent;
  const std::string resume = params["resume_session_string"];
  try {
    if (!resume.empty()) {
      client->co_resume_session(resume, grant);
      result["channel_seq"] = std::to_string(grant.channel_sequence);
    } else {
      client->co_create_session2(grant);
    }
  } catch (const qor::control_rpc::exception& e) {
    area_log(vopa::format("got error %1%(%2%)", e.code(), e.text()));
    m_config->erase("session_params.resume_session_string");
    const std::string text = get_lang_description(e);
    if (m_notification) {
      m_notification->write_state(state_code_refused, 0);
      if (m_notification->slot_enabled()) {
        m_notification->write_status({{"status", "error"}, {"error", text}});
      }
    }
    throw vopa::error_connect("session code", text);
  }
  result["code"] = grant.code;
  result["sid_string"] = grant.session_id;
  result["key_string"] = grant.key;
  result["grid_string"] = grant.grid;
  result["desk_private_key"] = grant.desk_private_key;
  // Without one from the relay an earlier stored database id stays.
  if (!grant.database_id.empty()) result["dbid_string"] = grant.database_id;

  m_config->append("session_params", result);
  m_config->erase("session_params.resume_session_string");
  area_log(vopa::format("proxy will relay session %1% with code %2%", grant.session_id, grant.code));

  std::string server;
  if (grant.server != server_not_sent) {
    server = std::to_string(grant.server);
    m_config->set("connection.on_server", server);
  }
  ui_call([&](session_events& ui) {
    ui.cb_code_received({grant.code, grant.session_id, grant.grid, server, grant.database_id});
  });

  if (m_notification && m_notification->slot_enabled()) {
    std::map<std::string, std::string> status{
        {"sid", grant.session_id}, {"code", grant.code}, {"grid", grant.grid}, {"status", "gotcode"}};
    if (!grant.database_id.empty()) status["dbid"] = grant.database_id;
    if (grant.server != server_not_sent) status["server"] = server;
    m_notification->write_status(status);
  }

  vopa::notify_sink(area, [&] {
    client->co_customization(m_config->get("options.customization"));
    const std::string option = m_config->get("options.proxy-notification");
    if (option.empty()) return;  // the notification waits for a later code
    {
      vopa::rec_lock lock(m_mutex);
      if (!m_proxy_notification_pending) return;
    }
    area_log(vopa::format("making proxy notification %1%", option));
    client->co_notification("CODE=" + vopa::urlencode(grant.code, vopa::urlencode_strict, true) +
                            "&" + option);
    vopa::rec_lock lock(m_mutex);
    m_proxy_notification_pending = false;
  });
  return true;
}

}  // namespace qor_tesna
