// Posting the end-of-session results: after the session ended, on a relay
// connection of their own, in the order they were queued, each confirmed by
// a synchronous call before it leaves the queue. A failed attempt is
// repeated after a wait that doubles each time, through a timer on
// POOL_CONNECT, so the pool is never held by a waiting task; a refusal that
// says the relay no longer knows the session ends the posting at once.
#include <optional>
#include <string>

#include "base/exception.h"
#include "base/fmt.h"
#include "log/errlog.h"
#include "packet/packet.h"
#include "runtime/notify_sink.h"
#include "session/session.h"
#include "vopa-conn-qortesna/rpt_msg.h"
#include "vopa-conn-qortesna/rpt_msg_call.h"
#include "vopa-conn-qortesna/rpt_srmux.h"

namespace qor_tesna {
namespace {

constexpr int max_result_attempts = 10;

}  // namespace

void session::flush_session_data() { post_results(1); }

void session::post_results(int attempt) {
  vopa::errlog out("flush_session_data");
  if (m_results->empty()) return;
  if (msg_ch() || m_reconnect) return;
  const std::string sid = m_config->get("session_params.sid_string");
  const std::string key = m_config->get("session_params.key_string");
  if (sid.empty()) return;

  out.log(0, vopa::format("posting results %1%", attempt));
  std::string error;
  // The relay refused the results for good: it no longer knows the session.
  bool refused = false;
  m_step_redirects = 0;
  try {
    establish_mux_channels(true);
    vopa::rptMsgCall id = msg_ch()->call("id");
    vopa::vopa_packet<std::string>::push(id.data, sid);
    vopa::vopa_packet<std::string>::push(id.data, key);
    !id;
    send_software_type();
    while (std::optional<vopa::netbuf> next = m_results->front()) {
      vopa::rptMsgCall message = msg_ch()->call("message");
      message.data = *next;
      !message;
      // Synchronous: once answered, the message before it has reached the
      // server, and the packet may go.
      rpc()->co_must_login();
      m_results->pop_front();
    }
  } catch (const qor::control_rpc::exception& e) {
    refused = e.code() == qor::control_rpc::E_NO_SESSION;
    error = get_lang_description(e);
  } catch (const vopa::exception& e) {
    error = get_lang_description(e, true);
  } catch (const std::string& text) {
    error = text;
  } catch (...) {
    error = "unknown error";
  }
  brake_sink(true);
  out.log(0, vopa::format("done posting results: %1%", error));
  if (error.empty()) return;
  if (refused) {
    m_results->drop("the relay no longer knows the session");
    return;
  }
  if (m_results->empty()) return;
  if (attempt >= max_result_attempts) {
    log_results_left(attempt);
    return;
  }

  const long long wait = m_results_retry_ms << (attempt - 1);
  out.log(0, vopa::format("posting results again in %1% ms", wait));
  bool armed = false;
  vopa::notify_sink(m_name.c_str(), [&] {
    vopa::executor* connect = get_executor(POOL_CONNECT);
    if (!connect) throw vopa::exception("get_executor");
    vopa::object<session> self(this);
    vopa::rec_lock lock(m_mutex);
    m_results_timer.start(*connect, wait, [self, next = attempt + 1] {
      vopa::notify_sink(self->name().c_str(), [&] { self->post_results(next); });
    });
    armed = true;
  });
  if (!armed) log_results_left(attempt);
}

void session::log_results_left(int attempts) {
  vopa::errlog("flush_session_data")
      .log(0, vopa::format("giving up posting results after %1% attempts; %2% left: %3%", attempts,
                           m_results->size(), m_results->names()));
}

void session::mux_disconnect() {
  vopa::object<vopa::rptSRMux> taken = mux();
  brake_sink(true);
  if (taken) vopa::notify_sink(m_name.c_str(), [&] { taken->disconnect(); });
}

}  // namespace qor_tesna
