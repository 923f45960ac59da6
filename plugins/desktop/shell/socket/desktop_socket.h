#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "context/sink.h"
#include "context/socket_session.h"
#include "json/element.h"
#include "netbuf/netbuf.h"
#include "plugin_abi/callback_ifc.h"
#include "plugin_abi/session_program_ifc.h"
#include "plugin_abi/socket_sink.h"
#include "plugin_abi/socket_trans.h"
#include "runtime/fut.h"
#include "runtime/refc_obj.h"
#include "socket/runner_factory.h"

namespace desktop {

// The desktop plug-in's end of one plug-in channel of a session: desktop
// commands between the two plug-ins, one screen stream per stream number
// (each to a registered sink), and the copies of both for the session
// recording. It is the host's socket sink and the receiver of the session's
// "rec.init" callback; everything working for it shares its context.
//
// One count serves the host's references and the plug-in's handles. The
// socket holds itself through its option handler until the host closes it.
class desktop_socket final : public plugin_abi::socket_sink,
                             public plugin_abi::callback_ifc,
                             public vopa::refc_obj_class {
 public:
  class jorm_transport;
  class jorm_transport_rec_fwd;
  class jorm_transport_rec_rev;
  class jorm_rec;
  class jorm_sink_rec;
  class options_state_callback;

  // The socket for the host's plug-in socket transport in the session of
  // program, the peer speaking remote_version of the desktop protocol: builds
  // the context and the socket, publishes the quality list and the
  // whiteboard time-out, installs the option handler and the recording hook
  // and sends the peer the first messages, then marks the context ready.
  // The result carries no reference of the caller: the host's first add_ref
  // is the caller's (the option handler keeps the socket alive meanwhile).
  // Errors propagate; nothing half built is left registered.
  static desktop_socket* open(plugin_abi::socket_trans* transport, plugin_abi::session_program_ifc* program,
                              std::int32_t remote_version, vopa::refc_obj<runner_factory> runners);

  // --- plugin_abi::socket_sink (and the counting slots of both interfaces)
  std::int32_t add_ref() override;
  std::int32_t release() override;
  std::int32_t version() override { return 1; }
  std::int32_t closed() override;
  std::int32_t connected() override;
  std::int32_t reserved_5() override { return 0; }
  std::int32_t received(xapi_in<vopa::netbuf> data) override;
  std::int32_t command(xapi_in<vopa::netbuf> data) override;
  // --- plugin_abi::callback_ifc: "rec.init"
  std::int32_t callback(xapi_in<std::string> name, xapi_in<vopa::netbuf> data) override;

  // The receive path of one buffer from the peer plug-in; failures are
  // logged and dropped.
  void receive(vopa::netbuf bytes);
  // One desktop command (the word last); exceptions go to the caller.
  void handle_cmds(vopa::netbuf packet);

  void send_cmd(const std::string& command);
  void send_cmd_packet(const vopa::netbuf& packet);
  // The packet command {flag, name, "handles"}.
  void send_handles(const std::string& name, bool flag);
  // The peer learns that stream number ended.
  void send_connection_closed(std::int32_t number);

  // The sink of a stream number; with remove it also leaves the registry.
  vopa::refc_obj<sink> find_sink(std::int32_t number, bool remove);
  vopa::refc_obj<sink> view_sink(bool remove);
  vopa::refc_obj<sink> stream_sink(bool remove);
  // Stream bytes to the sink of number; without one they are logged and
  // dropped.
  void deliver(std::int32_t number, const vopa::netbuf& bytes);

  // This side starts sharing its desktop (once at a time).
  void streaming_start(bool high_colour, bool control);
  // The connection is up: the connect options, "desktop.ready" and the
  // ready future. Runs once.
  void connected_and_running();
  // Asks the local user whether the peer may see (control: and control) the
  // desktop; only their "continue" starts sharing.
  void request_streaming_consent(const std::string& request);
  void handle_streaming_request_response(const qorjson::element& answer);
  // The stream ends and starts again (for a fresh recording).
  void restart_streaming();
  // Restart and resume; refused on this platform.
  void enable_restart(bool on);
  void black_screen(const vopa::refc_obj<sink>& target, bool on);
  // The recording plug-in asks for a fresh stream ("rec.init").
  void handle_rec_request(const std::string& name);

  const vopa::refc_obj<socket_session>& context() const { return m_context; }
  // 0 a little after the connection started; fails "release" when the
  // socket closed first.
  vopa::fut<int> ready_future() const { return m_ready; }
  bool client() const { return m_client; }
  std::int32_t whiteboard_level() const { return m_whiteboard_level; }
  bool restart_support() const { return m_restart_support; }

  ~desktop_socket() override;

 private:
  desktop_socket(vopa::refc_obj<socket_session> context, vopa::refc_obj<runner_factory> runners, bool client);
  void send_start_up_messages();
  void register_sink(std::int32_t number, const vopa::refc_obj<sink>& runner, bool stream);
  void close_sink(const vopa::refc_obj<sink>& target);
  void display_desktop(vopa::netbuf& packet);
  void stream_ended(vopa::netbuf& packet, std::int32_t default_number);
  void monitor_list(vopa::netbuf& packet);
  void handles(vopa::netbuf& packet);
  void refuse_reboot(vopa::netbuf& packet);
  void schedule(long long delay_ms, void (desktop_socket::*step)());
  void set_ready();
  void ioctl_of(const vopa::refc_obj<sink>& target, const std::string& name, const std::string& value);
  std::string setting(const std::string& key) const;

  const vopa::refc_obj<socket_session> m_context;
  const vopa::refc_obj<plugin_caps> m_caps;
  const vopa::refc_obj<runner_factory> m_runners;
  const bool m_client;
  bool m_started = false;
  std::int32_t m_whiteboard_level = 0;
  std::int32_t m_default_stream = 0;
  std::int32_t m_view_sink = -1;
  std::int32_t m_stream_sink = -1;
  // Guarded by the context's lock, like the restart fields.
  std::map<std::int32_t, vopa::refc_obj<sink>> m_sinks;
  std::uint32_t m_restart_flags = 0;
  std::int32_t m_restart_stream = -1;
  // Whether the local user granted control for the current stream.
  bool m_stream_control = false;
  bool m_restart_support = false;
  vopa::fut<int> m_ready;
  vopa::refc_obj<options_state_callback> m_options;
};

}  // namespace desktop
