// A stand-in for the socket's context, enough for the runner's tests until
// the socket's own lands: commands go out as the bare packet on the plug-in
// socket, the activity and chat lines to the program interface.
#include <map>
#include <string>
#include <utility>

#include "context/socket_session.h"
#include "packet/packet.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_abi/xapi_in_string_map.h"
#include "plugin_abi/xapi_netbuf.h"

namespace desktop {

// Sends the session's commands to the plug-in socket and its activity and chat lines to the
// program interface. Commands are built in a netbuf and pass through send_cmd_packet to
// send_basic. Each sender takes its own copy of the handle under the lock and does nothing when it
// is empty, as after detach. The constructor needs a program, since it asks it for the state at
// once. Remote version 5 sets only m_basic, version 10 all three flags.
socket_session::socket_session(vopa_abi::refc_obj<plugin_abi::socket_trans> transport,
                               vopa_abi::refc_obj<plugin_abi::session_program_ifc> program,
                               std::int32_t remote_version)
    : caps(new plugin_caps),
      m_transport(std::move(transport)),
      m_program(std::move(program)),
      m_basic(remote_version > 1),
      m_cmd(remote_version >= 10),
      m_rfb(remote_version >= 10) {
  const std::string desktop = "desktop";
  state_init(m_program->get_state(xapi_in<std::string>(&desktop)));
}

void socket_session::send_basic(const vopa::netbuf& bytes) {
  vopa_abi::refc_obj<plugin_abi::socket_trans> trans = transport();
  if (trans) trans->send(xapi_in<vopa::netbuf>(&bytes));
}

void socket_session::send_cmd_packet(vopa::netbuf packet) { send_basic(packet); }

void socket_session::send_cmd(const std::string& command) {
  vopa::netbuf packet;
  vopa::vopa_packet<std::string>::push(packet, command);
  send_cmd_packet(packet);
}

void socket_session::set_activity(bool control) {
  vopa_abi::refc_obj<plugin_abi::session_program_ifc> host = program();
  // The counts are read at this moment, so a caller has to update them before calling.
  if (host) host->set_activity(streaming_count.load() > 0, control, viewing_count.load() > 0);
}

void socket_session::send_clipboard_state(bool target, bool enabled, bool send) {
  if (!send) return;
  vopa::netbuf packet;
  // Each push goes in front of the last, so the fields are pushed backwards: the reader pops the
  // word, then target, then enabled.
  vopa::vopa_packet<bool>::push(packet, enabled);
  vopa::vopa_packet<bool>::push(packet, target);
  vopa::vopa_packet<std::string>::push(packet, std::string("clipboard"));
  send_cmd_packet(packet);
}

void socket_session::chat_status(const std::string& text) {
  vopa_abi::refc_obj<plugin_abi::session_program_ifc> host = program();
  const std::map<std::string, std::string> line = {{"text", text}, {"header", "simple"}, {"translate", "true"}};
  if (host) host->chat_line(xapi_in<xapi_string_map>(&line));
}

// A sender that already took its copy finishes with it; later ones find empty handles.
void socket_session::detach() {
  vopa::rec_lock hold(lock);
  m_transport = {};
  m_program = {};
}

vopa_abi::refc_obj<plugin_abi::session_program_ifc> socket_session::program() const {
  vopa::rec_lock hold(lock);
  // The lock ends with this return, so calls on the copy run without it.
  return m_program;
}

vopa_abi::refc_obj<plugin_abi::socket_trans> socket_session::transport() const {
  vopa::rec_lock hold(lock);
  return m_transport;
}

std::int64_t socket_session::unsent_bytes() const {
  vopa_abi::refc_obj<plugin_abi::socket_trans> trans = transport();
  // A socket below version 2 is not asked and counts as having no backlog, like a detached one.
  if (!trans || trans->version() < 2) return 0;
  return trans->unsent_bytes();
}

}  // namespace desktop
