#pragma once

#include <cstdint>
#include <string>

#include "context/sink.h"
#include "context/socket_session.h"
#include "decoder/decoder.h"
#include "image/rect.h"
#include "netbuf/netbuf.h"
#include "plugin_abi/image_frame_ifc.h"
#include "plugin_abi/input_event_ifc.h"
#include "plugin_abi/refc_obj.h"
#include "plugin_state/state.h"
#include "plugin_state/state_counter.h"
#include "runtime/rec_mutex.h"
#include "runtime/refc_obj.h"
#include "transport/transport_rec_i.h"

namespace desktop {

// The viewing side of one screen stream: it owns the stream's decoder and is
// the decoder's transport. The decoder's client messages go out through the
// stream's transport, the peer's bytes go to the decoder; the frames the
// decoder draws into come from the host under names the user interface finds
// in the runner's node "view.id_<n>" of the socket's node, where the runner
// also publishes what the decoder reports. The interface's calls on that node
// (view_options.h) and the words the socket hands on (ioctl) become decoder
// requests, state values and commands to the sharing side.
//
// The runner lives while the socket's registry, the decoder (until it stops)
// or its option handler hold it. The decoder's stop closes the runner, which
// lets go of decoder, handler and transport; afterwards sends and sink calls
// throw vopa::exception "get".
class view_runner final : public jorm::decoder::transport, public desktop::sink {
 public:
  class options_state_callback;

  // Creation steps that need no counted reference yet: the number and the
  // node. create_view_runner does the rest.
  view_runner(vopa::refc_obj<socket_session> context, vopa::refc_obj<jorm::transport_rec_i> transport);
  ~view_runner() override;
  view_runner(const view_runner&) = delete;
  view_runner& operator=(const view_runner&) = delete;

  // --- jorm::transport_rec_i: the stream's transport.
  void send(const vopa::netbuf& bytes) override;
  void close() override;
  void record(const vopa::netbuf& bytes) override;

  // --- jorm::decoder::transport: the decoder's reports, on its executor.
  vopa_abi::refc_obj<vopa_abi::image_frame_ifc> alloc_frame(const vopa_abi::Size& size, std::int32_t index,
                                                            vopa_abi::input_event_ifc* input) override;
  vopa_abi::refc_obj<vopa_abi::image_frame_ifc> reserved() override;
  void set_state(std::int32_t state) override;
  void set_visible_area(const vopa_abi::Rect& area) override;
  void set_framebuffer_size(const vopa_abi::Size& size) override;
  void set_black_screen(bool on) override;
  void set_desktop_driver(std::int32_t id) override;
  void set_server_name(const std::string& name) override;
  void set_keyboard_flags(bool input_mode, bool unicode_keys, bool unicode_clipboard) override;
  void set_clipboard_enabled(bool on) override;
  void set_control_enabled(bool on) override;
  void fullscreen_event() override;

  // --- desktop::sink: the peer's bytes, the socket's words, the start.
  void stop() override;
  void received(const vopa::netbuf& bytes) override;
  // Answers "". A "res_black_screen" (or "remote_stream_pause") value that
  // holds no packet integer throws vopa::exception.
  std::string ioctl(const std::string& name, const std::string& value) override;
  void start() override;

  // The profile name as the peer can serve it, asked of the decoder and
  // published under "quality".
  void set_quality(std::string name);
  // The clipboard exchange on when asked and the user's setting allows it;
  // the peer's stream runner and the chat learn it always with report.
  void set_clipboard(bool enable, bool report);
  // The user's setting lets this viewer control the peer.
  bool control_allowed() const;

  std::int32_t number() const { return m_number; }
  // "view.id_<n>", the runner's node below the socket's.
  const std::string& node_name() const { return m_node_name; }
  const vopa::refc_obj<socket_session>& context() const { return m_context; }
  // Empty once closed.
  vopa::refc_obj<jorm::decoder> decoder() const;

 private:
  friend vopa::refc_obj<desktop::sink> create_view_runner(vopa::refc_obj<socket_session>,
                                                          vopa::refc_obj<jorm::transport_rec_i>);
  // Creation steps 3 to 7, with the runner already held.
  void init();
  // A setting of the socket's node as text, "" when unset.
  std::string setting(const std::string& key) const;
  vopa::refc_obj<jorm::transport_rec_i> stream_transport() const;

  const vopa::refc_obj<socket_session> m_context;
  const std::int32_t m_number;
  const std::string m_node_name;
  plugin::state_counter m_counter;
  plugin::state m_state;
  // Raised before every frame allocation; only on the decoder's executor.
  std::int32_t m_frame_serial = 0;

  // Guards the three handles; held only to copy or take them.
  mutable vopa::rec_mutex m_lock;
  vopa::refc_obj<jorm::transport_rec_i> m_transport;
  vopa::refc_obj<jorm::decoder> m_decoder;
  vopa::refc_obj<options_state_callback> m_handler;
};

// A new view runner for a stream of the socket whose context is given, on
// the stream's transport; the caller registers it as the stream's sink and
// starts it.
vopa::refc_obj<desktop::sink> create_view_runner(vopa::refc_obj<socket_session> context,
                                                 vopa::refc_obj<jorm::transport_rec_i> transport);

}  // namespace desktop
