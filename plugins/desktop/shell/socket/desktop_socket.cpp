// The desktop socket's life and its channels: opening with the first
// messages, the receive path, the sink registry, the recording hook and the
// close.
#include "socket/desktop_socket.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/fmt.h"
#include "context/desktop_counters.h"
#include "context/host_text.h"
#include "decoder/decoder.h"
#include "json/typed_value.h"
#include "log/errlog.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_abi/xapi_netbuf.h"
#include "plugin_state/state.h"
#include "runtime/executor.h"
#include "runtime/scheduler.h"
#include "runtime/time_base.h"
#include "socket/jorm_transport.h"
#include "socket/local_rights.h"
#include "socket/options_state_callback.h"

namespace desktop {
namespace {

// One word serves for installing the hook in open, removing it in closed and recognising the
// callback in handle_rec_request, so all three must go through this constant.
const char* const rec_init = "rec.init";

// The host's channel threads call in without a lock of the socket's; each
// failure of the receive path ends that buffer only.
void log_dropped(const char* what, const std::string& why, int size) {
  vopa::errlog("desktop").log(0, vopa::format("dropped %1% (%2% bytes): %3%", what, size, why));
}

// The driver names the user may choose, from the settings schema of the
// library's info element: number to label, without the desktop streams
// (driver 5), which the peer cannot ask for.
std::map<std::int32_t, std::string> driver_choices() {
  // Each missing step on the way to the rows (no host, no state, no "values" array) returns the
  // empty map. The start-up packet then still goes out, with no choices in it.
  std::map<std::int32_t, std::string> choices;
  plugin_abi::init_ifc* init = host_init();
  if (!init || !init->get_state()) return choices;
  const plugin::state root(init->get_state());
  const qorjson::element schema = root.state_get_raw("settings.schema.desktop.desktop_driver");
  const qorjson::element* values = schema.c_get("values");
  const qorjson::element::array_type* rows = values ? values->c_array() : nullptr;
  if (!rows) return choices;
  for (const qorjson::element& row : *rows) {
    std::string id;
    std::string text;
    if (!qorjson::simplify(row.c_get("id"), id) || !qorjson::simplify(row.c_get("text"), text)) continue;
    if (id.empty() || text.empty()) continue;
    try {
      std::size_t used = 0;
      const int number = std::stoi(id, &used);
      // stoi stops at the first character that is no digit, so the length check rejects partial
      // numbers: "3" uses 1 of 1 characters and is kept, "3x" uses 1 of 2 and is skipped. Two rows
      // with the same number leave the later label.
      if (used == id.size() && number != 5) choices[number] = text;
    } catch (...) {
      // An id that is no number names no driver.
    }
  }
  return choices;
}

}  // namespace

// m_caps is read through m_context, since the parameter context is already moved from at that
// point. This relies on m_context being declared before m_caps in the class.
desktop_socket::desktop_socket(vopa::refc_obj<socket_session> context, vopa::refc_obj<runner_factory> runners,
                               bool client)
    : m_context(std::move(context)), m_caps(m_context->caps), m_runners(std::move(runners)), m_client(client) {
  counters().socket_count.fetch_add(1);
}

desktop_socket::~desktop_socket() { counters().socket_count.fetch_sub(1); }

// The result is a status, not the new count, so callers cannot learn from it how many references
// remain.
std::int32_t desktop_socket::add_ref() {
  refc_add();
  return 0;
}

std::int32_t desktop_socket::release() {
  // Nothing may touch a member after this line, because the last reference destroys the object
  // here.
  if (refc_sub() == 0) delete this;
  return 0;
}

desktop_socket* desktop_socket::open(plugin_abi::socket_trans* transport, plugin_abi::session_program_ifc* program,
                                     std::int32_t remote_version, vopa::refc_obj<runner_factory> runners) {
  vopa::errlog log("desktop");
  const vopa_abi::refc_obj<plugin_abi::session_program_ifc> session(program);
  const vopa::refc_obj<socket_session> context(
      new socket_session(vopa_abi::refc_obj<plugin_abi::socket_trans>(transport), session, remote_version));
  // The local handle keeps the new socket alive during set-up. Without a session the socket counts
  // as not a client, and the recording hook below is skipped.
  const vopa::refc_obj<desktop_socket> socket(
      new desktop_socket(context, std::move(runners), session && session->is_client() != 0));
  try {
    jorm::decoder::id_text_list profiles;
    jorm::decoder::get_id_text(profiles);
    std::vector<qorjson::element> listed;
    for (const auto& row : profiles) listed.push_back(qorjson::encode(row));
    context->state_set("local.view_quality", qorjson::encode(listed), false);
    context->state_set("whiteboard_timeout", 10, false);
    if (remote_version >= 10) log.log(0, "will receive ready state");

    // Handler and socket hold each other from here on. The cycle is what keeps the socket alive
    // after the local handle goes, and only closed breaks it.
    socket->m_options = vopa::refc_obj<options_state_callback>(new options_state_callback(socket));
    socket->m_options->proxy_state.state_init(context->get_state_ifc(""));
    for (const char* key : {"request", "stream", "admin_enable", "restart_enable", "restart_stop", "req_reboot",
                            "req_black_screen", "set_whiteboard_timeout"}) {
      socket->m_options->state_callback_add(key);
    }
    if (session) {
      // xapi_in takes the address of a std::string, so the constant is copied into a local that
      // outlives the call.
      const std::string name = rec_init;
      session->callback_manage(xapi_in<std::string>(&name), socket.get(), true);
    }
    socket->send_start_up_messages();
    context->set_ready();
  } catch (...) {
    // A failure after the handler was installed would leave the cycle standing, so the ordinary
    // close undoes the registrations before the error goes on to the caller.
    socket->closed();
    throw;
  }
  // The option handler holds the socket until the host closes it.
  return socket.get();
}

// In each packet the values are pushed first and the command word last, the same layout
// handle_cmds expects of incoming commands.
void desktop_socket::send_start_up_messages() {
  vopa::errlog("desktop").log(0, "send_init_data");
  send_cmd("module_whiteboard");
  send_cmd("module_whiteboard_new");
  send_cmd("module_whiteboard_new_2");

  const bool administrator = running_as_administrator();
  send_handles("rfb_virtual", true);
  send_handles("req_control_f12", true);
  send_handles("unicode_keyboard", true);
  {
    // Built by hand because "admin_mode" carries two flags beneath its name, while send_handles
    // has room for one.
    vopa::netbuf packet;
    vopa::vopa_packet<bool>::push(packet, false);          // is_vista
    vopa::vopa_packet<bool>::push(packet, administrator);  // is_admin
    vopa::vopa_packet<bool>::push(packet, administrator);
    vopa::vopa_packet<std::string>::push(packet, std::string("admin_mode"));
    vopa::vopa_packet<std::string>::push(packet, std::string("handles"));
    send_cmd_packet(packet);
  }
  send_handles("elevated", administrator);
  send_handles("is_elevated", administrator);
  // Restart and resume is not offered on this platform.
  send_handles("can_handle_restart", false);
  send_handles("req_show_control", true);
  send_handles("req_show_hi_color", true);
  send_handles("clipboard", true);
  {
    vopa::netbuf packet;
    vopa::vopa_packet<std::map<std::int32_t, std::string>>::push(packet, driver_choices());
    vopa::vopa_packet<bool>::push(packet, true);
    vopa::vopa_packet<std::string>::push(packet, std::string("desktop_driver"));
    vopa::vopa_packet<std::string>::push(packet, std::string("handles"));
    send_cmd_packet(packet);
  }
  send_cmd("remote_stream_play");
  vopa::netbuf ready;
  vopa::vopa_packet<std::string>::push(ready, std::string("ready"));
  send_cmd_packet(ready);
}

std::int32_t desktop_socket::closed() {
  // Dropping the option handler below may release the last other reference. This handle delays the
  // deletion until the method has returned.
  const vopa::refc_obj<desktop_socket> self(this);
  try {
    m_ready.set_exception(vopa::exception("release"));
  } catch (...) {
    // Set before: the ready step or an earlier close came first.
  }
  const vopa_abi::refc_obj<plugin_abi::session_program_ifc> program = m_context->program();
  if (program) {
    const std::string name = rec_init;
    program->callback_manage(xapi_in<std::string>(&name), this, false);
  }
  // The registry is emptied under the lock, but the runners are stopped after it is released. A
  // stop that waits for a runner's thread therefore cannot block on a lock which that thread needs
  // for find_sink.
  std::map<std::int32_t, vopa::refc_obj<sink>> sinks;
  {
    vopa::rec_lock hold(m_context->lock);
    sinks.swap(m_sinks);
    // -1 means no sink has this role; view_sink and stream_sink test for a negative number.
    m_view_sink = -1;
    m_stream_sink = -1;
  }
  m_context->detach();
  for (auto& [number, target] : sinks) close_sink(target);
  // The swap leaves m_options null, so a second close finds nothing to detach.
  vopa::refc_obj<options_state_callback> options;
  {
    vopa::rec_lock hold(m_context->lock);
    options.swap(m_options);
  }
  if (options) options->detach();
  return 0;
}

std::int32_t desktop_socket::connected() {
  {
    // The flag is only read here, so two calls close together may both schedule the step. Keeping
    // to a single run is up to connected_and_running.
    vopa::rec_lock hold(m_context->lock);
    if (m_started) return 0;
  }
  try {
    schedule(200, &desktop_socket::connected_and_running);
  } catch (const vopa::exception& e) {
    vopa::errlog("desktop").log(0, vopa::format("connected: %1%", e.description()));
  }
  return 0;
}

// The job carries a counted handle, so the socket outlives the delay even if the host closes and
// releases it meanwhile. A step must therefore expect to run on a closed socket.
void desktop_socket::schedule(long long delay_ms, void (desktop_socket::*step)()) {
  struct job {
    vopa::refc_obj<desktop_socket> socket;
    void (desktop_socket::*step)();
    void run() { (socket.get()->*step)(); }
  };
  vopa::runnable task = vopa::runnable_f(std::make_unique<job>(job{vopa::refc_obj<desktop_socket>(this), step}));
  try {
    vopa::schedule_task(vopa::relative_time() + delay_ms, vopa::schedule_once, true, task);
  } catch (...) {
    // When scheduling throws, the task is still ours. Left undeleted, its job would keep a
    // reference and the socket would never be destroyed.
    task.del(task.data);
    throw;
  }
}

std::int32_t desktop_socket::received(xapi_in<vopa::netbuf> data) {
  receive(data.get());
  return 0;
}

void desktop_socket::receive(vopa::netbuf bytes) {
  // Taken before the pops shorten the buffer, so the log gives the size as received.
  const int size = bytes.size();
  try {
    // The context selects one of three framings. With rfb a tag comes off first: "r" is followed
    // by a stream number, so "r" and 3 hand the remaining bytes to sink 3, and "c" leads to a
    // command. With basic the one accepted tag is "rfb", for the default stream. Otherwise there
    // is no tag, and the whole buffer is stream data.
    if (m_context->rfb()) {
      std::string tag;
      vopa::vopa_packet<std::string>::pop(bytes, tag);
      if (tag == "r") {
        std::int32_t number = 0;
        vopa::vopa_packet<std::int32_t>::pop(bytes, number);
        deliver(number, bytes);
      } else if (tag == "c") {
        handle_cmds(bytes);
      } else {
        log_dropped("a packet", "unknown tag", size);
      }
    } else if (m_context->basic()) {
      std::string tag;
      vopa::vopa_packet<std::string>::pop(bytes, tag);
      if (tag == "rfb") {
        deliver(m_default_stream, bytes);
      } else {
        log_dropped("a packet", "unknown tag", size);
      }
    } else {
      deliver(m_default_stream, bytes);
    }
  } catch (const vopa::exception& e) {
    log_dropped("a packet", e.description(), size);
  } catch (...) {
    log_dropped("a packet", "unexpected failure", size);
  }
}

// Takes a command without the "c" tag that receive strips. handle_cmds lets its exceptions out, so
// they are caught here and the host gets 0 either way.
std::int32_t desktop_socket::command(xapi_in<vopa::netbuf> data) {
  vopa::netbuf packet = data.get();
  const int size = packet.size();
  // The bytes themselves stay out of the log: a command may carry
  // credentials.
  try {
    handle_cmds(packet);
  } catch (const vopa::exception& e) {
    vopa::errlog("fwd_cmd").log(0, vopa::format("err: %1% (%2% bytes)", e.description(), size));
  } catch (...) {
    vopa::errlog("fwd_cmd").log(0, vopa::format("err: unexpected failure (%1% bytes)", size));
  }
  return 0;
}

// Only the name matters; the payload is ignored.
std::int32_t desktop_socket::callback(xapi_in<std::string> name, xapi_in<vopa::netbuf>) {
  try {
    handle_rec_request(name.str());
  } catch (const vopa::exception& e) {
    vopa::errlog("desktop").log(0, vopa::format("rec.init: %1%", e.description()));
  } catch (...) {
  }
  return 0;
}

void desktop_socket::handle_rec_request(const std::string& name) {
  if (name != rec_init) return;
  // Sharing takes precedence over viewing: with both counts at 1, only the local stream restarts
  // and the peer is not asked to restart its own. With both at 0 nothing happens.
  if (m_context->streaming_count.load() != 0) {
    restart_streaming();
  } else if (m_context->viewing_count.load() != 0) {
    vopa::netbuf packet;
    vopa::vopa_packet<std::string>::push(packet, std::string("restart_streaming"));
    send_cmd_packet(packet);
  }
}

void desktop_socket::restart_streaming() {
  // The sink is looked up without removal, so stopping it below leaves its registry entry in
  // place.
  const vopa::refc_obj<sink> current = stream_sink(false);
  if (!current) return;
  {
    // With control granted the flags are 1 | 2 = 3, otherwise 1. They are stored before the sink
    // is stopped, so code reacting to the stream's end already finds them.
    vopa::rec_lock hold(m_context->lock);
    // The stream comes back as it was granted: with control only when the
    // local user allowed control for it.
    m_restart_flags = 1u | (m_stream_control ? 2u : 0u);
    m_restart_stream = m_stream_sink;
  }
  vopa::netbuf packet;
  vopa::vopa_packet<std::string>::push(packet, std::string("restart_streaming_view"));
  send_cmd_packet(packet);
  close_sink(current);
}

void desktop_socket::send_cmd(const std::string& command) { m_context->send_cmd(command); }

void desktop_socket::send_cmd_packet(const vopa::netbuf& packet) { m_context->send_cmd_packet(packet); }

void desktop_socket::send_handles(const std::string& name, bool flag) {
  vopa::netbuf packet;
  vopa::vopa_packet<bool>::push(packet, flag);
  vopa::vopa_packet<std::string>::push(packet, name);
  vopa::vopa_packet<std::string>::push(packet, std::string("handles"));
  send_cmd_packet(packet);
}

void desktop_socket::send_connection_closed(std::int32_t number) {
  // With rfb the number travels as a value, so stream 3 sends 3 beneath the fixed word ending in
  // _0. Otherwise the word itself carries it, and every non-zero number becomes _1.
  if (m_context->rfb()) {
    vopa::netbuf packet;
    vopa::vopa_packet<std::int32_t>::push(packet, number);
    vopa::vopa_packet<std::string>::push(packet, std::string("desk_connection_closed_0"));
    send_cmd_packet(packet);
  } else {
    send_cmd(number != 0 ? "desk_connection_closed_1" : "desk_connection_closed_0");
  }
}

vopa::refc_obj<sink> desktop_socket::find_sink(std::int32_t number, bool remove) {
  vopa::refc_obj<sink> found;
  vopa::rec_lock hold(m_context->lock);
  const auto at = m_sinks.find(number);
  if (at == m_sinks.end()) return found;
  found = at->second;
  // Lookup and removal share one hold of the lock, so of two callers removing the same number only
  // one receives the sink. A role is cleared only if it pointed at this number.
  if (remove) {
    m_sinks.erase(at);
    if (m_view_sink == number) m_view_sink = -1;
    if (m_stream_sink == number) m_stream_sink = -1;
  }
  return found;
}

vopa::refc_obj<sink> desktop_socket::view_sink(bool remove) {
  std::int32_t number = -1;
  {
    vopa::rec_lock hold(m_context->lock);
    number = m_view_sink;
  }
  // The lock was released after reading the number, so the sink may have left the registry by now.
  // Callers must be ready for an empty handle, as they must when no view is registered.
  return number < 0 ? vopa::refc_obj<sink>() : find_sink(number, remove);
}

vopa::refc_obj<sink> desktop_socket::stream_sink(bool remove) {
  std::int32_t number = -1;
  {
    vopa::rec_lock hold(m_context->lock);
    number = m_stream_sink;
  }
  return number < 0 ? vopa::refc_obj<sink>() : find_sink(number, remove);
}

// A sink already stored under the number is replaced without being stopped, and the role moves to
// the new number while other entries stay.
void desktop_socket::register_sink(std::int32_t number, const vopa::refc_obj<sink>& runner, bool stream) {
  vopa::rec_lock hold(m_context->lock);
  m_sinks[number] = runner;
  (stream ? m_stream_sink : m_view_sink) = number;
}

// Works on the handle alone, without the registry or the lock; an empty handle is accepted.
void desktop_socket::close_sink(const vopa::refc_obj<sink>& target) {
  if (!target) return;
  try {
    target->stop();
  } catch (...) {
    // A runner that fails to stop is gone from the registry all the same.
  }
}

void desktop_socket::deliver(std::int32_t number, const vopa::netbuf& bytes) {
  // The handle keeps the sink alive through received, which runs outside the lock, even if another
  // thread removes the entry meanwhile. Exceptions from the sink travel up to receive, which drops
  // that buffer.
  const vopa::refc_obj<sink> target = find_sink(number, false);
  if (!target) {
    vopa::errlog("desktop").log(0, vopa::format("unknown stream:%1%, size:%2%", number, bytes.size()));
    return;
  }
  target->received(bytes);
}

std::string desktop_socket::setting(const std::string& key) const { return m_context->state_settings_get_str(key); }

}  // namespace desktop
