#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backlog_hold.h"
#include "context/sink.h"
#include "context/socket_session.h"
#include "control_request.h"
#include "core/encoder_settings.h"
#include "create_stream_runner.h"
#include "encoder/encoder_ifc.h"
#include "json/element.h"
#include "plugin_abi/state_notify_ifc.h"
#include "plugin_state/state.h"
#include "plugin_state/state_callback_proxy.h"
#include "plugin_state/state_counter.h"
#include "runtime/rec_mutex.h"
#include "runtime/refc_obj.h"

namespace desktop {

// The sharing side of one screen stream: the owner of its encoder and the
// encoder's transport, the socket's sink for the stream number, the keeper
// of the stream's encoder settings, and the publisher of the stream's state
// under "stream.id_<n>" of the socket's node.
//
// Control and the clipboard: control is granted only by the local user's
// answer to a request (or the option "control"), and only while the setting
// "desktop.stream_control" is "true". The local clipboard reaches the
// viewer only while control is granted or after the local user turned
// clipboard sharing on (the option "clipboard"), and while the setting
// "desktop.clipboard" is "true"; the viewer's "clipboard" word alone
// never turns it on.
class stream_runner final : public jorm::encoder_ifc::transport, public sink {
 public:
  class options_state_callback;
  class have_connection_callback;

  stream_runner(vopa::refc_obj<socket_session> context, vopa::refc_obj<jorm::transport_i> transport);
  // Steps that need the runner counted: the encoder, the option handler,
  // the state keys, the connection watch.
  void open(const encoder_maker& make_encoder);

  // jorm::transport_i: the encoder's bytes for the viewer.
  void send(const vopa::netbuf& bytes) override;
  void close() override;
  ~stream_runner() override;

  // jorm::encoder_ifc::transport: the encoder's notifications.
  void user_active(bool active) override;
  void reserved() override;
  void black_screen_end(std::int64_t value) override;
  void desktop_driver_up(std::uint32_t driver_id) override;

  // desktop::sink: the viewer's bytes and the socket's words.
  void stop() override;
  void received(const vopa::netbuf& bytes) override;
  std::string ioctl(const std::string& name, const std::string& value) override;
  void start() override;

  std::int32_t number() const { return m_number; }

 private:
  // The option handler's and the connection watch's entries.
  void enable_control(bool enable);
  // local: the local user's choice (the option), else the viewer's word.
  void set_clipboard(bool enable, bool report, bool local);
  void select_monitor(long long monitor);
  void local_whiteboard();
  void connection_status(const std::string& status);

  void request_control(const std::string& word);
  void control_decided(control_request::outcome outcome);
  void setting_word(const std::string& name, const std::string& value);
  bool setting_is_true(const char* key) const;

  // With the lock held: the clipboard's effective state from the wishes,
  // control and the setting; true when it changed.
  bool update_clipboard_locked(bool allowed);
  // With the lock held: the record to the encoder; gives the "options" to
  // publish once the lock is released.
  qorjson::element apply_settings_locked();
  void publish(const qorjson::element& options);

  mutable vopa::rec_mutex m_lock;
  plugin::state_counter m_counter;
  plugin::state m_state;
  const std::int32_t m_number;
  jorm::encoder_settings m_settings;
  vopa::refc_obj<jorm::transport_i> m_transport;
  vopa::refc_obj<jorm::encoder_ifc> m_encoder;
  const vopa::refc_obj<socket_session> m_context;
  bool m_started = false;
  vopa::refc_obj<options_state_callback> m_options;
  vopa::refc_obj<have_connection_callback> m_connection;
  vopa::refc_obj<backlog_hold> m_hold;
  std::vector<vopa::refc_obj<control_request>> m_requests;

  // Control as granted now, and the two clipboard wishes.
  bool m_control = false;
  bool m_clipboard_wanted = false;
  bool m_clipboard_local = false;
};

// The user interface's calls on the runner's node.
class stream_runner::options_state_callback final : public plugin::state_callback_proxy {
 public:
  explicit options_state_callback(vopa::refc_obj<stream_runner> runner);
  std::int32_t add_ref() override { return count_add_ref(); }
  std::int32_t release() override { return count_release(); }
  qorjson::element handle_callback(const std::string& key, const qorjson::element& value) override;

 private:
  const vopa::refc_obj<stream_runner> m_runner;
};

// Follows "connection.status" of the session's node.
class stream_runner::have_connection_callback final : public plugin_abi::state_notify_ifc,
                                                      public vopa::refc_obj_class {
 public:
  have_connection_callback(plugin_abi::state_ifc* session_node, vopa::refc_obj<stream_runner> runner);
  std::int32_t add_ref() override;
  std::int32_t release() override;
  void notify(xapi_in<std::string> path) override;

  plugin::state session;

 private:
  const vopa::refc_obj<stream_runner> m_runner;
};

}  // namespace desktop
