/*
 * Sorts and parses commands from the peer, keeping no session state of its own.
 * session::received_channel hands a buffer to route_peer_command, which picks the receiver and
 * cuts the payload for it. What stays with the session is queued, then logged through
 * peer_command_log_text and sorted by classify_session_command. pop_string_map and
 * connection_seconds read the arguments of the commands that carry a map or a time.
 */
#include "session/peer_command.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/exception.h"
#include "base/fmt.h"
#include "base/number_text.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"

namespace qor_tesna {
namespace {

constexpr std::string_view handshake_prefix = "module_plugin_";

// Compared with the whole buffer: "show_desktop 1" matches nothing here and goes on to the session
// route.
constexpr std::array<std::string_view, 16> desktop_words = {
    "req_disable_whiteboard", "req_control",           "req_enable_whiteboard",
    "show_desktop",           "display_desktop",       "desk_connection_closed_1",
    "desk_connection_closed_0", "remote_control_enable", "remote_control_disable",
    "remote_stream_pause",    "remote_stream_play",    "local_user_active",
    "local_user_pasive",      "module_whiteboard",     "module_whiteboard_new",
    "module_whiteboard_new_2",
};

// The closing space or "=" is part of the match, so a bare "fwd_cmd" is not a desktop command.
constexpr std::array<std::string_view, 4> desktop_prefixes = {
    "view_colors ", "WhiteboardTimeout=", "disable_background_streaming ", "fwd_cmd "};

bool begins(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool ends(std::string_view text, std::string_view suffix) {
  // The size test has to come first: for a shorter text the subtraction wraps to a huge position
  // and substr throws std::out_of_range.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The bytes a packet ends with when the word was the last value pushed.
std::string encoded_word(const char* word) {
  std::string bytes;
  vopa::vopa_packet<std::string>::push(bytes, std::string(word));
  return bytes;
}

// The length is given because a string_view built from the literal alone would stop at the zero
// byte. Twelve letters and the zero make 13.
constexpr std::string_view remote_state_head("remote_state\0", 13);

}  // namespace

routed_command route_peer_command(const std::string& buffer) {
  if (begins(buffer, handshake_prefix))
    return {peer_route::handshake, buffer.substr(handshake_prefix.size())};
  const bool desktop =
      std::find(desktop_words.begin(), desktop_words.end(), buffer) != desktop_words.end() ||
      std::any_of(desktop_prefixes.begin(), desktop_prefixes.end(),
                  [&](std::string_view prefix) { return begins(buffer, prefix); });
  if (desktop) return {peer_route::desktop, buffer};
  // Encoded on the first call that gets this far and kept for later ones.
  static const std::string remote_info = encoded_word("remote_info");
  static const std::string msinfo32 = encoded_word("msinfo32");
  for (const std::string* word : {&remote_info, &msinfo32}) {
    if (ends(buffer, *word)) return {peer_route::sysinfo, buffer.substr(0, buffer.size() - word->size())};
  }
  return {peer_route::session, buffer};
}

session_command classify_session_command(const std::string& command) {
  if (command == "my_intern_reconnect") return session_command::intern_reconnect;
  // The eight characters matched here are what session::handle_command cuts off with substr(8).
  if (begins(command, "version ")) return session_command::version;
  if (command == "ping_call") return session_command::ping;
  if (command == "close_connection" || command == "close_connection_cc") return session_command::close;
  if (begins(command, "remote_info") || begins(command, "remote_inf_")) return session_command::sysinfo_init;
  if (begins(command, remote_state_head)) return session_command::remote_state;
  if (begins(command, "connection_time ")) return session_command::connection_time;
  return session_command::identity_map;
}

std::string peer_command_log_text(const std::string& command) {
  const bool text = std::all_of(command.begin(), command.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f;
  });
  if (!text) return vopa::format("<packet %1% bytes>", command.size());
  // Without a space find gives npos and the whole text is taken; "connection_time 90" is logged as
  // "connection_time". An empty command counts as text and gives an empty string.
  return command.substr(0, command.find(' '));
}

std::optional<std::map<std::string, std::string>> pop_string_map(const std::string& command) {
  std::string rest = command;
  std::map<std::string, std::string> entries;
  try {
    vopa::vopa_packet<std::map<std::string, std::string>>::pop(rest, entries);
  } catch (const vopa::exception&) {
    return std::nullopt;
  }
  return entries;
}

long connection_seconds(const std::string& command, long now) {
  // 16 is the length of "connection_time " with its space.
  const long given = command.size() > 16 ? vopa::atoi(command.substr(16)) : 0;
  // The inner max keeps the upper bound from falling below 0, which std::clamp does not allow.
  // With now at 500, 90 stays 90 and 900 becomes 500.
  return std::clamp<long>(given, 0, std::max<long>(now, 0));
}

}  // namespace qor_tesna
