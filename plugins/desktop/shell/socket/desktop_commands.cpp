// The desktop commands the peer sends and what this side does with each.
#include <charconv>
#include <map>
#include <string>
#include <vector>

#include "base/fmt.h"
#include "context/host_text.h"
#include "json/typed_value.h"
#include "log/errlog.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "runtime/executor.h"
#include "runtime/pcall.h"
#include "socket/desktop_socket.h"
#include "socket/jorm_rec.h"
#include "socket/jorm_transport.h"
#include "socket/monitor_packet.h"

namespace desktop {
namespace {

// Reads an optional argument: an empty packet gives the fallback. Bytes that are present go to
// pop, whose failure is not caught here. The fallback's type also decides what is read, which is
// why callers write std::int32_t{0} and not a plain 0.
template <class T>
T pop_or(vopa::netbuf& packet, T fallback) {
  if (packet.empty()) return fallback;
  T value{};
  vopa::vopa_packet<T>::pop(packet, value);
  return value;
}

// compare clips the length to the text, so a word shorter than the prefix simply differs.
bool starts_with(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

const char* truth(bool flag) { return flag ? "true" : "false"; }

// The "handles" names that only store their flag and set one key.
struct plain_capability {
  const char* name;
  // A pointer to member lets the one loop in handles() write whichever flag the row names.
  bool plugin_caps::*field;
  const char* key;
};

// A new flag without further arguments needs just a row here. The names must differ, since
// handles() stops at the first match. Note that "elevated" sets admin_active, while "is_elevated"
// sets the flag of its own name.
constexpr plain_capability plain_capabilities[] = {
    {"unicode_keyboard", &plugin_caps::can_handle_unicode, "remote.can_handle_unicode"},
    {"req_control_f12", &plugin_caps::can_handle_F12, "remote.can_handle_F12"},
    {"elevated", &plugin_caps::admin_active, "remote.admin_active"},
    {"can_handle_restart", &plugin_caps::can_handle_restart, "remote.can_handle_restart"},
    {"can_handle_black", &plugin_caps::can_handle_black, "remote.can_handle_black"},
    {"is_elevated", &plugin_caps::is_elevated, "remote.is_elevated"},
    {"restart_active", &plugin_caps::restart_active, "remote.restart_active"},
    {"req_show_control", &plugin_caps::can_req_show_control, "remote.can_req_show_control"},
    {"req_show_hi_color", &plugin_caps::can_req_show_hi_color, "remote.can_req_show_hi_color"},
    {"clipboard", &plugin_caps::can_handle_clipboard, "remote.can_handle_clipboard"},
    {"reboot_norm", &plugin_caps::can_handle_reboot_norm, "remote.can_handle_reboot_norm"},
    {"reboot_safe", &plugin_caps::can_handle_reboot_safe, "remote.can_handle_reboot_safe"},
};

// The view runner's words the peer's stream runner sends.
constexpr const char* view_words[] = {"remote_control_enable", "remote_control_disable", "remote_stream_pause",
                                      "remote_stream_play",    "local_user_active",      "local_user_pasive"};

}  // namespace

// Throws when no runner is there to take the word; handle_cmds does not catch it, so the exception
// reaches its caller. The runner's answer is dropped.
void desktop_socket::ioctl_of(const vopa::refc_obj<sink>& target, const std::string& name, const std::string& value) {
  if (!target) throw vopa::exception("no runner for \"" + name + "\"");
  target->ioctl(name, value);
}

// Dispatches one command of the peer. The packet is taken by value because reading consumes it:
// the word comes off first, and what is left are the arguments for the chosen branch. Most
// branches forward to the view or the stream runner, the others act on the socket itself.
void desktop_socket::handle_cmds(vopa::netbuf packet) {
  std::string word;
  vopa::vopa_packet<std::string>::pop(packet, word);
  vopa::errlog log("handle_cmds");
  log.log(0, vopa::format("cmd %1%", word));

  if (word == "clipboard") {
    // target picks the runner on this side: true the stream runner, false the view runner. A
    // "clipboard" without arguments reads as false and false, and so switches it off at the view
    // runner.
    const bool target = pop_or(packet, false);
    const bool enabled = pop_or(packet, false);
    if (!target) {
      ioctl_of(view_sink(false), "clipboard", truth(enabled));
    } else if (!enabled) {
      ioctl_of(stream_sink(false), "clipboard", "false");
    } else {
      // Only the local user shares this computer's clipboard (or grants
      // control, which includes it); the peer may only end the sharing.
      log.log(0, "clipboard sharing asked by the peer: left to the local user");
    }
  } else if (word == "desktop_driver_up") {
    ioctl_of(view_sink(false), word, pop_or(packet, std::string()));
  } else if (word == "desktop_driver") {
    // The runners take text only, so the number is passed on in decimal.
    ioctl_of(stream_sink(false), word, std::to_string(pop_or(packet, std::int32_t{0})));
  } else if (word == "handles") {
    handles(packet);
  } else if (word == "req_reboot") {
    refuse_reboot(packet);
  } else if (word == "admin_pwd" || word == "restart_streaming_view" || word == "instant_view" ||
             word == "module_whiteboard" || starts_with(word, "view_colors ") ||
             starts_with(word, "disable_background_streaming ")) {
    // Nothing to do on this side.
  } else if (word == "restart_init" || word == "restart_stop") {
    enable_restart(word == "restart_init");
  } else if (word == "res_black_screen") {
    // The rest of the packet is handed on as raw bytes, without unpacking.
    ioctl_of(view_sink(false), word, packet.to_string());
  } else if (word == "req_control" || word == "req_control_f12") {
    ioctl_of(stream_sink(false), word, packet.to_string());
  } else if (word == "select_monitor") {
    // A request that names no monitor is passed on as -1.
    ioctl_of(stream_sink(false), word, std::to_string(pop_or(packet, std::int32_t{-1})));
  } else if (word == "req_black_screen") {
    const bool on = pop_or(packet, false);
    const vopa::refc_obj<sink> target = stream_sink(false);
    // Checked here because black_screen() returns silently on a null target, while the other
    // commands fail when their runner is missing.
    if (!target) throw vopa::exception("no runner for \"black_screen\"");
    black_screen(target, on);
  } else if (word == "show_desktop" || word == "show_desktop_control") {
    request_streaming_consent(word);
  } else if (word == "restart_streaming") {
    restart_streaming();
  } else if (word == "display_desktop") {
    display_desktop(packet);
  } else if (starts_with(word, "WhiteboardTimeout=")) {
    // 18 is the length of "WhiteboardTimeout=", so "WhiteboardTimeout=30" leaves "30".
    const std::string digits = word.substr(18);
    long long seconds = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    // The whole rest must be one number: "30s" fails because parsing stops before the end, and a
    // value too large for long long fails with an error code.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
      throw vopa::exception("no time-out in \"" + word + "\"");
    }
    // Stored before forwarding, so the state keeps the value even when no stream runner exists and
    // the next line throws.
    m_context->state_set("whiteboard_timeout", seconds, false);
    ioctl_of(stream_sink(false), "whiteboard_timeout", digits);
  } else if (word == "desk_connection_closed_0") {
    // The digit in the word is the stream number used when the packet carries none.
    stream_ended(packet, 0);
  } else if (word == "desk_connection_closed_1") {
    stream_ended(packet, 1);
  } else if (word == "module_whiteboard_new") {
    m_whiteboard_level = 1;
  } else if (word == "module_whiteboard_new_2") {
    m_whiteboard_level = 2;
  } else if (word == "my_monitors") {
    monitor_list(packet);
  } else if (word == "ready") {
    connected_and_running();
  } else {
    // These words go on without a value. Whatever matches nothing is only logged, so an unfamiliar
    // command raises no error.
    for (const char* view_word : view_words) {
      if (word == view_word) {
        ioctl_of(view_sink(false), word, "");
        return;
      }
    }
    log.log(0, vopa::format("unknown command %1%", word));
  }
}

// Name and flag are both required, so they are popped without a fallback. The pair "clipboard" and
// true, for example, sets can_handle_clipboard and stores "true" under
// "remote.can_handle_clipboard".
void desktop_socket::handles(vopa::netbuf& packet) {
  std::string name;
  bool flag = false;
  vopa::vopa_packet<std::string>::pop(packet, name);
  vopa::vopa_packet<bool>::pop(packet, flag);
  vopa::errlog log("handle_cmds");
  log.log(0, vopa::format(" %1%=%2%", name, flag ? 1 : 0));
  const socket_session& context = *m_context;
  for (const plain_capability& row : plain_capabilities) {
    if (name == row.name) {
      (*m_caps).*row.field = flag;
      context.state_set(row.key, std::string(truth(flag)), false);
      return;
    }
  }
  if (name == "admin_mode") {
    // Two more values may follow the flag, in this order; missing ones count as false. They are
    // kept in the capabilities either way but published in the state only when the flag is set.
    const bool is_admin = pop_or(packet, false);
    const bool is_vista = pop_or(packet, false);
    m_caps->can_handle_admin = flag;
    m_caps->is_admin = is_admin;
    m_caps->is_vista = is_vista;
    context.state_set("remote.can_handle_admin", std::string(truth(flag)), false);
    if (flag) {
      context.state_set("remote.is_admin", std::string(truth(is_admin)), false);
      context.state_set("remote.is_vista", std::string(truth(is_vista)), false);
    }
  } else if (name == "desktop_driver") {
    const auto drivers = pop_or(packet, std::map<std::int32_t, std::string>());
    m_caps->can_desktop_driver = flag;
    context.state_set("remote.can_desktop_driver", std::string(truth(flag)), false);
    // The keys become text because a JSON object takes only string keys: driver 2 is listed under
    // "2".
    std::map<std::string, std::string> values;
    for (const auto& [number, text] : drivers) values[std::to_string(number)] = text;
    context.state_set("remote.desktop_driver.values", qorjson::encode(values), false);
  } else if (name == "rfb_virtual") {
    // One way only: a false flag leaves stream numbers as they are, because the protocol version
    // may already have switched them on.
    if (flag) m_context->set_rfb();
  } else {
    log.log(0, vopa::format("unknown status %1%", name));
  }
}

void desktop_socket::refuse_reboot(vopa::netbuf& packet) {
  std::string mode;
  bool force = false;
  try {
    // Both values must be present before anything is logged or written to the chat.
    vopa::vopa_packet<std::string>::pop(packet, mode);
    vopa::vopa_packet<bool>::pop(packet, force);
  } catch (const vopa::exception&) {
    return;  // An incomplete request asks for nothing.
  }
  // A session never restarts this computer; the peer reads the refusal in
  // its chat.
  vopa::errlog("handle_cmds")
      .log(0, vopa::format("refused system shutdown %1% (force=%2%): not offered on this computer", mode,
                           force ? 1 : 0));
  m_context->chat_status("refused to restart the computer: restarting is not offered in this session.");
}

void desktop_socket::enable_restart(bool on) {
  vopa::errlog log("desktop");
  log.log(0, vopa::format("enabling restart: %1%", on ? 1 : 0));
  // Switching off, or on when support is already there, needs no answer. This method leaves
  // m_restart_support as it is, so while that is false each further "restart_init" is answered
  // again.
  if (on == m_restart_support || !on) return;
  // Restart and resume needs a helper that survives the computer's restart,
  // which this platform does not have: the peer learns it is not offered.
  log.log(0, "restart and resume is not offered on this computer");
  send_handles("can_handle_restart", false);
}

void desktop_socket::black_screen(const vopa::refc_obj<sink>& target, bool on) {
  if (!target) return;
  // The text itself is the switch: the translated message turns the black screen on, an empty text
  // turns it off.
  target->ioctl("black_screen",
                on ? translate("[]Remote user is working on this computer ...<br/>Press ESC to stop screen blackout "
                               "(few seconds delay).")
                   : std::string());
}

void desktop_socket::display_desktop(vopa::netbuf& packet) {
  vopa::errlog log("desktop");
  // The colour comes before the stream number. When the number is missing, a client takes 1 and
  // the other side 0.
  const std::int32_t colour = pop_or(packet, std::int32_t{0});
  log.log(0, vopa::format("receiving color: %1%", colour));
  const std::int32_t number = pop_or(packet, std::int32_t{m_client ? 1 : 0});
  log.log(0, vopa::format("receiving stream: %1%", number));
  // A side that is sharing its desktop does not view at the same time. The peer is told that this
  // stream is closed, so it is not left without an answer.
  if (stream_sink(false)) {
    send_connection_closed(number);
    return;
  }
  // Anything but an explicit "true" refuses the view.
  if (setting("desktop.view") != "true") {
    log.log(0, "view disabled");
    send_connection_closed(number);
    return;
  }
  // Earlier sinks are closed before the new runner is built and registered, so that the two do not
  // work side by side.
  close_sink(view_sink(true));
  close_sink(stream_sink(true));

  const vopa::refc_obj<jorm_transport_rec_rev> transport(
      new jorm_transport_rec_rev(vopa::refc_obj<desktop_socket>(this), number));
  const vopa::refc_obj<sink> runner = m_runners ? m_runners->create_view(m_context, transport) : vopa::refc_obj<sink>();
  if (!runner) {
    log.log(0, vopa::format("no view runner for stream %1%", number));
    // No sink was registered for this transport, so it is closed here.
    transport->close();
    return;
  }
  // The settings reach the runner before it starts. A colour of 1 or 2 from the peer is sent after
  // the user's own quality and so follows it: with "high_speed" set and colour 1, the runner gets
  // "high_speed" and then "best_quality". Other colours leave the setting alone.
  runner->ioctl("direct_keys", setting("desktop.direct_keys"));
  runner->ioctl("quality", setting("desktop.view_quality"));
  if (colour == 1) runner->ioctl("quality", "best_quality");
  if (colour == 2) runner->ioctl("quality", "high_speed");
  const vopa::refc_obj<sink> recorded(new jorm_sink_rec(runner, *transport));
  // The wrapper is registered, not the bare runner, so what arrives for this number passes through
  // it. Registering comes before start, which gives the stream a receiver by the time it runs.
  register_sink(number, recorded, false);
  recorded->start();
  if (m_client) m_context->chat_status("started desktop viewing.");
}

// Closes the ended stream and carries out a restart that was waiting for it. With m_restart_stream
// 1 and m_restart_flags 3, the end of stream 1 calls streaming_start(true, true); with flags 1 the
// second argument, control, is false.
void desktop_socket::stream_ended(vopa::netbuf& packet, std::int32_t default_number) {
  const std::int32_t number = pop_or(packet, default_number);
  close_sink(find_sink(number, true));
  std::int32_t restart_number = -1;
  std::uint32_t flags = 0;
  {
    vopa::rec_lock hold(m_context->lock);
    // Bit 1 marks a waiting restart. It is read and cleared in one locked step, so two closing
    // messages cannot both start a stream; the start itself happens after the lock is released.
    if (m_restart_flags & 1u) {
      restart_number = m_restart_stream;
      flags = m_restart_flags;
      m_restart_stream = -1;
      m_restart_flags = 0;
    }
  }
  if (flags != 0 && restart_number == number) {
    vopa::errlog("desktop").log(0, "restarting stream");
    streaming_start(true, (flags & 2u) != 0);
  }
}

void desktop_socket::monitor_list(vopa::netbuf& packet) {
  std::vector<std::uint32_t> ids;
  std::map<std::int32_t, monitor_edges> rects;
  {
    vopa::rec_lock hold(m_caps->lock);
    // Cleared before reading: if the packet turns out to be broken and a pop throws, the lists
    // stay empty and do not show the earlier monitors.
    m_caps->monitor_ids.clear();
    m_caps->monitor_rects.clear();
    vopa::vopa_packet<std::vector<std::uint32_t>>::pop(packet, ids);
    // The rectangles are optional; without them the monitors are listed by id alone.
    if (!packet.empty()) vopa::vopa_packet<std::map<std::int32_t, monitor_edges>>::pop(packet, rects);
    // Copied, not moved: the locals are used again below to build the state value without holding
    // the lock.
    m_caps->monitor_ids = ids;
    m_caps->monitor_rects = rects;
  }
  std::vector<qorjson::element> listed;
  for (std::size_t position = 0; position < ids.size(); ++position) {
    qorjson::element entry;
    auto& members = entry.make_object();
    members["id"] = qorjson::encode(std::to_string(ids[position]));
    // Rectangles are keyed by the monitor's position in the id list, not by its id: with ids 70
    // and 80, the rectangle of 80 is found under 1.
    const auto rect = rects.find(static_cast<std::int32_t>(position));
    if (rect != rects.end()) {
      const monitor_edges& e = rect->second;
      members["left"] = qorjson::encode(static_cast<long long>(e.left));
      members["top"] = qorjson::encode(static_cast<long long>(e.top));
      // Widened before subtracting, so extreme edges from the peer cannot overflow 32 bits. Edges
      // left -1920 and right 0 give a width of 1920.
      members["width"] = qorjson::encode(static_cast<long long>(e.right) - e.left);
      members["height"] = qorjson::encode(static_cast<long long>(e.bottom) - e.top);
    }
    listed.push_back(std::move(entry));
  }
  m_context->state_set("monitors", qorjson::encode(listed), false);
}

// Asks the local user whether the peer may see the desktop; nothing is shared until the answer
// arrives in handle_streaming_request_response(). While a stream is already running, the request
// is dropped without a question.
void desktop_socket::request_streaming_consent(const std::string& request) {
  if (stream_sink(false)) return;
  qorjson::element question;
  auto& members = question.make_object();
  members["text"] = qorjson::encode(translate(request == "show_desktop_control"
                                                  ? "[]Operator would like to view and control your desktop."
                                                  : "[]Operator would like to view your desktop."));
  members["checkbox"] = qorjson::encode(translate("[]Allow remote control"));
  // The peer's own word goes along untranslated, so the receiver of the question can tell the two
  // requests apart whatever the language.
  members["request_string"] = qorjson::encode(request);
  const vopa::fut<qorjson::element> answer = m_context->state_callback_invoke("streaming_request", question, true);
  // The answer may come after this method has returned; the captured reference keeps the socket
  // alive until then.
  const vopa::refc_obj<desktop_socket> self(this);
  // On the thread that answers; a failed call asks nothing more.
  vopa::pcall_(
      vopa::executor::immediate(),
      [self](const qorjson::element& given) { self->handle_streaming_request_response(given); }, answer);
}

void desktop_socket::handle_streaming_request_response(const qorjson::element& answer) {
  std::map<std::string, std::string> given;
  // Flattens the answer to text pairs, so a ticked box is compared as "true" and a member that was
  // left out reads as empty.
  qorjson::simplify(&answer, given);
  const auto member = [&](const char* key) {
    const auto found = given.find(key);
    return found == given.end() ? std::string() : found->second;
  };
  // Only an explicit "continue" is consent; anything else (no answer, an
  // empty one, "cancel") keeps the desktop to itself.
  if (member("action") == "continue") {
    // Both extras must be granted by name: "continue" with control "true" and nothing else shares
    // with control but without best quality.
    streaming_start(member("best_quality") == "true", member("control") == "true");
    return;
  }
  vopa::errlog("desktop").log(0, vopa::format("desktop sharing denied (action \"%1%\")", member("action")));
  m_context->chat_status("request for desktop sharing has been denied");
}

}  // namespace desktop
