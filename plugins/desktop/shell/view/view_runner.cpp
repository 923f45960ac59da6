/*
 * Joins the decoder of one viewed stream to the stream's transport and to the socket's state tree.
 * Peer bytes pass through received() into the decoder, its output leaves through send(), and its
 * reports become values on the runner's node. Requests arrive through ioctl() or the option
 * handler and meet in set_quality() and set_clipboard(). init() may run only on a runner that is
 * already held, because it hands out counted references to it; close() breaks the resulting cycle.
 * Transport, decoder and handler are copied or swapped under m_lock and used outside it.
 */
#include "view/view_runner.h"

#include <atomic>
#include <string>
#include <utility>

#include "core/desktop_driver_name.h"
#include "json/element.h"
#include "base/fmt.h"
#include "log/errlog.h"
#include "packet/packet.h"
#include "plugin_abi/xapi_in_string.h"
#include "runtime/notify_sink.h"
#include "view/view_options.h"

namespace desktop {

namespace {

constexpr const char* log_area = "view_runner";

// View runners are numbered from 1 in the process, apart from the stream
// runners.
std::int32_t next_view_number() {
  // fetch_add returns the old value, so the first runner gets 0 + 1 = 1, and runners created at
  // the same time on different threads still get different numbers.
  static std::atomic<std::int32_t> last{0};
  return last.fetch_add(1) + 1;
}

qorjson::element number_element(long long value) {
  qorjson::element e;
  e.make_number() = value;
  return e;
}

qorjson::element string_element(const std::string& value) {
  qorjson::element e;
  e.make_string() = value;
  return e;
}

// The integer a packet of the sharing side ends with: "error parsing
// packet" when it holds none, "number too big ..." above 4 bytes.
std::int32_t packet_integer(std::string value) {
  // pop works on this function's own copy of the text, so the caller's value stays whole.
  int number = 0;
  vopa::vopa_packet<int>::pop(value, number);
  return number;
}

}  // namespace

// The initialisers run in the order the class declares the members: the name is built from
// m_number, and the counter takes an address inside the context that m_context keeps alive. They
// must use m_context, as the parameter has already been moved from.
view_runner::view_runner(vopa::refc_obj<socket_session> context, vopa::refc_obj<jorm::transport_rec_i> transport)
    : m_context(std::move(context)),
      m_number(next_view_number()),
      m_node_name("view.id_" + std::to_string(m_number)),
      m_counter(&m_context->viewing_count),
      m_transport(std::move(transport)) {
  m_state.state_init(m_context->get_state_ifc(m_node_name));
  m_state.state_set("state", std::string("created"), false);
  m_state.state_set("type", std::string("view"), false);
}

view_runner::~view_runner() {
  vopa::notify_sink(log_area, [&] { m_state.state_set("state", std::string("deleted"), false); });
  vopa::notify_sink(log_area, [&] { m_counter.stop(); });
  // Comes after the counter has stopped, just as start() calls it after starting the counter.
  vopa::notify_sink(log_area, [&] { m_context->set_activity(false); });
}

void view_runner::init() {
  // The decoder reports its first values to the runner while it is made.
  vopa::refc_obj<jorm::decoder> made(new jorm::decoder(vopa::refc_obj<jorm::decoder::transport>(this)));
  // Decoder and handler each hold the runner, and the runner will hold both. None of the three can
  // go by itself until close() empties the runner's handles.
  vopa::refc_obj<options_state_callback> handler(new options_state_callback(vopa::refc_obj<view_runner>(this), made));
  handler->proxy_state.state_init(m_state.get_state_ifc(""));
  for (const char* key : options_state_callback::keys) handler->state_callback_add(key);
  {
    // Until this block has run, decoder() gives an empty handle, so the steps above work with the
    // local variables only.
    vopa::rec_lock hold(m_lock);
    m_decoder = made;
    m_handler = handler;
  }
  handler->set_statistics(true);
  // Only a refusal is posted; when control is allowed the decoder keeps the state it was made
  // with.
  if (!control_allowed()) made->post_control_enabled(false);
  // Has to follow the hand-over above, since set_clipboard finds the decoder through m_decoder. It
  // asks for the exchange to be on, but the user's setting can still turn that into off.
  set_clipboard(true, false);
}

vopa::refc_obj<desktop::sink> create_view_runner(vopa::refc_obj<socket_session> context,
                                                 vopa::refc_obj<jorm::transport_rec_i> transport) {
  // This handle keeps the runner alive while init() creates and drops temporary references to it;
  // without it the first one dropped would delete the runner.
  vopa::refc_obj<view_runner> runner(new view_runner(std::move(context), std::move(transport)));
  runner->init();
  return vopa::refc_obj<desktop::sink>(runner.get());
}

vopa::refc_obj<jorm::decoder> view_runner::decoder() const {
  // The caller gets a counted copy, so the decoder outlives the call even if close() empties
  // m_decoder on another thread meanwhile.
  vopa::rec_lock hold(m_lock);
  return m_decoder;
}

vopa::refc_obj<jorm::transport_rec_i> view_runner::stream_transport() const {
  vopa::rec_lock hold(m_lock);
  return m_transport;
}

std::string view_runner::setting(const std::string& key) const {
  m_context->state_settings_init();
  return m_context->state_settings_get_str(key);
}

bool view_runner::control_allowed() const { return setting("desktop.view_control") == "true"; }

// --- the stream's transport

void view_runner::send(const vopa::netbuf& bytes) { stream_transport()->send(bytes); }

void view_runner::record(const vopa::netbuf& bytes) { stream_transport()->record(bytes); }

void view_runner::close() {
  vopa::refc_obj<jorm::transport_rec_i> transport;
  vopa::refc_obj<options_state_callback> handler;
  vopa::refc_obj<jorm::decoder> decoder;
  {
    // The handles are taken out before anything is called. Stopping the decoder closes the runner
    // again, and that nested call finds all three empty and returns, which ends the recursion. The
    // locals outlive the lock, so last references are also dropped outside it.
    vopa::rec_lock hold(m_lock);
    transport.swap(m_transport);
    handler.swap(m_handler);
    decoder.swap(m_decoder);
  }
  if (decoder) vopa::notify_sink(log_area, [&] { decoder->stop(); });
  if (transport) vopa::notify_sink(log_area, [&] { transport->close(); });
  // When the handler's last reference goes, its destructor also cancels the statistics task.
  if (handler) vopa::notify_sink(log_area, [&] { handler->state_callback_clear(); });
}

// --- the decoder's reports

vopa_abi::refc_obj<vopa_abi::image_frame_ifc> view_runner::alloc_frame(const vopa_abi::Size& size,
                                                                       std::int32_t index,
                                                                       vopa_abi::input_event_ifc* input) {
  // The serial gives each allocation a new name, even for the same index: runner 2 asking for
  // index 0 as its fifth frame gets "2_0_5".
  ++m_frame_serial;
  const std::string name =
      std::to_string(m_number) + "_" + std::to_string(index) + "_" + std::to_string(m_frame_serial);
  vopa_abi::refc_obj<vopa_abi::image_frame_ifc> frame;
  if (const vopa_abi::refc_obj<plugin_abi::session_program_ifc> program = m_context->program())
    frame = vopa_abi::refc_obj<vopa_abi::image_frame_ifc>(
        program->frame_alloc(xapi_in<std::string>(&name), size, input));
  qorjson::element descriptor;
  descriptor.make_object();
  descriptor["path"] = string_element(name);
  descriptor["id"] = number_element(index);
  descriptor["width"] = number_element(size.width);
  descriptor["height"] = number_element(size.height);
  // Index 0 is published as "image" only when a frame was really obtained; without one it becomes
  // "image_0". Index 1 is "image_1" either way, so a missing frame still leaves a descriptor
  // behind.
  m_state.state_set(index == 0 && frame ? std::string("image") : "image_" + std::to_string(index), descriptor,
                    false);
  return frame;
}

vopa_abi::refc_obj<vopa_abi::image_frame_ifc> view_runner::reserved() { return {}; }

void view_runner::set_state(std::int32_t) {}

void view_runner::set_visible_area(const vopa_abi::Rect& area) {
  qorjson::element focus;
  focus.make_object();
  focus["x"] = number_element(area.left);
  focus["y"] = number_element(area.top);
  focus["w"] = number_element(area.width);
  focus["h"] = number_element(area.height);
  m_state.state_set("focus", focus, false);
}

void view_runner::set_framebuffer_size(const vopa_abi::Size& size) {
  m_state.state_set("width", size.width, false);
  m_state.state_set("height", size.height, false);
  // Set after width and height, so whoever sees "running" already finds the size. This is the step
  // that takes the node out of "created".
  m_state.state_set("state", std::string("running"), false);
}

void view_runner::set_black_screen(bool on) { m_state.state_set("black", on, false); }

void view_runner::set_desktop_driver(std::int32_t id) {
  m_state.state_set("desktop_driver", jorm::desktop_driver_name(id), false);
}

void view_runner::set_server_name(const std::string& name) { m_state.state_set("server_name", name, false); }

void view_runner::set_keyboard_flags(bool input_mode, bool unicode_keys, bool unicode_clipboard) {
  qorjson::element flags;
  flags.make_object();
  flags["keyboard"] = number_element(unicode_keys ? 1 : 0);
  flags["clipboard"] = number_element(unicode_clipboard ? 1 : 0);
  flags["enabled"] = number_element(input_mode ? 1 : 0);
  m_state.state_set("unicode", flags, false);
}

void view_runner::set_clipboard_enabled(bool on) { m_state.state_set("clipboard", on, false); }

void view_runner::set_control_enabled(bool on) { m_state.state_set("control_view", on, false); }

void view_runner::fullscreen_event() {
  vopa::errlog(log_area).log(0, "invoking fullscreen event handler");
  // Nobody waits for the answer.
  m_context->state_callback_invoke("fullscreen_event", qorjson::element(), false);
}

// --- the socket's side

void view_runner::stop() { decoder()->stop(); }

void view_runner::received(const vopa::netbuf& bytes) { decoder()->received(bytes); }

void view_runner::start() {
  vopa::errlog(log_area).log(0, "alive");
  m_context->state_set("last", m_node_name, false);
  // Counting begins here and not in the constructor, so a runner that is created but not started
  // does not count as an active view.
  m_counter.start(m_context->ifc.get(), "active_view");
  m_context->set_activity(false);
}

// The form of the value depends on the name: some words carry plain text such as "true", others a
// packed integer that packet_integer() has to unpack.
std::string view_runner::ioctl(const std::string& name, const std::string& value) {
  if (name == "direct_keys") {
    decoder()->post_direct_keys(value);
  } else if (name == "remote_control_enable" || name == "remote_control_disable") {
    m_state.state_set("control", name == "remote_control_enable", false);
  } else if (name == "remote_stream_pause") {
    // The sharing side pauses with the bare word: paused is then 1.
    m_state.state_set("pause", value.empty() ? 1 : packet_integer(value), false);
  } else if (name == "remote_stream_play") {
    // Playing removes the value instead of setting it to 0, so the mere presence of "pause" says
    // that a pause was announced.
    m_state.state_del("pause");
  } else if (name == "local_user_active" || name == "local_user_pasive") {
    m_state.state_set("user_active", name == "local_user_active", false);
  } else if (name == "desktop_driver_up") {
    m_state.state_set("desktop_driver_text", value, false);
  } else if (name == "quality") {
    set_quality(value);
  } else if (name == "res_black_screen") {
    const std::int32_t result = packet_integer(value);
    // A result of 0 publishes nothing and leaves an earlier value in place.
    if (result != 0) m_state.state_set("res_black_screen", result, false);
  } else if (name == "clipboard") {
    set_clipboard(value == "true", false);
  } else {
    vopa::errlog(log_area).log(0, vopa::format("unknown ioctl %1%", name));
  }
  return std::string();
}

void view_runner::set_quality(std::string name) {
  // The order of the two steps matters: "64k" first becomes "best_quality" and then, for a peer
  // without can_req_show_hi_color, "best_quality_ZRLE". Other names pass unchanged. The name
  // published below is the replaced one, not the one asked for.
  if (name == "64k" || name.empty()) name = "best_quality";
  if (name == "best_quality" && !m_context->caps->can_req_show_hi_color) name = "best_quality_ZRLE";
  decoder()->post_pixel_request(name);
  m_state.state_set("quality", name, false);
}

void view_runner::set_clipboard(bool enable, bool report) {
  // A request to switch on counts only if the setting is exactly "true"; a request to switch off
  // does not read the setting. Decoder and context are both told this combined value, so they
  // cannot disagree.
  const bool effective = enable && setting("desktop.clipboard") == "true";
  decoder()->post_clipboard_enabled(effective);
  m_context->send_clipboard_state(true, effective, report);
}

}  // namespace desktop
