/*
 * Turns the user interface's calls on the state node into command packets for the peer or into a
 * sharing start. handle_callback takes its own reference to the socket and picks a branch by key;
 * unknown keys do nothing. Requests to view or share first pass permitted, which logs a refusal
 * and posts a message to the session's state. Once detach has run, calls find no socket and return
 * at once.
 */
#include "socket/options_state_callback.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/fmt.h"
#include "context/host_text.h"
#include "json/typed_value.h"
#include "log/errlog.h"
#include "packet/packet.h"
#include "plugin_abi/settings_origin.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_state/state.h"
#include "runtime/executor.h"
#include "runtime/pcall.h"

namespace desktop {
namespace {

using string_map = std::map<std::string, std::string>;

// The value read as a map of strings; anything else reads as empty.
string_map map_of(const qorjson::element& value) {
  string_map read;
  qorjson::simplify(&value, read);
  return read;
}

// A missing key reads like an empty value, so flags compared with "true" count as off when absent.
std::string member(const string_map& map, const std::string& key) {
  const auto found = map.find(key);
  return found == map.end() ? std::string() : found->second;
}

vopa::netbuf packet_of(const std::string& word) {
  vopa::netbuf packet;
  vopa::vopa_packet<std::string>::push(packet, word);
  return packet;
}

// The first two pieces of text split at the separator: true when it holds
// the separator.
bool split_at(const std::string& text, char separator, std::string& first, std::string& second) {
  // "a@b@c" split at '@' gives "a" and "b", and the third piece is dropped; "a@" gives "a" and an
  // empty second piece. The first output is written before text is read again, so it must not be
  // the same string as text.
  const std::size_t at = text.find(separator);
  if (at == std::string::npos) return false;
  const std::size_t end = text.find(separator, at + 1);
  first = text.substr(0, at);
  second = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
  return true;
}

}  // namespace

desktop_socket::options_state_callback::options_state_callback(vopa::refc_obj<desktop_socket> socket)
    : state_callback_proxy(vopa::executor()), m_socket(std::move(socket)) {}

desktop_socket::options_state_callback::~options_state_callback() = default;

vopa::refc_obj<desktop_socket> desktop_socket::options_state_callback::socket() const {
  vopa::rec_lock hold(m_lock);
  return m_socket;
}

void desktop_socket::options_state_callback::detach() {
  // The keys go first, then the handle. A call that is already running keeps the socket alive
  // through its own reference.
  state_callback_clear();
  // Outlives the lock, so if this is the last reference the socket is destroyed after unlocking.
  vopa::refc_obj<desktop_socket> dropped;
  vopa::rec_lock hold(m_lock);
  dropped.swap(m_socket);
}

qorjson::element desktop_socket::options_state_callback::handle_callback(const std::string& key,
                                                                        const qorjson::element& value) {
  const vopa::refc_obj<desktop_socket> to = socket();
  if (!to) return {};
  if (key == "request") {
    view_request(value, to);
  } else if (key == "stream") {
    stream_request(value, to);
  } else if (key == "admin_enable") {
    admin_enable(value, to);
  } else if (key == "restart_enable") {
    to->send_cmd_packet(packet_of("restart_init"));
  } else if (key == "restart_stop") {
    to->send_cmd_packet(packet_of("restart_stop"));
  } else if (key == "req_reboot") {
    const string_map request = map_of(value);
    const std::string type = member(request, "type");
    vopa::netbuf packet;
    // Pushed in reverse of reading: the peer pops the word, then the type, then the force flag. A
    // request with just the type "safe" pushes false, "safe", "req_reboot".
    vopa::vopa_packet<bool>::push(packet, member(request, "force") == "true");
    vopa::vopa_packet<std::string>::push(packet, type.empty() ? std::string("normal") : type);
    vopa::vopa_packet<std::string>::push(packet, std::string("req_reboot"));
    to->send_cmd_packet(packet);
  } else if (key == "req_black_screen") {
    std::string text;
    qorjson::simplify(&value, text);
    vopa::netbuf packet;
    // "enable" is the one text that sends true; anything else, an unreadable value included, sends
    // false.
    vopa::vopa_packet<bool>::push(packet, text == "enable");
    vopa::vopa_packet<std::string>::push(packet, std::string("req_black_screen"));
    to->send_cmd_packet(packet);
  } else if (key == "set_whiteboard_timeout") {
    // The 10 goes out when the value yields no number; a value of 30 gives "WhiteboardTimeout=30".
    long long seconds = 10;
    qorjson::simplify(&value, seconds);
    to->send_cmd_packet(packet_of("WhiteboardTimeout=" + std::to_string(seconds)));
  }
  return {};
}

bool desktop_socket::options_state_callback::permitted(const vopa::refc_obj<desktop_socket>& socket,
                                                       const std::string& setting, const char* refusal_log,
                                                       const char* refusal_text) {
  // The setting must be exactly "true", so an unset one refuses as well.
  if (socket->setting(setting) == "true") return true;
  vopa::errlog("desktop plugin features").log(0, refusal_log);
  const vopa_abi::refc_obj<plugin_abi::session_program_ifc> program = socket->context()->program();
  // The refusal is already logged here; without a program there is no session state to carry the
  // message to the user.
  if (!program) return false;
  const std::string session_node;
  plugin::state session(program->get_state(xapi_in<std::string>(&session_node)));
  qorjson::element message;
  message.make_object()["text"] = qorjson::encode(translate(refusal_text));
  session.state_callback_invoke("message.async", message, true);
  return false;
}

void desktop_socket::options_state_callback::view_request(const qorjson::element& value,
                                                          const vopa::refc_obj<desktop_socket>& socket) {
  if (!permitted(socket, "desktop.view", "viewing is disabled",
                 "[]You are not allowed to view remote desktop. Please contact your system administrator.")) {
    return;
  }
  const string_map request = map_of(value);
  const vopa::refc_obj<socket_session>& context = socket->context();
  context->chat_status("has requested desktop viewing.");
  // best_quality wins when both flags are set. With neither, the view quality setting stays as it
  // is.
  const bool best = member(request, "best_quality") == "true";
  if (best || member(request, "high_speed") == "true") {
    context->state_settings_set("desktop.view_quality", qorjson::encode(best ? "best_quality" : "high_speed"),
                                plugin_abi::RunningSession);
  }
  const bool control = member(request, "control") == "true";
  // Sent once the socket is ready; dropped when it closes first.
  vopa::pcall_(
      vopa::executor::immediate(),
      [socket, control](int) {
        // The socket handle and the flag are captured by value, because this can run after
        // view_request has returned.
        if (control) {
          socket->send_cmd_packet(packet_of("show_desktop_control"));
        } else {
          socket->send_cmd("show_desktop");
        }
      },
      socket->ready_future());
}

void desktop_socket::options_state_callback::stream_request(const qorjson::element& value,
                                                            const vopa::refc_obj<desktop_socket>& socket) {
  if (!permitted(socket, "desktop.stream", "streaming is disabled",
                 "[]You are not allowed to share your desktop. Please contact your system administrator.")) {
    return;
  }
  const string_map request = map_of(value);
  socket->streaming_start(member(request, "best_quality") == "true", member(request, "control") == "true");
}

void desktop_socket::options_state_callback::admin_enable(const qorjson::element& value,
                                                          const vopa::refc_obj<desktop_socket>& socket) {
  const string_map request = map_of(value);
  std::string user;
  std::string password;
  std::string domain;
  bool remote_dialog = true;
  // Credentials are read from the request when the caps lack is_admin and no remote dialog was
  // asked for. In the other cases the three strings stay empty and remote_dialog stays true.
  if (!socket->context()->caps->is_admin && member(request, "remote_dialog") != "true") {
    remote_dialog = false;
    user = member(request, "username");
    password = member(request, "password");
    domain = member(request, "domain");
    // Leading backslashes are removed before the splits. With two of them before "bob", the split
    // at '\\' would find an empty first and second piece and lose the name. A name made up of
    // backslashes alone becomes empty.
    const std::size_t name_start = user.find_first_not_of('\\');
    user.erase(0, name_start == std::string::npos ? user.size() : name_start);
    std::string first;
    std::string second;
    // A domain given on its own is kept and the name is not split. Otherwise '@' is tried before
    // '\\': "bob@corp" gives user "bob" and domain "corp", and the second split is then skipped
    // because the domain is filled.
    if (domain.empty() && split_at(user, '@', first, second)) {
      user = first;
      domain = second;
    }
    // Here the domain comes first: CORP\bob gives domain "CORP" and user "bob".
    if (domain.empty() && split_at(user, '\\', first, second)) {
      domain = first;
      user = second;
    }
    // Names without a domain, and ones like "bob@", end up with ".", which Windows takes as the
    // local computer.
    if (domain.empty()) domain = ".";
  }
  // The password travels only inside this command, on the session's
  // encrypted channel; it is neither logged nor kept.
  vopa::netbuf packet;
  // The last push is read first: the peer pops the command word, then user, domain, password and
  // the dialog flag. Changing this order breaks the reading.
  vopa::vopa_packet<std::string>::push(packet, std::string("admin_pwd"));
  vopa::vopa_packet<std::string>::push(packet, std::string());
  vopa::vopa_packet<bool>::push(packet, remote_dialog);
  vopa::vopa_packet<std::string>::push(packet, password);
  vopa::vopa_packet<std::string>::push(packet, domain);
  vopa::vopa_packet<std::string>::push(packet, user);
  vopa::vopa_packet<std::string>::push(packet, std::string("admin_pwd"));
  socket->send_cmd_packet(packet);
}

}  // namespace desktop
