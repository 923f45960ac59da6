/*
 * Connects the session's calls to its current program interface. A method fetches the handle under
 * m_program_mutex and then works on its own reference without the lock, so an exchange on another
 * thread cannot take the object away in mid-call. Exchanges follow a fixed order: the old
 * interface is cleared before the new one registers its handler proxy. Clean-up and notifications
 * go through notify_sink, which keeps their errors from the caller.
 */
#include "plugin_host/plugins.h"

#include <string>
#include <utility>

#include "base/exception.h"
#include "base/fmt.h"
#include "config_init/tesna_version.h"
#include "host_hooks/host_hooks.h"
#include "log/errlog.h"
#include "packet/packet.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_abi/xapi_netbuf.h"
#include "plugin_host/plugin_init_impl.h"
#include "plugin_host/plugin_transfer_failure.h"
#include "plugin_host/post_fn.h"
#include "runtime/notify_sink.h"
#include "runtime/object.h"
#include "session/session.h"
#include "session/thread_pools.h"
#include "vopa-conn-qortesna/rpt_safe_channel.h"

namespace qor_tesna {

namespace {

// The trailing space belongs to the prefix, so eight characters are cut off before the rest is
// read as a packet.
const std::string desktop_forward_prefix = "fwd_cmd ";

}  // namespace

plugins::plugins() = default;

plugins::~plugins() { drop_program(); }

plugins::program_ref plugins::program_ifc() const {
  std::lock_guard<std::mutex> hold(m_program_mutex);
  return program;
}

plugins::program_ref plugins::current() const {
  program_ref p = program_ifc();
  if (!p) throw vopa::exception("plugins");
  return p;
}

// Hands the old reference to the caller, so that clearing it and releasing it happen after
// m_program_mutex is free.
plugins::program_ref plugins::swap_program(program_ref fresh) {
  std::lock_guard<std::mutex> hold(m_program_mutex);
  std::swap(program, fresh);
  return fresh;
}

plugins::program_ref plugins::make_program(const std::string& node_path) const {
  program_ref made(new plugin_v4::session_program_ifc_imp(m_session, node_path));
  made->register_handler_proxy();
  return made;
}

void plugins::drop_program() {
  // Taken out before it is cleared, so a task that asks for the program interface meanwhile gets
  // none instead of one that is half cleared.
  const program_ref old = swap_program(program_ref());
  if (old) vopa::notify_sink(old->name.c_str(), [&] { old->clear(); });
}

void plugins::init(session* owner, bool) {
  // A repeated call for the same session keeps the existing program interface and its tables.
  if (owner == m_session && program_ifc()) return;
  drop_program();
  // Must be set before make_program, which hands m_session to the new program interface.
  m_session = owner;
  std::string node_path;
  if (owner)
    if (const vopa::refc_obj<configuration_i> config = owner->config()) node_path = config->get("this");
  swap_program(make_program(node_path));
}

void plugins::clear() {
  const program_ref p = program_ifc();
  if (p) vopa::notify_sink(p->name.c_str(), [&] { p->clear(); });
}

void plugins::reconnecting_session() {
  // Throws before init, so a reconnect needs an earlier init; the node path is carried over from
  // the old interface instead of being read from the configuration again.
  const program_ref old = current();
  program_ref fresh(new plugin_v4::session_program_ifc_imp(m_session, old->node_path));
  vopa::notify_sink(old->name.c_str(), [&] { old->clear(); });
  fresh->register_handler_proxy();
  // Until this line other callers still get the old, cleared interface; they never see the new one
  // without its handler proxy.
  swap_program(fresh);
  // The channel is up: the session's plug-ins start anew at once, so that
  // the session's own lines (the restart line comes with the peer's next
  // "version") find the chat there.
  vopa::notify_sink(fresh->name.c_str(), [&] { fresh->plugin_init(); });
  if (!m_session) return;
  vopa::notify_sink(fresh->name.c_str(), [&] {
    if (const vopa::object<vopa::rptSafeChannel> channel = m_session->channel())
      channel->send(-1, vopa::netbuf::from_string(std::string("version ") + tesna_version()));
  });
}

void plugins::connected() {
  const program_ref p = current();
  if (p->is_desk()) vopa::notify_sink(p->name.c_str(), [&] { plugin_v4::install_desk_hooks(p); });
  vopa::notify_sink(p->name.c_str(), [&] { plugin_v4::plugin_transfers_connected(p); });
  // Not wrapped in notify_sink like the two steps above, so an error from starting the plug-ins
  // reaches the caller.
  p->plugin_init();
}

void plugins::received_channel(int sub_channel, const vopa::netbuf& data) {
  current()->received_channel(sub_channel, data);
}

int plugins::invoke_callback(const char* name, const vopa::netbuf& data) const {
  current()->invoke_callbacks(name ? name : "", data);
  return 0;
}

void plugins::forward_to_sysinfo_init(const std::string& command) {
  vopa::executor* ex = get_executor(POOL_PLUGINS);
  if (!ex || !m_session) return;
  // The task runs on whatever program interface is current then.
  const vopa::object<session> owner(m_session);
  plugins* self = this;
  plugin_v4::post_fn(*ex, [owner, self, command] {
    const program_ref p = self->program_ifc();
    if (!p) return;
    if (p->connect_socket("sysinfo", 23) == 0)
      if (const auto sink = p->get_socket_sink("sysinfo")) sink->connected();
    vopa::netbuf buffer = vopa::netbuf::from_string(command);
    // Pushed after the command, so a receiver that pops from the end meets "init" first and finds
    // the command's bytes in front of it. The command is sent even when connect_socket did not
    // answer 0.
    vopa::vopa_packet<std::string>::push(buffer, std::string("init"));
    p->send_plugin_command("sysinfo", buffer);
  });
}

void plugins::forward_to_sysinfo(const std::string& command) {
  current()->send_plugin_command("sysinfo", vopa::netbuf::from_string(command));
}

void plugins::forward_to_deskop(const std::string& command) {
  std::string target = "desktop";
  vopa::netbuf buffer;
  // A command shorter than the prefix simply does not match. Without the prefix, "hello" goes to
  // "desktop" as one packed string; with it, the named plug-in gets the remaining bytes as they
  // are, not packed again.
  if (command.compare(0, desktop_forward_prefix.size(), desktop_forward_prefix) == 0) {
    // A packet whose last pushed string names the plug-in; the rest is its
    // command.
    buffer = vopa::netbuf::from_string(command.substr(desktop_forward_prefix.size()));
    try {
      vopa::vopa_packet<std::string>::pop(buffer, target);
    } catch (const vopa::exception&) {
      vopa::errlog(current()->name.c_str()).log(0, "fwd_cmd without a plug-in name dropped");
      return;
    }
  } else {
    vopa::vopa_packet<std::string>::push(buffer, command);
  }
  current()->send_plugin_command(target, buffer);
}

void plugins::plugins_handle_message(const std::string& text) { current()->plugins_handle_message(text); }

void plugins::dump_counters() {
  // There is nothing to collect from until the process-wide init interface exists.
  if (!plugin_abi::g_init_ifc) return;
  vopa::errlog("counters").log(0, plugin_v4::collect_counters(plugin_abi::g_init_ifc).to_javascript());
}

}  // namespace qor_tesna
