// The relay server's own requests on the control RPC endpoint: close or
// pause the connection, stop reconnecting, report the network interfaces,
// switch chat transcripts and recordings on, hand over feature settings,
// set end-of-session dialogs, show a message or a disconnect countdown.
// The server gets no answer to any of them.
#include <memory>
#include <utility>
#include <vector>

#include "base/fmt.h"
#include "json/typed_value.h"
#include "log/errlog.h"
#include "os/network_interfaces.h"
#include "runtime/notify_sink.h"
#include "runtime/post_job.h"
#include "session/server_command_payload.h"
#include "session/session.h"
#include "vopa-conn-qortesna/rpt_safe_channel.h"

namespace qor_tesna {
namespace {

const char* const area = "handle_rpc";

// The session's own log() writes under the session's name.
void note(const std::string& text) { vopa::errlog(area).log(0, text); }

}  // namespace

// One command on the status executor; holds the session until it ran.
struct session::func_job {
  vopa::object<session> owner;
  vopa::netbuf request;
  void run() {
    // A failing configuration write ends the command; it is logged here.
    vopa::notify_sink(area, [&] { owner->func_handle(std::move(request)); });
  }
};

void session::func(const vopa::netbuf& request, vopa::object<vopa::rpcWrapperSink::reply>) {
  // Whatever goes wrong stays here: a throwing sink would cost the endpoint
  // its connection.
  vopa::notify_sink(area, [&] {
    if (is_features_command(server_command_head(request))) {
      std::vector<std::string> skipped;
      std::optional<feature_table> table = read_features(request, skipped);
      vopa::rec_lock lock(m_mutex);
      m_features.clear();
      if (table) m_features = std::move(*table);
    }
    vopa::executor* status = get_executor(POOL_STATUS);
    if (!status) throw vopa::exception("func");
    auto job = std::make_unique<func_job>();
    job->owner = vopa::object<session>(this);
    job->request = request;
    vopa::post_job(*status, std::move(job));
  });
}

void session::func_handle(vopa::netbuf request) {
  const std::string head = server_command_head(request);
  note(vopa::format("got: %1%", head));
  if (head == "close_connection") {
    note("stopping session");
    note_end_reason("the relay closed the session");
    stop();
    vopa::notify_sink(area, [&] {
      if (vopa::object<vopa::rptSafeChannel> ch = channel()) ch->stop(0, true);
    });
  } else if (head == "dont_reconnect") {
    note_end_reason("the relay asked not to reconnect");
    m_reconnect = false;
  } else if (head == "send_network_interfaces") {
    vopa::notify_sink(area, [&] { rpc()->co_network_interfaces(vopa::get_nifs(true)); });
  } else if (head == "pause_connection") {
    note_end_reason("the relay paused the session");
    force_stop();
  } else if (is_open_at_end_command(head)) {
    // The program opens the address when the session ends: nothing but a
    // web address is taken.
    if (std::optional<std::string> address = open_at_end_address(request)) {
      m_config->set("options.open_at_end", *address);
    } else {
      note("open_at_end: not an http or https address of at most 2 KiB, ignored");
    }
  } else if (head == "send_chat_transcript") {
    m_config->set_element("options.send_chat_transcript", qorjson::encode(1));
  } else if (head == "send_chat_live") {
    m_config->set_element("options.send_chat_live", qorjson::encode(1));
  } else if (head == "send_rec_data") {
    m_config->set_element("options.send_rec_data", qorjson::encode(1));
  } else if (is_features_command(head)) {
    vopa::notify_sink(area, [&] {
      m_config->erase("features");
      std::vector<std::string> skipped;
      std::optional<feature_table> table = read_features(request, skipped);
      for (const std::string& name : skipped) note(vopa::format("features: skipping key %1%", name));
      if (table) m_config->set_element("features", qorjson::encode(*table));
    });
  } else {
    vopa::notify_sink(area, [&] { message_command(request); });
  }
  ui_call([&](session_events& ui) { ui.cb_server_request(request); });
}

void session::message_command(const vopa::netbuf& request) {
  std::optional<message_plan> plan = plan_message(request, m_session_type == SESSION_DESK);
  if (!plan) return;
  if (plan->eos_dialog_client) m_config->set("options.eos_dialog_client", *plan->eos_dialog_client);
  if (plan->eos_dialog) m_config->set("options.eos_dialog", *plan->eos_dialog);
  if (plan->stop) {
    note_end_reason("the relay closed the session");
    stop();
  }
  if (plan->chat_line) append_chat_session(*plan->chat_line, false, "trevalo");
  if (plan->box_text) {
    ui_call([&](session_events& ui) { ui.cb_message({message_box_title, *plan->box_text, message_box_flags}); });
  }
}

}  // namespace qor_tesna
