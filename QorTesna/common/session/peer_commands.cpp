// The session's own commands on sub-channel -1 of the reliable channel: the
// version exchange, the identity map from the desk, the connection-time
// agreement after a reconnect, the close command, and what goes on to the
// plug-ins. Receiving only dispatches; everything that changes the session
// runs on the status executor, one command at a time in arrival order.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "base/fmt.h"
#include "json/element.h"
#include "json/json_path.h"
#include "log/errlog.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "runtime/notify_sink.h"
#include "runtime/post_job.h"
#include "runtime/time_base.h"
#include "session/peer_command.h"
#include "session/session.h"
#include "session/translator.h"
#include "vopa-conn-qortesna/rpt_safe_channel.h"

namespace qor_tesna {
namespace {

constexpr const char* area = "handle_command";

void area_log(const std::string& text) { vopa::errlog(area).log(0, text); }

bool has(const std::map<std::string, std::string>& map, const char* key) { return map.count(key) != 0; }

}  // namespace

// One command on POOL_STATUS; holds the session alive until run.
struct session::command_job {
  vopa::object<session> owner;
  std::string command;
  // A failure ends this command only.
  void run() {
    vopa::notify_sink(area, [&] { owner->handle_command(std::move(command)); });
  }
};

void session::received_channel(int sub_channel, const vopa::netbuf& data) {
  if (sub_channel != -1) {
    m_plugins->received_channel(sub_channel, data);
    return;
  }
  routed_command routed = route_peer_command(data.to_string());
  switch (routed.route) {
    case peer_route::handshake:
      m_plugins->plugins_handle_message(routed.payload);
      return;
    case peer_route::desktop:
      m_plugins->forward_to_deskop(routed.payload);
      return;
    case peer_route::sysinfo:
      m_plugins->forward_to_sysinfo(routed.payload);
      return;
    case peer_route::session:
      schedule_handle_command(routed.payload);
      return;
  }
}

void session::schedule_handle_command(const std::string& command) {
  vopa::executor* ex = get_executor(POOL_STATUS);
  if (!ex) {
    log("no status executor: command dropped");
    return;
  }
  auto job = std::make_unique<command_job>();
  job->owner = vopa::object<session>(this);
  job->command = command;
  vopa::post_job(*ex, std::move(job));
}

void session::handle_command(std::string command) {
  area_log("new request :" + peer_command_log_text(command));
  switch (classify_session_command(command)) {
    case session_command::intern_reconnect:
      area_log("restarting session");
      m_plugins->reconnecting_session();
      ui_call([](session_events& ui) { ui.cb_peer_restarted(); });
      return;
    case session_command::version:
      handle_version(command.substr(8));
      return;
    case session_command::ping:
      return;
    case session_command::close:
      area_log("stopping session");
      note_end_reason("the peer closed the session");
      stop();
      vopa::notify_sink(area, [&] {
        if (vopa::object<vopa::rptSafeChannel> ch = channel()) ch->stop(0, true);
      });
      return;
    case session_command::sysinfo_init:
      m_plugins->forward_to_sysinfo_init(command);
      return;
    case session_command::remote_state: {
      std::optional<std::map<std::string, std::string>> entries = pop_string_map(command);
      if (!entries) return;
      // Keys from the peer name configuration paths: only plain ones, so
      // that none adds a level or an array element.
      for (auto it = entries->begin(); it != entries->end();) {
        it = qorjson::is_plain_key(it->first) ? std::next(it) : entries->erase(it);
      }
      vopa::notify_sink(area, [&] { m_config->append("remote_state", *entries); });
      return;
    }
    case session_command::connection_time:
      handle_connection_time(command);
      return;
    case session_command::identity_map:
      handle_identity_map(command);
      return;
  }
}

void session::handle_version(const std::string& version) {
  const bool desk = m_session_type.load() == SESSION_DESK;
  {
    vopa::rec_lock lock(m_mutex);
    m_link_up = true;
    m_peer_version = version;
  }
  if (desk) {
    vopa::notify_sink(area, [&] {
      if (vopa::object<qor::control_rpc> client = rpc()) client->co_cversion(version);
    });
  }
  vopa::object<vopa::rptSafeChannel> ch = channel();
  // A peer that runs the channel's handshake learns the restart secrets
  // there; one that never got our "init" learns them only from this map.
  if (desk && ch && !ch->init_sent()) {
    vopa::notify_sink(area, [&] {
      std::map<std::string, std::string> secrets;
      vopa::notify_sink(area, [&] { ch->secret_get(secrets); });
      std::map<std::string, std::string> identity;
      identity["m_sid_string"] = m_config->get("session_params.sid_string");
      identity["m_key_string"] = m_config->get("session_params.key_string");
      identity["m_sec_1"] = secrets["secret_remote"];
      identity["m_sec_2"] = secrets["secret_local"];
      vopa::netbuf packet;
      vopa::vopa_packet<std::map<std::string, std::string>>::push(packet, identity);
      ch->send(-1, packet);
    });
  }
  const long now = vopa::relative_time_t();
  std::int64_t since;
  {
    vopa::rec_lock lock(m_mutex);
    since = m_connect_time;
    // 0 stands for "not connected yet".
    if (since == 0) m_connect_time = now == 0 ? 1 : now;
  }
  if (since != 0) {
    // The peer counts the session from the same start (a start of 1 within
    // the clock's first second counts as no time).
    const std::int32_t elapsed =
        now > since ? static_cast<std::int32_t>(static_cast<std::uint32_t>(now) - static_cast<std::uint32_t>(since))
                    : 0;
    vopa::notify_sink(area, [&] {
      if (ch) ch->send(-1, vopa::netbuf::from_string("connection_time " + std::to_string(elapsed)));
    });
    append_chat_session(tr_session("[output=gui]has restarted the connection."), false,
                        desk ? "desk" : "client");
  }
  ui_call([](session_events& ui) { ui.cb_session_continue(); });
  publish_session_duration();
  m_config->set("connection.status", "up");
  m_config->set("connection.remote_version", version);
  m_plugins->connected();
}

void session::handle_connection_time(const std::string& command) {
  const long now = vopa::relative_time_t();
  const long seconds = connection_seconds(command, now);
  {
    vopa::rec_lock lock(m_mutex);
    m_connect_time = now - seconds;
    if (m_connect_time == 0) m_connect_time = 1;
  }
  publish_session_duration();
}

void session::handle_identity_map(const std::string& command) {
  // Only a client takes the desk's identity; a desk has its own.
  if (m_session_type.load() != SESSION_CLIENT) return;
  std::optional<std::map<std::string, std::string>> identity = pop_string_map(command);
  if (!identity) return;
  if (!has(*identity, "m_sid_string") || !has(*identity, "m_key_string")) return;
  area_log("got sid string");
  if (!has(*identity, "m_sec_1") || !has(*identity, "m_sec_2")) return;
  vopa::notify_sink(area, [&] {
    if (vopa::object<vopa::rptSafeChannel> ch = channel())
      ch->secret_set({{"secret_local", (*identity)["m_sec_1"]}, {"secret_remote", (*identity)["m_sec_2"]}});
  });
}

void session::publish_session_duration() {
  qorjson::element duration;
  duration.make_number() = session_duration();
  m_config->set_element("connection.session_duration", duration);
}

}  // namespace qor_tesna
