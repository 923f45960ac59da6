// The client's join: resolves the session code into the session's identity,
// notices a desk that restarted the session, and follows the relay to
// another address when it says so.
#include <map>
#include <string>

#include "base/fmt.h"
#include "base/number_text.h"
#include "conn/server_name.h"
#include "log/errlog.h"
#include "net/hostport.h"
#include "session/session.h"
#include "session/translator.h"
#include "text/html_escape.h"
#include "vopa-conn-qortesna/rpt_channel_factory.h"
#include "vopa-conn-qortesna/rpt_safe_channel.h"

namespace qor_tesna {
namespace {

const char* const area = "rpc_resolve_session";

void area_log(const std::string& text) { vopa::errlog(area).log(0, text); }

// The user's text for a redirect that the relay may not give: it names the
// server the user asked for.
std::string refused_redirect_text(const std::string& original) {
  std::string text = tr_session(
      "[output=html]Server <_arg _T=\"srv\">%1%</_arg> sent the client to an address it may not "
      "use.");
  const std::string shown = escape_html(original);
  for (std::size_t at = text.find("%1%"); at != std::string::npos; at = text.find("%1%", at + shown.size())) {
    text.replace(at, 3, shown);
  }
  return text;
}

}  // namespace

void session::rpc_resolve_session(vopa::object<vopa::rptSafeChannel> channel) {
  std::map<std::string, std::string> params = m_config->get_map("session_params");
  const std::map<std::string, std::string> before = params;
  const auto old_value = [&](const char* key) {
    const auto it = before.find(key);
    return it == before.end() ? std::string() : it->second;
  };
  const unsigned long long old_sequence = vopa::destringify<unsigned long long>(old_value("channel_seq"));
  unsigned long long sequence = old_sequence;
  area_log(vopa::format("resolving code %1% %2% %3%", params["code"], params["sid_string"], sequence));

  vopa::object<qor::control_rpc> client = rpc();
  std::string redirect = client->co_resolve_session2(params["code"], params["sid_string"],
                                                     params["key_string"], sequence);
  const std::string old_session_id = old_value("sid_string");
  const bool restarted = (!old_session_id.empty() && old_session_id != params["sid_string"]) ||
                         sequence != old_sequence;
  params["channel_seq"] = std::to_string(sequence);
  m_config->append("session_params", params);
  area_log(vopa::format("got %1% %2%", params["sid_string"], sequence));

  if (restarted) {
    area_log("desk has restarted this session");
    channel->secret_reveal(true);
  }
  if (redirect.empty()) redirect = client->co_i_am_client3(params["sid_string"], params["key_string"]);
  if (redirect.empty()) return;

  // The address comes from the network: it may only move the client within
  // the relay the user asked for.
  const std::string original = m_config->get("connect_params.original");
  const std::string host = vopa::hostport::parse(redirect, 0).host;
  if (!vopa::server_name_allowed(host, original)) {
    area_log(vopa::format("refused redirect to: %1%", redirect));
    throw refused_redirect_text(original);
  }
  area_log(vopa::format("redirected to: %1%", host));
  m_config->set("connect_params.connect", host);
  m_config->set("connect_params.original", host);
  throw vopa::repeat_connect();
}

}  // namespace qor_tesna
