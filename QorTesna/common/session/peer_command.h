#pragma once

#include <map>
#include <optional>
#include <string>

// Reading the session's own commands from the peer (sub-channel -1 of the
// reliable channel). Everything here takes peer input: nothing throws for a
// malformed command.
namespace qor_tesna {

// Where a sub-channel -1 buffer goes on arrival.
enum class peer_route {
  handshake,  // the plug-in handshake: payload is the text after "module_plugin_"
  desktop,    // the desktop plug-in: payload is the whole command
  sysinfo,    // the system-information plug-in: payload is the packet without its last word
  session,    // the session's own command, run on the status executor
};

struct routed_command {
  peer_route route = peer_route::session;
  std::string payload;
};

// The first rule that matches the buffer, in the order handshake, desktop
// word or prefix, system-information packet, session.
routed_command route_peer_command(const std::string& buffer);

// What the session does with a command of its own; the first that matches,
// in this order.
enum class session_command {
  intern_reconnect,  // "my_intern_reconnect"
  version,           // "version " and the peer's version
  ping,              // "ping_call"
  close,             // "close_connection" or "close_connection_cc"
  sysinfo_init,      // begins "remote_info" or "remote_inf_"
  remote_state,      // "remote_state", a zero byte, a string map
  connection_time,   // "connection_time " and seconds
  identity_map,      // anything else: a string map, or ignored
};

session_command classify_session_command(const std::string& command);

// How a command appears in the log: the first word of a text command (all
// printable ASCII), else "<packet N bytes>". Arguments and packet contents
// (the identity map, restart secrets) never reach the log.
std::string peer_command_log_text(const std::string& command);

// The string map pushed last in the command (read from its end, so leading
// bytes are never parsed); none when it does not parse.
std::optional<std::map<std::string, std::string>> pop_string_map(const std::string& command);

// The seconds of a "connection_time " command, as the peer gave them (0 when
// no number), held to 0..now: a peer cannot move the session's start into
// the future or before the clock's start.
long connection_seconds(const std::string& command, long now);

}  // namespace qor_tesna
