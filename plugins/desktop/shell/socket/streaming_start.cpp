// How a connection begins its work: this side's sharing start and the
// connection's start-up with its connect options.
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "base/fmt.h"
#include "drivers/monitor.h"
#include "json/typed_value.h"
#include "log/errlog.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_state/state.h"
#include "socket/desktop_socket.h"
#include "socket/jorm_transport.h"
#include "socket/monitor_packet.h"

namespace desktop {
namespace {

// Stream numbers above the side's own (0 client, 1 desk) are shared by all
// sockets of the process, two apart so the two sides never meet.
std::atomic<std::int32_t> g_stream_numbers{0};

// Tells the peer how this side's monitors lie. With fewer than two, the packet still goes out with
// both containers empty; when the list cannot be read, nothing is sent and sharing goes on.
void send_monitor_layout(desktop_socket& socket) {
  std::vector<jorm::monitor> monitors;
  try {
    jorm::get_monitors(monitors);
  } catch (const vopa::exception& e) {
    vopa::errlog("desktop").log(0, vopa::format("no monitor list: %1%", e.description()));
    return;
  }
  std::vector<std::uint32_t> ids;
  std::map<std::int32_t, monitor_edges> rects;
  if (monitors.size() >= 2) {
    for (std::size_t i = 0; i < monitors.size(); ++i) {
      const jorm::monitor& m = monitors[i];
      ids.push_back(static_cast<std::uint32_t>(i));
      // Right and bottom are sums: a 1280 by 1024 monitor at 1920, 0 becomes 1920, 0, 3200, 1024.
      // The index serves both as its id and as its key in the map.
      rects[static_cast<std::int32_t>(i)] = monitor_edges{m.left, m.top, m.left + m.width, m.top + m.height};
    }
  }
  vopa::errlog("desktop").log(0, vopa::format("sending %1% monitors", ids.size()));
  vopa::netbuf packet;
  vopa::vopa_packet<std::map<std::int32_t, monitor_edges>>::push(packet, rects);
  vopa::vopa_packet<std::vector<std::uint32_t>>::push(packet, ids);
  vopa::vopa_packet<std::string>::push(packet, std::string("my_monitors"));
  socket.send_cmd_packet(packet);
}

}  // namespace

// Works in a fixed order: the old runners are closed, the peer gets the monitor layout and the
// display command, and then the new runner is made, registered, set up and started. The peer is
// thus told the stream number, where one is used, before the stream's first bytes.
void desktop_socket::streaming_start(bool high_colour, bool control) {
  vopa::errlog log("desktop");
  if (setting("desktop.stream") != "true") {
    log.log(0, "streaming is disabled");
    return;
  }
  log.log(0, vopa::format("streaming_start hi_color:%1%, control:%2%", high_colour ? 1 : 0, control ? 1 : 0));
  if (stream_sink(false)) {
    log.log(0, "already streaming");
    return;
  }
  close_sink(view_sink(true));
  close_sink(stream_sink(true));
  send_monitor_layout(*this);

  std::int32_t number = m_client ? 0 : 1;
  if (m_context->basic()) {
    vopa::netbuf black;
    vopa::vopa_packet<std::int32_t>::push(black, 0);
    vopa::vopa_packet<std::string>::push(black, std::string("res_black_screen"));
    send_cmd_packet(black);
    vopa::netbuf display;
    if (m_context->rfb()) {
      // Adding an even step keeps client numbers even and desk numbers odd. From a counter of 0 a
      // client gets 0 + 2 = 2 or a desk gets 1 + 2 = 3; the next start gets 4 or 5.
      number += g_stream_numbers.fetch_add(2) + 2;
      vopa::vopa_packet<std::int32_t>::push(display, number);
    }
    // A client sends 0, a desk 1 for high colour and 2 otherwise. Desk stream 3 in high colour
    // pushes 3, 1, "display_desktop", and the peer pops them from the end.
    vopa::vopa_packet<std::int32_t>::push(display, m_client ? 0 : (high_colour ? 1 : 2));
    vopa::vopa_packet<std::string>::push(display, std::string("display_desktop"));
    send_cmd_packet(display);
  } else {
    send_cmd("display_desktop");
  }

  const vopa::refc_obj<jorm_transport_rec_fwd> transport(
      new jorm_transport_rec_fwd(vopa::refc_obj<desktop_socket>(this), number));
  const vopa::refc_obj<sink> runner =
      m_runners ? m_runners->create_stream(m_context, transport) : vopa::refc_obj<sink>();
  if (!runner) {
    log.log(0, vopa::format("no stream runner for stream %1%", number));
    // The peer has already been told of the display, so close reports the stream as ended; it also
    // lets go of the transport's reference to this socket.
    transport->close();
    return;
  }
  {
    vopa::rec_lock hold(m_context->lock);
    m_stream_control = control;
  }
  // Registered before start, so the sink can be found by its number when the peer answers the
  // first bytes.
  register_sink(number, runner, true);

  runner->ioctl("desktop_driver", setting("desktop.desktop_driver"));
  // The local clipboard reaches the viewer only once the local user shares
  // it or grants control; the viewer's clipboard is accepted as set.
  runner->ioctl("clipboard_notify", "false");
  runner->ioctl("clipboard_accept", setting("desktop.clipboard"));
  // The settings say "leave", the runner's options say "disable", so the value is turned round: an
  // unset setting disables the background.
  runner->ioctl("disable_background", setting("desktop.leave_background") == "true" ? "false" : "true");
  runner->ioctl("disable_effects", setting("desktop.leave_effects") == "true" ? "false" : "true");
  runner->ioctl("swap_mouse23_buttons", setting("desktop.swap_mouse23_buttons"));
  black_screen(runner, setting("desktop.black_screen") == "true");
  // The time-out may be stored as text or as a number; with neither, the runner is not told one.
  const qorjson::element timeout = m_context->state_get_raw("whiteboard_timeout");
  if (const std::string* text = timeout.c_string()) {
    runner->ioctl("whiteboard_timeout", *text);
  } else if (const long long* seconds = timeout.c_number()) {
    runner->ioctl("whiteboard_timeout", std::to_string(*seconds));
  }
  std::string file;
  if (m_context->state_get("whiteboard_file", file)) runner->ioctl("whiteboard_file", file);
  runner->ioctl("control", control ? "true" : "false");
  runner->start();
  log.log(0, vopa::format("rfb stream:%1%", number));
}

void desktop_socket::connected_and_running() {
  {
    // Tested and set under one lock, so of two calls just one goes on. The flag stays set even if
    // there is no program, and a later call then does nothing.
    vopa::rec_lock hold(m_context->lock);
    if (m_started) return;
    m_started = true;
  }
  vopa::errlog log("desktop");
  log.log(0, "connected_and_running");
  const vopa_abi::refc_obj<plugin_abi::session_program_ifc> program = m_context->program();
  if (!program) return;
  const std::string session_node;
  const plugin::state session(program->get_state(xapi_in<std::string>(&session_node)));

  std::map<std::string, std::string> options;
  session.state_get("app_on.connect.desktop", options);
  const auto has = [&](const char* key) { return options.count(key) != 0; };
  // admin=restart is a form of the restart option. Alone it becomes restart=check, which below
  // asks for show and control and enables restart; beside an explicit restart option it is
  // dropped.
  if (has("admin") && options["admin"] == "restart") {
    if (has("restart")) {
      options.erase("admin");
    } else {
      options["restart"] = "check";
    }
  }
  // Comes after the step above so that norestart also removes a restart option added there.
  if (has("norestart") && options["norestart"] == "true") {
    options.erase("restart");
    options.erase("admin");
  }
  if (has("restart")) {
    options["show"] = "true";
    options["control"] = "true";
    std::string restart = options["restart"];
    log.log(0, vopa::format("checking restart: %1%", restart));
    // Support on the other side matters for "begin" alone; "check" passes. Clearing the text skips
    // enable_restart, but show and control stay set, so the consent request is still made.
    if (!restart.empty() && !m_caps->can_handle_restart && restart == "begin") {
      log.log(0, "other side does not handle restart - ignoring command");
      restart.clear();
    }
    if (!restart.empty()) enable_restart(true);
  }
  // Connect options can come from a link: sharing starts only with the
  // local user's consent.
  if (has("show")) request_streaming_consent(has("control") ? "show_desktop_control" : "show_desktop");
  session.state_set("desktop.ready", 1, false);
  // Readiness comes after a delay, longer when the caps have is_admin; view requests made before
  // then wait for it.
  schedule(m_caps->is_admin ? 2000 : 400, &desktop_socket::set_ready);
}

void desktop_socket::set_ready() {
  try {
    m_ready.set(0);
  } catch (...) {
    // The socket closed first.
  }
}

}  // namespace desktop
