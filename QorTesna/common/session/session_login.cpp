// The desk's log-in to the relay server, made on each first connection of a
// desk session: features, login filters, then a web token or the plain-text
// credentials (asking the user once), then the instant copy's
// configuration report.
#include <atomic>
#include <set>
#include <string>

#include "base/fmt.h"
#include "config_init/instant_app.h"
#include "log/errlog.h"
#include "os/network_interfaces.h"
#include "runtime/notify_sink.h"
#include "session/session.h"
#include "session/translator.h"

namespace qor_tesna {

// Set once this process (an instant copy) has told a relay its connect
// configuration; shared by every session. The log-in runs on the connection
// executor only; the atomic keeps other readers sound.
static std::atomic<bool> s_configuration_reported{false};

namespace {

const char* const area = "rpc_login";

// The leading decimal number of text as a port: "7615,443,80" -> 7615; 0
// when text starts with no digit or the number is no 16-bit value.
unsigned short leading_port(const std::string& text) {
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > 0xFFFF) return 0;
  }
  return static_cast<unsigned short>(value);
}

bool has_blank(const std::string& text) { return text.find(' ') != std::string::npos; }

// Runs a log-in call; false when it failed in any way (the failure is
// logged without the arguments).
template <class F>
bool succeeds(F&& call) {
  bool done = false;
  vopa::notify_sink(area, [&] {
    call();
    done = true;
  });
  return done;
}

}  // namespace

bool session::rpc_login() {
  if (!m_config->get("session_params.sid_string").empty()) return true;  // a reconnect

  vopa::object<qor::control_rpc> client = rpc();
  const std::string features = m_config->get("options.features");
  if (!features.empty()) vopa::notify_sink(area, [&] { client->co_features_root(features); });

  std::string user = m_config->get("auth.username");
  std::string password = m_config->get("auth.password");
  vopa::notify_sink(area, [&] { client->co_login_filters(vopa::get_nifs_hw()); });

  bool logged_in = false;
  const std::string web_token = m_config->get("auth.weblogin");
  if (!web_token.empty()) logged_in = succeeds([&] { client->co_login_web(web_token); });
  if (!logged_in && !(user.empty() && password.empty())) {
    logged_in = succeeds([&] { client->co_login_plaintext(user, password); });
  }
  if (!logged_in) {
    // A detached user interface fails here and ends the log-in; one that
    // throws counts as declining.
    session_events* ui = callback();
    login_credentials asked{user, password};
    bool given = false;
    vopa::notify_sink(m_name.c_str(), [&] { given = ui->cb_get_credentials(asked); });
    if (!given) return false;
    user = std::move(asked.user);
    password = std::move(asked.password);
    try {
      client->co_login_plaintext(user, password);
    } catch (const qor::control_rpc::exception& e) {
      vopa::errlog(area).log(0, vopa::format("got error during login %1%(%2%)", e.code(), e.text()));
      std::string text = get_lang_description(e);
      if (has_blank(user) || has_blank(password)) {
        text += "<br/>" + tr_session("Provided username/password contains space.");
      }
      throw text;
    }
  }
  // Reconnects skip the log-in, so the secrets need not stay in the tree.
  m_config->erase("auth.password");
  m_config->erase("auth.weblogin");

  if (!features.empty()) {
    vopa::notify_sink(area, [&] { client->co_features_unknown(std::set<std::string>()); });
  }

  if (vopa::instant_app && !s_configuration_reported) {
    // A failure leaves the flag clear: the next log-in tries again.
    vopa::notify_sink(area, [&] {
      qorjson::element ignored;
      const bool http = m_config->get_element("connect_params.http", ignored);
      const bool https = m_config->get_element("connect_params.https", ignored);
      client->co_my_configuration(0, leading_port(m_config->get("connect_params.httpt_port")),
                                  http, https);
      s_configuration_reported = true;
    });
  }
  return true;
}

}  // namespace qor_tesna
