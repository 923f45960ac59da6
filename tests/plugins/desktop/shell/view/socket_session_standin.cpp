// The per-connection context's operations as the socket layer defines
// them, for the runners' tests while that layer brings no implementation of
// its own (the build adds this file only then).
#include <string>
#include <utility>

#include "context/socket_session.h"
#include "packet/packet.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_abi/xapi_in_string_map.h"
#include "plugin_abi/xapi_netbuf.h"

namespace desktop {

// Carries a connection's outgoing traffic over two routes, the socket transport and the session's
// program interface. Commands go as tagged packets on the socket once cmd() and ready() both hold,
// and until then through the program as session data. Each send first takes its own counted
// reference through transport() or program(), so after detach() it finds null and quietly does
// nothing.
socket_session::socket_session(vopa_abi::refc_obj<plugin_abi::socket_trans> transport,
                               vopa_abi::refc_obj<plugin_abi::session_program_ifc> program,
                               std::int32_t remote_version)
    : caps(new plugin_caps),
      m_transport(std::move(transport)),
      m_program(std::move(program)),
      m_basic(remote_version > 1),
      m_cmd(remote_version >= 10),
      m_rfb(remote_version >= 10) {
  const std::string node = "desktop";
  // With a null program this state_init call is skipped, and construction still completes.
  if (m_program) state_init(m_program->get_state(xapi_in<std::string>(&node)));
}

void socket_session::send_basic(const vopa::netbuf& bytes) {
  const auto t = transport();
  if (t) t->send(xapi_in<vopa::netbuf>(&bytes));
}

void socket_session::send_cmd_channel(const vopa::netbuf& bytes) {
  const auto p = program();
  if (p) p->send_session_data(xapi_in<vopa::netbuf>(&bytes));
}

void socket_session::send_cmd_packet(vopa::netbuf packet) {
  if (cmd() && ready()) {
    // The last value pushed is the first popped, so the tag goes on after the command word and its
    // arguments.
    vopa::vopa_packet<std::string>::push(packet, std::string("c"));
    send_basic(packet);
    return;
  }
  vopa::vopa_packet<std::string>::push(packet, std::string("desktop"));
  // The text prefix stands ahead of the packet's bytes, so it is put in a fresh buffer and the
  // packet appended.
  vopa::netbuf framed = vopa::netbuf::from_string("fwd_cmd ");
  framed.append(packet);
  send_cmd_channel(framed);
}

void socket_session::send_cmd(const std::string& command) {
  vopa::netbuf packet;
  vopa::vopa_packet<std::string>::push(packet, command);
  if (cmd() && ready()) {
    vopa::vopa_packet<std::string>::push(packet, std::string("c"));
    send_basic(packet);
    return;
  }
  // On this route the bare command text goes out, and the packet built above is dropped.
  send_cmd_channel(vopa::netbuf::from_string(command));
}

void socket_session::send_stream_state(int state) {
  // -1 sends play, 0 sends pause, and 1 or more sends nothing.
  if (state < 0) send_cmd("remote_stream_play");
  if (state == 0) send_cmd("remote_stream_pause");
}

void socket_session::set_activity(bool control) {
  const auto p = program();
  if (p) p->set_activity(streaming_count.load() > 0, control, viewing_count.load() > 0);
}

void socket_session::send_clipboard_state(bool target, bool enabled, bool send) {
  if (!send) return;
  vopa::netbuf packet;
  // Pushed in reverse: the receiver pops "clipboard", then target, then enabled.
  vopa::vopa_packet<bool>::push(packet, enabled);
  vopa::vopa_packet<bool>::push(packet, target);
  vopa::vopa_packet<std::string>::push(packet, std::string("clipboard"));
  send_cmd_packet(std::move(packet));
  const auto p = program();
  if (!p) return;
  const plugin_abi::session_program_ifc::string_map line{
      {"text", enabled ? "enabled clipboard." : "disabled clipboard."}, {"translate", "true"}};
  p->chat_line(xapi_in<plugin_abi::session_program_ifc::string_map>(&line));
}

void socket_session::chat_status(const std::string& text) {
  const auto p = program();
  if (!p) return;
  const plugin_abi::session_program_ifc::string_map line{{"text", text}, {"header", "simple"}, {"translate", "true"}};
  p->chat_line(xapi_in<plugin_abi::session_program_ifc::string_map>(&line));
}

void socket_session::detach() {
  vopa_abi::refc_obj<plugin_abi::socket_trans> t;
  vopa_abi::refc_obj<plugin_abi::session_program_ifc> p;
  {
    // The swap leaves both members null under the lock, while the old references are dropped at
    // the function's end, after it is released.
    vopa::rec_lock hold(lock);
    t.swap(m_transport);
    p.swap(m_program);
  }
}

vopa_abi::refc_obj<plugin_abi::session_program_ifc> socket_session::program() const {
  vopa::rec_lock hold(lock);
  return m_program;
}

vopa_abi::refc_obj<plugin_abi::socket_trans> socket_session::transport() const {
  vopa::rec_lock hold(lock);
  return m_transport;
}

std::int64_t socket_session::unsent_bytes() const { return 0; }

}  // namespace desktop
