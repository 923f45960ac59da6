// Connecting the relay: the multiplexer with its named services (control
// RPC, named messages, plug-in downloads), the redirects the relay asks for
// on the way, the periodic tasks of a live connection, and taking the relay
// objects out of the session again.
#include <string>
#include <utility>

#include "base/exception.h"
#include "base/fmt.h"
#include "log/errlog.h"
#include "runtime/notify_sink.h"
#include "runtime/scheduler.h"
#include "session/exception_type.h"
#include "session/session.h"
#include "session/session_proxy_password.h"
#include "session/srmux_sink.h"
#include "session/translator.h"
#include "text/html_escape.h"
#include "transport/auto_transport.h"
#include "vopa-conn-qortesna/rpt_msg.h"
#include "vopa-conn-qortesna/rpt_srmux.h"
#include "vopa-conn-qortesna/sr_downloader.h"

namespace qor_tesna {
namespace {

constexpr int max_redirects = 3;
constexpr long mux_handshake_seconds = 5;

const char* const connecting_through =
    "[output=html]Connecting through: <_arg _T=\"progress\">%1%</_arg>";
const char* const too_many_redirects =
    "[output=html]The server redirected the connection too many times; giving up.";

// One line of the transport selection's progress report; the selection
// gives each without its line end.
void append_report(void* data, const std::string& text) {
  std::string& report = *static_cast<std::string*>(data);
  report += text;
  if (text.empty() || text.back() != '\n') report += '\n';
}

// The progress report as rich text: escaped, line breaks as "<br/>".
std::string report_markup(const std::string& report) {
  // Escapes the whole report first and adds the "<br/>" afterwards, so the added tags stay markup
  // while those in the report show as text.
  std::string out;
  for (char c : escape_html(report)) {
    if (c == '\r') continue;
    if (c == '\n') {
      out += "<br/>";
    } else {
      out += c;
    }
  }
  return out;
}

std::string replace_arg(std::string text, const std::string& value) {
  // Fills the first "%1%" only; a text without one comes back unchanged.
  const std::size_t at = text.find("%1%");
  if (at != std::string::npos) text.replace(at, 3, value);
  return text;
}

}  // namespace

void session::count_redirect() {
  // The first three redirects pass and the fourth throws. The counter is a session field that is
  // not reset here, so it runs on across calls until other code resets it. The thrown value is an
  // already translated std::string, which establish_mux_channels takes over as its error text.
  if (++m_step_redirects <= max_redirects) return;
  log(vopa::format("giving up after %1% redirects", max_redirects));
  throw tr_session(too_many_redirects);
}

// Builds the whole relay connection in locals and puts it into the session only once every part
// has succeeded, so a failure before that leaves the session's current objects in place. Failures
// leave as a std::string of rich text, whatever was thrown inside, so callers must catch that
// type.
void session::establish_mux_channels(bool results_only) {
  log("establish_mux_channels");
  std::string error;
  // Lives outside the loops, so the report collects the transport attempts of all rounds, those
  // before a redirect included.
  std::string report;
  bool georeconnect_allowed = m_session_type == SESSION_DESK && !results_only;
  try {
    vopa::object<vopa::rptSRMux> mux;
    // Each round is one attempt with freshly read parameters; a redirect caught below starts the
    // next one.
    for (;;) {
      std::map<std::string, std::string> params = m_config->get_map("connect_params");
      // The hint serves one round: params already holds it, and the erase keeps the next round
      // from reading it again. This also affects query_only, which needs an empty hint.
      m_config->erase("connect_params.hint");
      auto value = [&](const char* key) {
        auto found = params.find(key);
        return found == params.end() ? std::string() : found->second;
      };
      const bool query_only = !value("query_address").empty() && value("hint").empty();
      vopa::AutoTransport selection(params, m_transport_memory);
      selection.set_report(&append_report, &report);
      selection.set_httpt_password(
          vopa::object<vopa::httpt_password>(new session_proxy_password(m_proxy_link)));
      try {
        // Repeats with the same transport selection until the handshake succeeds or something is
        // thrown. Each try gets its own multiplexer and sink, so nothing carries over from a
        // failed one.
        for (;;) {
          mux = vopa::object<vopa::rptSRMux>(new vopa::rptSRMux(vopa::refc_obj<vopa::rptSRMuxSink>(
              new qor_tesna_srmux_sink(vopa::object<session>(this), query_only))));
          if (mux->start_and_wait(mux_handshake_seconds, vopa::scheduler_pool(), selection,
                                  vopa::object<vopa::rpcWrapperSink>(this), georeconnect_allowed,
                                  value("original"), value("connect"), value("additional"), ""))
            break;
        }
        break;
      } catch (const vopa::rptMux::servicereconnect& moved) {
        log("doing servicereconnect...");
        count_redirect();
        const std::string original = value("original");
        // The new address takes over the port the user gave: "a.example:443" moved to "b.example"
        // gives "b.example:443". Without a colon the address is passed as it came.
        const std::size_t colon = original.find(':');
        const std::string target =
            moved.address + (colon == std::string::npos ? std::string() : original.substr(colon));
        ui_call([&](session_events& ui) { ui.cb_service_reconnect(target); });
        // What the selection remembered belongs to the previous server, so the next round starts
        // with an empty memory.
        m_transport_memory.clear();
      } catch (const vopa::rptMux::georeconnect&) {
        log("doing georeconnect...");
        m_transport_memory.clear();
        // Allows one such redirect per call: the next start is told not to accept another, which
        // bounds this path without count_redirect.
        georeconnect_allowed = false;
      }
    }

    ui_call([](session_events& ui) { ui.cb_server_connected(); });
    vopa::object<vopa::SRDownloader> downloads =
        mux->create_downloader(vopa::object<vopa::SRDownloaderSink>(vopa::object<session>(this)));
    vopa::object<vopa::rptMsg> messages(
        new vopa::rptMsg(vopa::object<vopa::rptMsgSink>(vopa::object<session>(this))));
    messages->start(mux->get_msg_transport(messages));
    vopa::object<qor::control_rpc> client = qor::get_control_rpc(mux);
    client->set_timeouts(m_rpc_call_timeout, m_rpc_query_timeout);

    // The previous objects go with their last handles, outside the mutex.
    vopa::object<qor::control_rpc> old_rpc;
    vopa::object<vopa::rptMsg> old_msg;
    vopa::object<vopa::SRDownloader> old_downloader;
    vopa::object<vopa::rptSRMux> old_mux;
    {
      // All four handles change under one lock, so code that holds the mutex sees either the old
      // set or the new one, never a mixture.
      vopa::rec_lock lock(m_mutex);
      old_rpc = std::exchange(m_rpc, client);
      old_msg = std::exchange(m_msg, messages);
      old_downloader = std::exchange(m_downloader, downloads);
      old_mux = std::exchange(m_mux, mux);
      // The cancel must come first: it moves the round on, and the new timers are armed with that
      // new round. A connection made only for results gets no periodic tasks.
      cancel_session_timers(true);
      if (!results_only) start_session_timers();
    }
    log("done");
  } catch (const qor::control_rpc::exception& e) {
    // A refusal by the relay itself would be repeated, so reconnecting is switched off and the
    // reason is noted. The other failures below leave m_reconnect as it is.
    m_reconnect = false;
    vopa::notify_sink(m_name.c_str(), [&] { connect_file_clear(true); });
    error = get_lang_description(e);
    note_end_reason("the relay refused the session: " + error);
  } catch (const std::string& text) {
    error = text;
  } catch (const vopa::exception& e) {
    error = get_lang_description(e, true);
  } catch (...) {
    log("unknown error: exception of type " + current_exception_type_name());
    error = "unknown error";
  }
  if (error.empty()) return;
  if (!report.empty()) {
    error += "<br/><br/>" + replace_arg(tr_session(connecting_through), report_markup(report)) +
             "<br/><br/>";
  }
  log("failed");
  throw error;
}

// Empties the session's handles under the mutex, then disconnects through the local copy after
// releasing it. The disconnect therefore does not run under this lock, and a second call finds no
// multiplexer and skips it.
void session::brake_sink(bool all) {
  vopa::object<qor::control_rpc> rpc_taken;
  vopa::object<vopa::rptMsg> msg_taken;
  vopa::object<vopa::SRDownloader> downloader_taken;
  vopa::object<vopa::rptSRMux> mux_taken;
  {
    vopa::rec_lock lock(m_mutex);
    rpc_taken = std::move(m_rpc);
    msg_taken = std::move(m_msg);
    downloader_taken = std::move(m_downloader);
    mux_taken = std::move(m_mux);
    m_rpc.reset();
    m_msg.reset();
    m_downloader.reset();
    m_mux.reset();
    cancel_session_timers(all);
  }
  if (mux_taken) vopa::notify_sink(m_name.c_str(), [&] { mux_taken->disconnect(); });
}

// Locks again although brake_sink and establish_mux_channels already hold the mutex, which works
// because it is recursive. Moving the round on also stops a callback that has already begun and
// that cancel can no longer catch. With all false a pending check may still run once, but it does
// not arm another.
void session::cancel_session_timers(bool all) {
  vopa::rec_lock lock(m_mutex);
  ++m_timer_round;
  m_keepalive_timer.cancel();
  m_retry_timer.cancel();
  if (all) m_check_timer.cancel();
}

void session::start_session_timers() {
  vopa::rec_lock lock(m_mutex);
  rearm_keepalive(m_timer_round);
  rearm_check(m_timer_round);
}

// Each run arms the next one first, unless a cancel came in between (its
// round moved on): a periodic task that a cancel ends for good.
void session::rearm_keepalive(std::uint64_t round) {
  vopa::rec_lock lock(m_mutex);
  // If round 4 was armed and a cancel has made it 5, the late callback arrives with 4 and arms
  // nothing.
  if (round != m_timer_round) return;
  // The callback holds a handle to the session, so the session stays alive while the timer is
  // armed.
  vopa::object<session> self(this);
  m_keepalive_timer.start(vopa::executor{}, m_keepalive_ms, [self, round] {
    self->rearm_keepalive(round);
    vopa::notify_sink(self->m_name.c_str(), [&] { self->keepalive(); });
  });
}

void session::rearm_check(std::uint64_t round) {
  vopa::rec_lock lock(m_mutex);
  if (round != m_timer_round) return;
  vopa::executor* status = get_executor(POOL_STATUS);
  // Without a status executor the connection goes unchecked; the keepalive is not affected.
  if (!status) return;
  vopa::object<session> self(this);
  m_check_timer.start(*status, m_check_ms, [self, round] {
    // Arming comes before the check, so that a cancel made inside check_connection also reaches
    // the next run. In the opposite order the task would need its own test for that.
    self->rearm_check(round);
    vopa::notify_sink(self->m_name.c_str(), [&] { self->check_connection(); });
  });
}

}  // namespace qor_tesna
