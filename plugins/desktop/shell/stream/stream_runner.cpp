/*
 * Runs the sharing side of a screen stream between its encoder, its transport and the socket's
 * state node. The encoder's bytes leave through send, while the viewer's bytes pass the backlog
 * hold on their way to the encoder. Settings words, the local user's options and the connection
 * status change one settings record under m_lock; the record goes to the encoder under that lock
 * and is published after its release. open has to run first, since it makes the encoder and the
 * hold that the other calls use without a check. close lets go of the callbacks that hold
 * references to the runner.
 */
#include "stream_runner.h"

#include <atomic>
#include <map>
#include <utility>

#include "base/exception.h"
#include "base/fmt.h"
#include "driver_display_name.h"
#include "core/desktop_driver_name.h"
#include "json/typed_value.h"
#include "log/errlog.h"
#include "packet/packet.h"
#include "proxy/start_proxy_streamer.h"
#include "published_options.h"
#include "runtime/notify_sink.h"
#include "settings_fields.h"

namespace desktop {

namespace {

const char* const log_area = "stream_runner";

void log(const std::string& text) { vopa::errlog(log_area).log(0, text); }

// The first call gives 0 + 1 = 1. The atomic step keeps two streams opened at the same moment from
// getting the same number, and so the same state node.
std::int32_t next_number() {
  static std::atomic<std::int32_t> last{0};
  return last.fetch_add(1) + 1;
}

// The whole text has to be the number: "12" gives 12, while "12x" is used up only to its second
// character and gives 0. Text without digits or out of range makes stoll throw, which gives 0 as
// well.
long long decimal(const std::string& text) {
  try {
    std::size_t used = 0;
    const long long value = std::stoll(text, &used, 10);
    return used == text.size() ? value : 0;
  } catch (...) {
    return 0;
  }
}

const char* const request_title = "Request for control";
const char* const request_text = "Operator would like to remotely control your keyboard and mouse.";
const char* const request_text_f12 =
    "Operator would like to remotely control your keyboard and mouse. Compatibility keys (F12) "
    "will be enabled to grant/revoke control.";

}  // namespace

vopa::refc_obj<sink> create_stream_runner(vopa::refc_obj<socket_session> context,
                                          vopa::refc_obj<jorm::transport_i> transport) {
  return create_stream_runner(std::move(context), std::move(transport), start_proxy_streamer);
}

vopa::refc_obj<sink> create_stream_runner(vopa::refc_obj<socket_session> context,
                                          vopa::refc_obj<jorm::transport_i> transport,
                                          const encoder_maker& make_encoder) {
  vopa::refc_obj<stream_runner> runner(new stream_runner(std::move(context), std::move(transport)));
  // open hands out references to the runner, so it runs only once `runner` holds one; otherwise
  // the first release could destroy the object while it is being set up.
  runner->open(make_encoder);
  return vopa::refc_obj<sink>(runner.get());
}

// The counter reads `context` before the pointer is moved away: members are built in the order of
// their declaration, where m_counter stands before m_context.
stream_runner::stream_runner(vopa::refc_obj<socket_session> context,
                             vopa::refc_obj<jorm::transport_i> transport)
    : m_counter(&context->streaming_count),
      m_number(next_number()),
      m_transport(std::move(transport)),
      m_context(std::move(context)) {}

void stream_runner::open(const encoder_maker& make_encoder) {
  const std::string name = "stream.id_" + std::to_string(m_number);
  m_state.state_init(m_context->get_state_ifc(name));
  m_state.state_set("state", "created", false);
  m_state.state_set("type", "stream", false);

  vopa::refc_obj<stream_runner> self(this);
  m_encoder = make_encoder(vopa::refc_obj<jorm::encoder_ifc::transport>(self));
  // The viewer's bytes reach the encoder through the hold, which keeps the
  // encoder, not the runner.
  m_hold = vopa::refc_obj<backlog_hold>(new backlog_hold(
      [context = m_context] { return context->unsent_bytes(); },
      [encoder = m_encoder](const vopa::netbuf& bytes) { encoder->received(bytes); },
      [encoder = m_encoder] { encoder->stop(); }));

  // The handler and the runner hold references to each other until close takes m_options out.
  // m_options also serves as the sign of an open stream: request_control abandons a new request
  // when it is null.
  vopa::refc_obj<options_state_callback> options(new options_state_callback(self));
  options->proxy_state.state_init(m_state.get_state_ifc(""));
  for (const char* key : {"stop", "control", "select_monitor", "local_whiteboard", "clipboard"})
    options->state_callback_add(key);
  {
    vopa::rec_lock hold(m_lock);
    m_options = options;
  }
  log("alive");

  m_context->state_set("last", name, false);
  m_counter.start(m_context->ifc.get(), "active_stream");
  m_context->set_activity(false);
  m_context->chat_status("started desktop showing.");

  vopa_abi::refc_obj<plugin_abi::session_program_ifc> program = m_context->program();
  // Without a program there is no connection to watch, and disable_local_applies keeps its initial
  // value, as only connection_status changes it.
  if (!program) return;
  const std::string session_path;
  vopa::refc_obj<have_connection_callback> watcher(
      new have_connection_callback(program->get_state(xapi_in<std::string>(&session_path)), self));
  {
    // Stored before it is registered, so that a close after the registration finds the watch and
    // can remove it.
    vopa::rec_lock hold(m_lock);
    m_connection = watcher;
  }
  watcher->session.state_notify_add(
      "connection.status", vopa_abi::refc_obj<plugin_abi::state_notify_ifc>(watcher.get()), true);
}

void stream_runner::send(const vopa::netbuf& bytes) {
  vopa::refc_obj<jorm::transport_i> transport;
  {
    vopa::rec_lock hold(m_lock);
    transport = m_transport;
  }
  transport.get()->send(bytes);
}

// Takes the members out under the lock and works on them after its release, because abandoning a
// request and removing the callbacks run code that may need the runner again.
void stream_runner::close() {
  vopa::refc_obj<jorm::transport_i> transport;
  vopa::refc_obj<options_state_callback> options;
  vopa::refc_obj<have_connection_callback> watcher;
  std::vector<vopa::refc_obj<control_request>> requests;
  vopa::refc_obj<backlog_hold> hold_bytes;
  {
    vopa::rec_lock hold(m_lock);
    transport = std::move(m_transport);
    options = std::move(m_options);
    watcher = std::move(m_connection);
    requests.swap(m_requests);
    // Copied, not moved like the others: received uses m_hold without a check, so it has to stay
    // set after close. The stopped hold drops the bytes that still come.
    hold_bytes = m_hold;
  }
  // A failure to remove the watch must not keep the steps below from running.
  try {
    if (watcher)
      watcher->session.state_notify_del(
          "connection.status", vopa_abi::refc_obj<plugin_abi::state_notify_ifc>(watcher.get()));
  } catch (...) {
  }
  if (options) options->state_callback_clear();
  // Each waiting request owns a reference to the runner through its decision function. Abandoning
  // it gives that reference back now instead of at the time limit.
  for (const auto& request : requests) request->abandon();
  if (hold_bytes) hold_bytes->stop();
  if (transport) vopa::notify_sink(log_area, [&] { transport->close(); });
}

stream_runner::~stream_runner() {
  // An exception that leaves a destructor ends the process, so a failed state change is swallowed
  // here.
  try {
    m_state.state_set("state", "deleted", false);
  } catch (...) {
  }
  m_counter.stop();
  m_context->set_activity(false);
  m_context->chat_status("stopped desktop showing.");
  m_connection = {};
  m_options = {};
  // The hold's functions own references to the encoder, so the hold goes before the encoder.
  m_hold = {};
  m_encoder = {};
  m_transport = {};
}

void stream_runner::user_active(bool active) {
  log(vopa::format("user active: %1%", active ? "true" : "false"));
  m_state.state_set("user_active", active, false);
  m_context->send_cmd(active ? "local_user_active" : "local_user_pasive");
}

void stream_runner::reserved() {}

void stream_runner::black_screen_end(std::int64_t value) {
  log(vopa::format("black screen end:%1%", value));
  vopa::netbuf packet;
  // The argument goes in first and the command word last, the same order as in desktop_driver_up.
  vopa::vopa_packet<long long>::push(packet, value);
  vopa::vopa_packet<std::string>::push(packet, std::string("res_black_screen"));
  m_context->send_cmd_packet(packet);
  // Only 0 clears the text, after which "black_screen" is published as 0. With any other value the
  // viewer is still told, but the record stays as it was.
  if (value != 0) return;
  qorjson::element options;
  {
    vopa::rec_lock hold(m_lock);
    m_settings.black_screen.clear();
    options = apply_settings_locked();
  }
  publish(options);
}

// Driver 3 is sent as 3, "Mirror Driver" and the command word. A number above 7 is still sent,
// with an empty name.
void stream_runner::desktop_driver_up(std::uint32_t driver_id) {
  log(vopa::format("sending desktop_driver:%1%", driver_id));
  vopa::netbuf packet;
  vopa::vopa_packet<long long>::push(packet, static_cast<long long>(driver_id));
  vopa::vopa_packet<std::string>::push(packet, driver_display_name(driver_id));
  vopa::vopa_packet<std::string>::push(packet, std::string("desktop_driver_up"));
  m_context->send_cmd_packet(packet);
}

// Only tells the encoder to stop; the runner's own references and callbacks are let go in close.
void stream_runner::stop() { m_encoder->stop(); }

void stream_runner::received(const vopa::netbuf& bytes) { m_hold->received(bytes); }

// From here on setting_word applies what it stores. The record is not handed over here: words
// gathered so far reach the encoder with the next call that applies it, such as "update_settings".
void stream_runner::start() {
  {
    vopa::rec_lock hold(m_lock);
    m_started = true;
  }
  m_encoder->start();
}

std::string stream_runner::ioctl(const std::string& name, const std::string& value) {
  // Only the exact text "true" means yes; "1" or "True" counts as no.
  const bool yes = value == "true";
  if (name == "clipboard") {
    // With `local` false this records the viewer's wish and leaves m_clipboard_local alone, so
    // without control or the local user's choice the clipboard stays off.
    set_clipboard(yes, false, false);
  } else if (name == "req_control" || name == "req_control_f12") {
    request_control(name);
  } else if (name == "stop") {
    stop();
  } else if (name == "control") {
    enable_control(yes);
  } else if (name == "freeze") {
    log(vopa::format("initiating %1%", name));
    m_encoder->initiate();
  } else if (find_settings_flag(name) || name == "desktop_driver" || name == "whiteboard_timeout" ||
             name == "select_monitor" || name == "whiteboard_file" || name == "black_screen" ||
             name == "update_settings") {
    setting_word(name, value);
  } else {
    log(vopa::format("unknown ioctl %1%", name));
  }
  return "";
}

void stream_runner::setting_word(const std::string& name, const std::string& value) {
  if (name != "update_settings") log(vopa::format("setting %1%:%2%", name, value));
  qorjson::element options;
  {
    vopa::rec_lock hold(m_lock);
    // "update_settings" matches none of these branches: it changes no field, but once the stream
    // has started it still applies and publishes the record.
    if (const settings_flag* flag = find_settings_flag(name)) {
      m_settings.*flag->field = value == "true";
    } else if (name == "desktop_driver") {
      m_settings.desktop_driver = jorm::desktop_driver_from_string(value);
    } else if (name == "whiteboard_timeout") {
      // Text that is not a whole number becomes 0, so "30s" sets a timeout of 0, not 30.
      m_settings.whiteboard_timeout = static_cast<std::int32_t>(decimal(value));
    } else if (name == "select_monitor") {
      m_settings.select_monitor = static_cast<std::int32_t>(decimal(value));
    } else if (name == "whiteboard_file") {
      m_settings.whiteboard_file = value;
    } else if (name == "black_screen") {
      m_settings.black_screen = value;
    }
    // Before the start the words only fill the record.
    if (!m_started) return;
    options = apply_settings_locked();
  }
  publish(options);
}

// Asks the context at every call and keeps nothing, so a changed setting counts from the next
// decision on control or clipboard and does not by itself alter a running stream. Any value but
// "true" means off.
bool stream_runner::setting_is_true(const char* key) const {
  m_context->state_settings_init();
  return m_context->state_settings_get_str(key) == "true";
}

// A grant while "desktop.stream_control" is not "true" ends as a refusal: `effective` is false,
// the control flags are cleared and "remote_control_disable" is sent. Both settings are read
// before the lock is taken.
void stream_runner::enable_control(bool enable) {
  log(vopa::format("enable control: %1%", enable ? "true" : "false"));
  const bool effective = enable && setting_is_true("desktop.stream_control");
  const bool clipboard_allowed = setting_is_true("desktop.clipboard");
  qorjson::element options;
  bool clipboard_changed = false;
  bool clipboard_now = false;
  {
    vopa::rec_lock hold(m_lock);
    m_control = effective;
    m_settings.control_keyboard = effective;
    m_settings.control_mouse = effective;
    m_settings.control_clipboard = effective;
    // Control and the viewer's whiteboard exclude each other: granting control turns this flag
    // off, and withdrawing it turns the flag on.
    m_settings.accept_whiteboard = !effective;
    // Has to follow the change of m_control, which it reads. A clipboard wish made earlier can
    // take effect here, and one that rested on control alone ends here.
    clipboard_changed = update_clipboard_locked(clipboard_allowed);
    clipboard_now = m_settings.clipboard_notify;
    options = apply_settings_locked();
  }
  publish(options);
  m_context->send_cmd(effective ? "remote_control_enable" : "remote_control_disable");
  m_context->set_activity(effective);
  // Control withdrawn takes the clipboard that came with it.
  if (clipboard_changed) m_context->send_clipboard_state(false, clipboard_now, true);
}

// Stores a wish, which need not take effect at once. If the viewer sends "true" without control or
// a local choice, m_clipboard_wanted becomes true but the clipboard stays off; a later grant of
// control turns it on with no further word. A local choice sets both wishes, so a local "false"
// turns the clipboard off even under control.
void stream_runner::set_clipboard(bool enable, bool report, bool local) {
  const bool allowed = setting_is_true("desktop.clipboard");
  qorjson::element options;
  bool changed = false;
  bool now = false;
  {
    vopa::rec_lock hold(m_lock);
    if (local) m_clipboard_local = enable;
    m_clipboard_wanted = enable;
    changed = update_clipboard_locked(allowed);
    now = m_settings.clipboard_notify;
    options = apply_settings_locked();
  }
  publish(options);
  // The state is sent even when nothing changed; the last argument is true only for a real change
  // that the caller wants reported.
  m_context->send_clipboard_state(false, now, report && changed);
}

bool stream_runner::update_clipboard_locked(bool allowed) {
  const bool before = m_settings.clipboard_notify;
  // The setting and the wish are both required, and then either control or the local choice is
  // enough. With control withdrawn, a clipboard the local user turned on stays on. Both
  // directions, notify and accept, get the same value.
  const bool now = allowed && m_clipboard_wanted && (m_control || m_clipboard_local);
  m_settings.clipboard_notify = now;
  m_settings.clipboard_accept = now;
  return now != before;
}

// Applies at once even before start, unlike the viewer's word of the same name, which until then
// only fills the record.
void stream_runner::select_monitor(long long monitor) {
  qorjson::element options;
  {
    vopa::rec_lock hold(m_lock);
    m_settings.select_monitor = static_cast<std::int32_t>(monitor);
    options = apply_settings_locked();
  }
  publish(options);
}

void stream_runner::local_whiteboard() { m_encoder->set_local_whiteboard(true); }

void stream_runner::connection_status(const std::string& status) {
  vopa::errlog("streaming").log(0, vopa::format("connection status changed: %1%", status));
  qorjson::element options;
  {
    vopa::rec_lock hold(m_lock);
    // Every status other than "down" sets the flag, so a status text not known here counts as a
    // live connection.
    m_settings.disable_local_applies = status != "down";
    options = apply_settings_locked();
  }
  publish(options);
}

// The encoder is called under the lock so that records reach it in the order of the changes. The
// options are built from the same record, so they match what was just applied.
qorjson::element stream_runner::apply_settings_locked() {
  m_encoder->set_settings(m_settings);
  return published_options(m_settings);
}

void stream_runner::publish(const qorjson::element& options) {
  m_state.state_set("options", options, false);
}

// Puts the question to the user interface and returns without waiting for the user; the outcome
// arrives in control_decided.
void stream_runner::request_control(const std::string& word) {
  const std::map<std::string, std::string> ask = {
      {"title", request_title},
      {"text", word == "req_control_f12" ? request_text_f12 : request_text},
      {"expecting", "ok"}};
  vopa::fut<qorjson::element> answer;
  try {
    answer = m_context->state_callback_invoke(word, qorjson::encode(ask), false);
  } catch (...) {
    log("control request failed: no state node");
    return;
  }
  // Captured by the decision function, this keeps the runner alive until the request ends by an
  // answer, the time limit or close.
  vopa::refc_obj<stream_runner> self(this);
  vopa::refc_obj<control_request> request = control_request::start(
      answer, [self](control_request::outcome outcome) { self->control_decided(outcome); });
  // Taken only after start, because an answer that is already there runs control_decided inside
  // start. Ended requests are swept out here, not when they end, so the list may hold some until
  // the next request or close.
  vopa::rec_lock hold(m_lock);
  std::erase_if(m_requests, [](const vopa::refc_obj<control_request>& r) { return r->done(); });
  // After close nothing waits for the answer.
  if (!m_options) {
    request->abandon();
    return;
  }
  // The request may have ended since start returned, and an ended one needs no abandoning at
  // close.
  if (!request->done()) m_requests.push_back(request);
}

void stream_runner::control_decided(control_request::outcome outcome) {
  switch (outcome) {
    case control_request::granted:
      // Goes through enable_control, which checks the setting again, so a granted request can
      // still leave control off.
      enable_control(true);
      return;
    case control_request::denied:
      log("control request denied");
      return;
    case control_request::unanswered:
      log("control request unanswered: denied");
      return;
    case control_request::abandoned:
      return;
  }
}

// The option handler.

stream_runner::options_state_callback::options_state_callback(vopa::refc_obj<stream_runner> runner)
    : state_callback_proxy(vopa::executor{}), m_runner(std::move(runner)) {}

// A value without the expected text or number is ignored: "control" takes only text, and
// "local_whiteboard" only a number other than 0. "stop" acts on any value. The reply is an empty
// element for every key, known or not.
qorjson::element stream_runner::options_state_callback::handle_callback(const std::string& key,
                                                                        const qorjson::element& value) {
  stream_runner& runner = *m_runner.get();
  const std::string* text = value.c_string();
  const long long* number = value.c_number();
  if (key == "stop") {
    runner.stop();
  } else if (key == "control") {
    if (text) runner.enable_control(*text == "true");
  } else if (key == "clipboard") {
    // The local user's own choice: it is remembered in m_clipboard_local, and a change is
    // reported.
    if (text) runner.set_clipboard(*text == "true", true, true);
  } else if (key == "select_monitor") {
    if (number) runner.select_monitor(*number);
  } else if (key == "local_whiteboard") {
    if (number && *number != 0) runner.local_whiteboard();
  }
  return qorjson::element();
}

// The connection watch.

stream_runner::have_connection_callback::have_connection_callback(plugin_abi::state_ifc* session_node,
                                                                  vopa::refc_obj<stream_runner> runner)
    : session(session_node), m_runner(std::move(runner)) {}

// The result is a fixed 0, not the count, so callers cannot learn from it how many references are
// left.
std::int32_t stream_runner::have_connection_callback::add_ref() {
  refc_add();
  return 0;
}

// The last release destroys the object from inside its own method, so nothing after that line may
// touch a member.
std::int32_t stream_runner::have_connection_callback::release() {
  if (refc_sub() == 0) vopa::refc_obj_default_destroy::destroy(this);
  return 0;
}

// The path is not used: the status is read from the node anew, so the runner gets the value as it
// is now, which may be later than the change that caused the call. If the read fails, nothing
// changes.
void stream_runner::have_connection_callback::notify(xapi_in<std::string>) {
  std::string status;
  if (!session.state_get("connection.status", status)) return;
  vopa::notify_sink("streaming", [&] { m_runner.get()->connection_status(status); });
}

}  // namespace desktop
