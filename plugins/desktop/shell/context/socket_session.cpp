/*
 * Routes what the plug-in sends to the peer over one of two host interfaces, the plug-in socket or
 * the session's command channel, and passes activity and chat lines to the host. Commands choose
 * their path by the CMD flag, fixed at construction, and by the ready flag, which is raised later.
 * A sender first takes its own counted reference under the lock, through transport() or program(),
 * and calls the host after the lock is released. So detach() may run meanwhile, and sends that
 * start after it do nothing.
 */
#include "context/socket_session.h"

#include <map>
#include <utility>

#include "base/fmt.h"
#include "log/errlog.h"
#include "packet/packet.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_abi/xapi_in_string_map.h"
#include "plugin_abi/xapi_netbuf.h"

namespace desktop {
namespace {

// The host's plug-in socket learned to count its backlog with version 2;
// built against a contract without that slot, the figure stays 0.
template <class T>
std::int64_t host_backlog(T& transport) {
  // The compile-time test lets the code build without the slot; the run-time test keeps it from
  // calling the slot on a host object older than version 2.
  if constexpr (requires(T& t) { t.unsent_bytes(); }) {
    if (transport.version() >= 2) return transport.unsent_bytes();
  }
  return 0;
}

}  // namespace

// Version 10 switches on all three flags, version 5 only basic, version 1 or 0 none. Only RFB can
// still change afterwards, through set_rfb().
socket_session::socket_session(vopa_abi::refc_obj<plugin_abi::socket_trans> transport,
                               vopa_abi::refc_obj<plugin_abi::session_program_ifc> program,
                               std::int32_t remote_version)
    : caps(new plugin_caps),
      m_transport(std::move(transport)),
      m_program(std::move(program)),
      m_basic(remote_version > 1),
      m_cmd(remote_version >= 10),
      m_rfb(remote_version >= 10) {
  if (m_program) {
    const std::string node = "desktop";
    state_init(m_program->get_state(xapi_in<std::string>(&node)));
    // Every part working for the socket reads the "desktop." settings here.
    if (ifc) state_settings_init();
  }
  vopa::errlog("desktop").log(0, vopa::format("channel virtuals basic=%1% CMD=%2% RFB=%3%", m_basic ? 1 : 0,
                                              m_cmd ? 1 : 0, m_rfb.load() ? 1 : 0));
}

vopa_abi::refc_obj<plugin_abi::session_program_ifc> socket_session::program() const {
  vopa::rec_lock hold(lock);
  return m_program;
}

vopa_abi::refc_obj<plugin_abi::socket_trans> socket_session::transport() const {
  vopa::rec_lock hold(lock);
  return m_transport;
}

void socket_session::send_basic(const vopa::netbuf& bytes) {
  const vopa_abi::refc_obj<plugin_abi::socket_trans> to = transport();
  if (to) to->send(xapi_in<vopa::netbuf>(&bytes));
}

void socket_session::send_cmd_channel(const vopa::netbuf& bytes) {
  const vopa_abi::refc_obj<plugin_abi::session_program_ifc> to = program();
  if (to) to->send_session_data(xapi_in<vopa::netbuf>(&bytes));
}

void socket_session::send_cmd_packet(vopa::netbuf packet) {
  if (m_cmd && ready()) {
    // Values come off a packet in the reverse of the order they were pushed: the tag goes on last
    // so that the receiver reads it first, then the command word, then the arguments.
    vopa::vopa_packet<std::string>::push(packet, std::string("c"));
    send_basic(packet);
    return;
  }
  vopa::vopa_packet<std::string>::push(packet, std::string("desktop"));
  packet.prepend(std::string("fwd_cmd "));
  send_cmd_channel(packet);
}

void socket_session::send_cmd(const std::string& command) {
  vopa::netbuf bytes;
  if (m_cmd && ready()) {
    vopa::vopa_packet<std::string>::push(bytes, command);
    vopa::vopa_packet<std::string>::push(bytes, std::string("c"));
    send_basic(bytes);
    return;
  }
  // On the command channel the word travels as bare text, neither packed nor wrapped in "fwd_cmd "
  // as send_cmd_packet does.
  bytes.append(command);
  send_cmd_channel(bytes);
}

void socket_session::send_stream_state(int state) {
  // A positive state sends nothing.
  if (state < 0) {
    send_cmd("remote_stream_play");
  } else if (state == 0) {
    send_cmd("remote_stream_pause");
  }
}

void socket_session::set_activity(bool control) {
  const vopa_abi::refc_obj<plugin_abi::session_program_ifc> to = program();
  if (to) to->set_activity(streaming_count.load() != 0, control, viewing_count.load() != 0);
}

void socket_session::send_clipboard_state(bool target, bool enabled, bool send) {
  if (!send) return;
  vopa::netbuf packet;
  // Pushed in the reverse of reading: handle_cmds pops the word, then target, then enabled.
  vopa::vopa_packet<bool>::push(packet, enabled);
  vopa::vopa_packet<bool>::push(packet, target);
  vopa::vopa_packet<std::string>::push(packet, std::string("clipboard"));
  send_cmd_packet(packet);
  const vopa_abi::refc_obj<plugin_abi::session_program_ifc> to = program();
  if (!to) return;
  const std::map<std::string, std::string> line{
      {"text", enabled ? "enabled clipboard." : "disabled clipboard."}, {"translate", "true"}};
  to->chat_line(xapi_in<std::map<std::string, std::string>>(&line));
}

void socket_session::chat_status(const std::string& text) {
  const vopa_abi::refc_obj<plugin_abi::session_program_ifc> to = program();
  if (!to) return;
  const std::map<std::string, std::string> line{{"text", text}, {"header", "simple"}, {"translate", "true"}};
  to->chat_line(xapi_in<std::map<std::string, std::string>>(&line));
}

void socket_session::detach() {
  vopa_abi::refc_obj<plugin_abi::socket_trans> transport;
  vopa_abi::refc_obj<plugin_abi::session_program_ifc> program;
  {
    // Only the swap happens under the lock. The two locals drop their references when the function
    // returns, so host code run by a release never runs with the lock held.
    vopa::rec_lock hold(lock);
    transport.swap(m_transport);
    program.swap(m_program);
  }
}

std::int64_t socket_session::unsent_bytes() const {
  const vopa_abi::refc_obj<plugin_abi::socket_trans> to = transport();
  if (!to) return 0;
  return host_backlog(*to.get());
}

}  // namespace desktop
