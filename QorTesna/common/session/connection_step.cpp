// The connection step on POOL_CONNECT: creates or resumes the reliable
// session channel, connects the relay, runs the desk's or the client's
// control calls, fetches the plug-in catalogue and starts or reconnects the
// channel. The same step serves the first connection, every reconnect and
// the start of a restored session.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/fmt.h"
#include "config_init/tesna_version.h"
#include "http/cgi_params.h"
#include "log/errlog.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "runtime/notify_sink.h"
#include "runtime/post_job.h"
#include "session/connection_factory.h"
#include "session/error_connect.h"
#include "session/exception_type.h"
#include "session/session.h"
#include "session/session_code.h"
#include "session/translator.h"
#include "vopa-conn-qortesna/rpt_channel_factory.h"
#include "vopa-conn-qortesna/rpt_msg.h"
#include "vopa-conn-qortesna/rpt_msg_call.h"
#include "vopa-conn-qortesna/rpt_safe_channel.h"
#include "vopa-conn-qortesna/rpt_srmux.h"

namespace qor_tesna {
namespace {

// The control endpoint's own failure of a call that got no answer in time.
bool is_call_timeout(const vopa::exception& e) {
  // The timeout is recognised by its text alone. The text to compare with is built once, from the
  // same kind of exception, and not spelled out here.
  static const std::string timeout = vopa::exception::function("wait").description();
  return e.description() == timeout;
}

}  // namespace

void session::send_software_type() {
  vopa::rptMsgCall call = msg_ch()->call("software_type");
  vopa::vopa_packet<std::string>::push(call.data,
                                       m_session_type == SESSION_DESK ? "desk" : "client");
  // Written for its effect alone; the result is discarded. Any session type other than the desk
  // has been announced as "client".
  !call;
}

void session::connect_to_server(int redirects) {
  log("connect_to_server");
  {
    vopa::rec_lock lock(m_mutex);
    m_start_pending = false;
  }
  m_step_redirects = redirects;

  vopa::object<vopa::rptSafeChannel> existing = channel();
  // Judged by the stored session id, not by an existing channel: a restored session has an id but
  // no channel yet. It then makes a fresh channel, yet its failures are treated as those of a
  // reconnect.
  const bool reconnect = !m_config->get("session_params.sid_string").empty();
  // A channel made by this step, until it is started and handed over.
  vopa::object<vopa::rptSafeChannel> fresh;
  bool erase_secrets = false;
  vopa::object<connection_factory> factory;
  if (existing) {
    log("reconnecting");
  } else {
    fresh = vopa::object<vopa::rptSafeChannel>(new vopa::rptSafeChannel(
        m_session_type == SESSION_CLIENT, -2,
        vopa::object<vopa::rptSafeChannelSink>(vopa::object<session>(this))));
    // With a resume string the new channel takes no secret from the settings. Otherwise the secret
    // comes from "reconnect_params", which must be erased once it has served.
    if (!m_config->get("session_params.resume_session_string").empty()) {
      fresh->secret_reveal(false);
    } else {
      fresh->secret_set(m_config->get_map("reconnect_params"));
      erase_secrets = true;
    }
    factory = vopa::object<connection_factory>(new connection_factory(vopa::object<session>(this)));
    vopa::rec_lock lock(m_mutex);
    m_factory = factory;
  }

  std::string error;
  // The server paused or closed the session: the step ends without a text.
  bool ended = false;
  // Runs once unless a repeat_connect asks for another round. The fresh channel and its factory
  // are made before the loop, so every round works on the same pair.
  for (bool repeat = true; repeat;) {
    repeat = false;
    brake_sink(false);
    log("trying to connect");
    error.clear();
    try {
      establish_mux_channels(false);
      // The two sides differ only here: a client resolves the session it wants to join, while the
      // desk confirms, logs in and then requests its code. All of it needs the relay connection
      // made just above.
      if (m_session_type == SESSION_CLIENT) {
        rpc_resolve_session(existing ? existing : fresh);
      } else {
        rpc()->co_send_rec_data_confirm();
        if (!rpc_login()) {
          ui_last_call([](session_events& ui) { ui.cb_login_failed(); });
          // This return skips the clean-up at the end of the method, so the factory and the
          // unstarted channel are released here. On a reconnect both are empty, hence the tests.
          if (factory) factory->clear();
          if (fresh) vopa::notify_sink(m_name.c_str(), [&] { fresh->stop(1, false); });
          return;
        }
        rpc_request_code();
      }
      m_plugins->invoke_callback("rec.resend", vopa::netbuf());

      log("opening session channel");
      vopa::object<qor::control_rpc> client = rpc();
      client->co_check_graceful();
      client->co_language(get_translator()->language());

      // A reference to the list kept by m_plugins, so what is fetched here is still there for the
      // next step. A reconnect with a filled list skips both the query and the feature check.
      std::vector<std::map<std::string, std::string>>& catalogue = m_plugins->catalogue();
      if (catalogue.empty()) {
        log("getting plugins");
        ui_call([&](session_events& ui) {
          query_plugins(catalogue);
          ui.cb_query_plugins(catalogue);
        });
        std::set<std::string> unknown;
        std::map<std::string, std::map<std::string, std::string>> features;
        {
          vopa::rec_lock lock(m_mutex);
          // Copied so that the mutex is not held during the search and the control call that
          // follow.
          features = m_features;
        }
        for (const auto& [plugin, ignored] : features) {
          bool listed = false;
          for (const auto& entry : catalogue) {
            auto name = entry.find("name");
            if (name != entry.end() && name->second == plugin) listed = true;
          }
          if (listed) continue;
          log(vopa::format("unknown feature for plugin %1%", plugin));
          // Collects the plug-ins that have features but no catalogue entry: with features for "a"
          // and "b" and only "a" listed, the server is told about "b".
          unknown.insert(plugin);
        }
        if (!unknown.empty()) client->co_features_unknown(unknown);
      }

      if (fresh) {
        const std::string code = m_config->get("session_params.code");
        if (!code.empty() && m_notification) {
          std::optional<unsigned long long> number = session_code_number(code);
          if (!number) log("session code too long for the notification; 0 written");
          // A code that does not fit the number is written as 0; the status text below still
          // carries it in full.
          m_notification->write_state(1, number.value_or(0));
          if (m_notification->slot_enabled())
            m_notification->write_status({{"code", code}, {"status", "connecting"}});
        }
        fresh->start(factory, -1,
                     vopa::netbuf::from_string(std::string("version ") + tesna_version()));
        vopa::rec_lock lock(m_mutex);
        // Published only after start() has returned, so channel() does not hand out one whose
        // start failed. Emptying fresh afterwards tells the clean-up at the end that the session
        // now owns the channel.
        m_channel = fresh;
        fresh.reset();
      } else {
        existing->reconnect();
      }
      // Reached only when the start succeeded. After a failure the parameters stay in the
      // settings, and a later step can still read the secret.
      if (erase_secrets) m_config->erase("reconnect_params");
    } catch (const vopa::repeat_connect&) {
      log("repeating");
      try {
        // count_redirect may refuse with a text. Then repeat stays false and the loop ends with
        // that error, but the clean-up below runs in both cases.
        count_redirect();
        repeat = true;
      } catch (const std::string& text) {
        error = text;
      }
      // The next round must not reuse what led to this relay, so the stored address details, the
      // transport memory and the mux all go.
      m_config->erase("connect_params.additional");
      m_config->erase("connect_params.query_address");
      m_transport_memory.clear();
      vopa::object<vopa::rptSRMux> dropped;
      {
        vopa::rec_lock lock(m_mutex);
        dropped = std::move(m_mux);
        m_mux.reset();
      }
      // Disconnected after the mutex is released, through a local handle, so the call cannot hold
      // up or deadlock users of m_mutex.
      if (dropped) vopa::notify_sink(m_name.c_str(), [&] { dropped->disconnect(); });
    } catch (const qor::control_rpc::exception& e) {
      log(vopa::format("got exception %1%", e.code()));
      if (e.code() == qor::control_rpc::E_PAUSE_SESSION) {
        log("pausing session");
        note_end_reason("the relay paused the session");
        m_config->erase("connect_params");
        vopa::notify_sink(m_name.c_str(), [&] { connect_file_clear(true); });
        brake_sink(true);
        schedule_handle_command("close_connection_cc");
        // With ended set and error empty, neither the error report nor the work after a connection
        // runs; the scheduled command does the closing.
        ended = true;
      } else if (e.code() == qor::control_rpc::E_NO_SESSION && reconnect) {
        // Only a session that already had an id ends quietly here. On a first connection the same
        // code falls through to the branch below and is shown to the user as a refusal.
        note_end_reason("the relay no longer knows the session");
        brake_sink(true);
        schedule_handle_command("close_connection_cc");
        ended = true;
      } else {
        // The server's own words stay out of the user's text; a front end
        // that tells refusals apart reads them here.
        m_config->set("connection.refusal.code", std::to_string(e.code()));
        m_config->set("connection.refusal.text", e.text());
        error = get_lang_description(e);
      }
    } catch (const vopa::exception& e) {
      if (is_call_timeout(e)) {
        // The relay left a call unanswered: this connection is of no more
        // use, and nothing may keep waiting on it.
        log("control call timed out; dropping the relay connection");
        brake_sink(false);
      }
      error = get_lang_description(e, false);
    } catch (const std::string& text) {
      error = text;
    } catch (const vopa::error_connect& e) {
      error = e.text();
    } catch (...) {
      log("unknown error: exception of type " + current_exception_type_name());
      error = "unknown error";
    }
  }

  if (!error.empty()) {
    log(vopa::format("err: %1%", error));
    // A failed reconnect only reports its status, which leaves the session in place. A failed
    // first connection closes the session and shows the error.
    if (reconnect) {
      channel_status("connect_failed");
    } else {
      // This handle keeps the mux object alive to the end of the block, whatever the calls below
      // release.
      vopa::object<vopa::rptSRMux> kept = mux();
      brake_sink(true);
      schedule_handle_command("close_connection_cc");
      ui_call([&](session_events& ui) { ui.cb_connect_error(error); });
    }
  } else if (!ended) {
    // The channel is already up, so failures from here on are logged and not reported as
    // connection errors. That is why this part has its own try block.
    try {
      if (m_send_session_message) {
        const std::string message = m_config->get("options.session-message");
        if (!message.empty()) {
          log(vopa::format("Sending session message %1%", message));
          send_software_type();
          // A message "a=1&b=2" becomes the fields a and b. The next line then sets actionType to
          // "cmd", replacing any value the message gave for it.
          vopa::cgi_param_map fields = vopa::cgi_parse_param(message, '&', '=');
          fields["actionType"] = "cmd";
          vopa::rptMsgCall call = msg_ch()->call("message");
          vopa::vopa_packet<std::string>::push(call.data, "session_message");
          vopa::vopa_packet<std::map<std::string, std::string>>::push(call.data, fields);
          !call;
        }
      }
      if (m_check_session_info) {
        log("checking session info");
        std::map<std::string, std::string> info = rpc()->co_get_session_info();
        auto user = info.find("username");
        if (user != info.end()) m_config->set("session_params.username", user->second);
      }
      // Lowered only after both requests went through: an exception above skips these lines and
      // leaves the flags set for a later step. After a success, reconnects do not send the message
      // again.
      m_send_session_message = false;
      m_check_session_info = false;
      struct running_job {
        // The job's own counted handle keeps the session alive until the status executor has run
        // it.
        vopa::object<session> owner;
        void run() { owner->post_running(); }
      };
      auto job = std::make_unique<running_job>();
      job->owner = vopa::object<session>(this);
      vopa::post_job(*get_executor(POOL_STATUS), std::move(job));
    } catch (const vopa::exception& e) {
      log(vopa::format("after the connection: %1%", e.description()));
      if (is_call_timeout(e)) brake_sink(false);
    } catch (const qor::control_rpc::exception& e) {
      log(vopa::format("after the connection: got exception %1%", e.code()));
    } catch (...) {
      log("after the connection: exception of type " + current_exception_type_name());
    }
  }

  // A channel that never got started by the session: stopped and released;
  // its factory lets the session go.
  if (fresh) {
    vopa::notify_sink(m_name.c_str(), [&] { fresh->stop(1, false); });
    factory->clear();
  }
}

}  // namespace qor_tesna
