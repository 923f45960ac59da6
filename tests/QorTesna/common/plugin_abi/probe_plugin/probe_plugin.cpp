// The probe plug-in: one source built into several libraries, one per
// PROBE_VARIANT_* define, each a separate module with its own runtime copy.
//
// The good variant is a real session plug-in: init answers 2 and
// create_socket gives a socket that sends back what it receives. It also
// registers the per-session callback "probe.exercise", which calls every
// slot of the host objects it holds, in slot order, and logs under "probe"
// every call the host makes into it and every result it receives, so a test
// can check both directions slot by slot. Called as "probe.proxy", it
// registers a handler of its own copy of the state library for "probe.ask"
// on the session's node.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/fmt.h"
#include "log/errlog.h"
#include "netbuf/netbuf.h"
#include "plugin_abi/self_counted.h"
#include "plugin_abi/load_plugin.h"
#include "plugin_abi/refc_obj.h"
#include "plugin_state/state_callback_proxy.h"
#include "probe_values.h"
#include "startup/init.h"

#if defined(PROBE_VARIANT_UNRESOLVED)
// Defined nowhere: the library links without -z defs and cannot be loaded.
extern "C" int qor_probe_missing_symbol(int);
#endif

namespace {

// Plain globals only: static initialisers run inside dlopen, before the
// runtime is bound, and nothing here may have a destructor another module
// could reach.
[[maybe_unused]] plugin_abi::init_ifc* g_init = nullptr;
vopa::atomic g_session_count{0};
vopa::atomic g_socket_count{0};

void note(const std::string& text) { vopa::errlog("probe").log(0, text); }

using probe_values::text_of;

// Sends back every buffer it receives.
class echo_sink final : public plugin_abi::self_counted<plugin_abi::socket_sink> {
 public:
  explicit echo_sink(plugin_abi::socket_trans* trans) : m_trans(trans) { ++g_socket_count; }

  std::int32_t version() override {
    note("sink.version");
    return interface_version;
  }
  std::int32_t closed() override {
    note("sink.closed");
    m_trans.reset();
    return 0;
  }
  std::int32_t connected() override {
    note("sink.connected");
    return 0;
  }
  std::int32_t reserved_5() override {
    note("sink.reserved_5");
    return 0;
  }
  std::int32_t received(xapi_in<vopa::netbuf> data) override {
    note("sink.received " + text_of(data));
    if (!m_trans) return 1;
    return m_trans->send(data);
  }
  std::int32_t command(xapi_in<vopa::netbuf> command) override {
    note("sink.command " + text_of(command));
    return 0;
  }

 private:
  ~echo_sink() override {
    note("sink.destroyed");
    --g_socket_count;
  }

  vopa_abi::refc_obj<plugin_abi::socket_trans> m_trans;
};

#if defined(PROBE_VARIANT_GOOD)
class probe_watcher final : public plugin_abi::self_counted<plugin_abi::state_notify_ifc> {
 public:
  void notify(xapi_in<std::string> path) override { note("notify " + path.str()); }
};

class probe_handler final : public plugin_abi::self_counted<plugin_abi::state_callback_ifc> {
 public:
  std::int32_t state_callback(xapi_in<std::string> key, xapi_in<qorjson::element> value,
                              const xapi_fut<qorjson::element>& result) override {
    note("state_callback " + key.str() + " " + text_of(value));
    result.set(probe_values::string_element("handled"));
    return 0;
  }
};

// A state handler built on this module's own copy of the state library: it
// answers on the invoking thread with the key and the value it was given.
class probe_proxy final : public plugin::state_callback_proxy {
 public:
  probe_proxy() : state_callback_proxy(vopa::executor{}) {}
  std::int32_t add_ref() override { return count_add_ref(); }
  std::int32_t release() override { return count_release(); }
  qorjson::element handle_callback(const std::string& key, const qorjson::element& value) override {
    const std::string* text = value.c_string();
    note("proxy " + key);
    return probe_values::string_element("probe:" + key + "=" + (text ? *text : "?"));
  }
};

class probe_presented final : public plugin_abi::self_counted<vopa_abi::image_frame_presented> {
 public:
  std::int32_t presented() override {
    note("presented");
    return 0;
  }
};

class probe_input final : public plugin_abi::self_counted<vopa_abi::input_event_ifc> {
 public:
  std::int32_t level() override {
    note("input.level");
    return interface_level;
  }
  std::int32_t pointer(const vopa_abi::Point& p, std::int32_t buttons) override {
    note(vopa::format("input.pointer %1% %2% %3%", p.x, p.y, buttons));
    return 0;
  }
  std::int32_t key(std::uint32_t code, std::int32_t flags) override {
    note(vopa::format("input.key %1% %2%", code, flags));
    return 0;
  }
  std::int32_t viewer_op_5(bool flag) override {
    note(vopa::format("input.op5 %1%", flag ? 1 : 0));
    return 0;
  }
  std::int32_t viewer_op_6(bool flag) override {
    note(vopa::format("input.op6 %1%", flag ? 1 : 0));
    return 0;
  }
  std::int32_t viewer_op_7() override {
    note("input.op7");
    return 0;
  }
  std::int32_t key_event(std::int32_t type, std::int32_t key, std::int32_t modifiers,
                         const char* text) override {
    note(vopa::format("input.key_event %1% %2% %3% %4%", type, key, modifiers, text));
    return 0;
  }
  std::int32_t pointer_ext(std::int32_t type, const void* data, std::int32_t change) override {
    std::int32_t first = 0;
    if (data) std::memcpy(&first, data, sizeof first);
    note(vopa::format("input.pointer_ext %1% %2% %3%", type, first, change));
    return 0;
  }
  std::int32_t key_sequence(std::int32_t type) override {
    note(vopa::format("input.key_sequence %1%", type));
    return 0;
  }
  std::int32_t viewer_op_11() override {
    note("input.op11");
    return 0;
  }
  std::int32_t key_event_ext(std::int32_t type, std::int32_t key, std::int32_t modifiers,
                             const char* text, std::int32_t native_key,
                             std::int32_t native_modifiers) override {
    note(vopa::format("input.key_event_ext %1% %2% %3% %4% %5% %6%", type, key, modifiers, text,
                      native_key, native_modifiers));
    return 0;
  }
  std::int32_t viewer_op_13(std::int32_t value) override {
    note(vopa::format("input.op13 %1%", value));
    return 0;
  }
};

// A result map of the probe's own: no module builds this table but the one
// that owns the map, here the probe in the front end's place.
void answer_insert(void* ctx, xapi_in<std::string> key, xapi_in<std::string> value) {
  (*static_cast<xapi_string_map*>(ctx))[key.str()] = value.str();
}
void answer_unused(void*) {}
void answer_clear(void* ctx) { static_cast<xapi_string_map*>(ctx)->clear(); }
const xapi_out_string_map_vt answer_table = {0, &answer_insert, &answer_unused, &answer_clear};

void take_text(void* user, xapi_in<vopa::netbuf> text) {
  *static_cast<std::string*>(user) = text_of(text);
}

std::string number(std::intptr_t v) { return std::to_string(v); }

// Every slot of the init object, in slot order.
void exercise_init() {
  plugin_abi::init_ifc& in = *g_init;
  note("init.version=" + number(in.version()));
  note(std::string("init.get_api=") + (in.get_api() ? "table" : "null"));
  note("init.reserved_2=" + number(in.reserved_2()));
  std::string text;
  note("init.translate=" + number(in.translate("ctx", "source", 0, &take_text, &text)) + " " + text);
  note("init.reserved_4=" + number(in.reserved_4()));
  note(std::string("init.get_state=") + (in.get_state() ? "root" : "null"));
  note("init.reserved_6=" + number(in.reserved_6()));
  text.clear();
  const xapi_string_map values = {{"1", "a"}, {"2", "b"}};
  const xapi_in<xapi_string_map> args(&values);
  note("init.translate_args=" + number(in.translate_args("ctx", "%2%-%1%", args, 0, &take_text, &text)) +
       " " + text);
  note("init.register_plugin=" + number(in.register_plugin("probe", nullptr, nullptr)));
  const std::string name = "probe.global";
  note("init.callback_manage=" + number(in.callback_manage(xapi_in<std::string>(&name), nullptr, false)));
  vopa::netbuf data;
  data.append(std::string("global data"));
  note("init.callback_invoke=" +
       number(in.callback_invoke(xapi_in<std::string>(&name), xapi_in<vopa::netbuf>(&data))));
  static vopa::atomic late{4};
  in.register_counter("probe_late_count", &late);
  note("init.register_counter");
}

// Every slot of a state node, in slot order, on the node at "probe".
void exercise_state(plugin_abi::state_ifc& root) {
  const std::string path = "probe", key = "k";
  const xapi_in<std::string> k(&key);
  vopa_abi::refc_obj<plugin_abi::state_ifc> node(root.get_state_ifc(xapi_in<std::string>(&path)));
  plugin_abi::state_ifc& s = *node.get();
  note("state.version=" + number(s.version()));
  vopa_abi::refc_obj<plugin_abi::state_ifc> child(s.get_state_ifc(xapi_in<std::string>(&key)));
  vopa_abi::refc_obj<plugin_abi::state_ifc> copy(s.clone());
  note(std::string("state.clone=") + (copy ? "node" : "null"));
  const qorjson::element given = probe_values::string_element("v");
  const xapi_in<qorjson::element> value(&given);
  qorjson::element got;
  const xapi_out<qorjson::element> out(&got);
  const plugin_abi::settings_origin origin = plugin_abi::RunningSession;
  plugin_abi::settings_origin found_origin = plugin_abi::DefaultValue;
  const xapi_in<plugin_abi::settings_origin> asked(&origin);
  const xapi_out<plugin_abi::settings_origin> found(&found_origin);
  std::string text = "old";
  const xapi_out<std::string> text_out(&text);
  note("state.state_set=" + number(s.state_set(k, value, false)));
  std::int32_t r = s.state_get(k, out);
  note("state.state_get=" + number(r) + " " + got.to_javascript());
  note("state.state_get_size=" + number(s.state_get_size(k)));
  note("state.state_del=" + number(s.state_del(k)));
  auto* watcher = new probe_watcher;
  vopa_abi::refc_obj<plugin_abi::state_notify_ifc> keep_watcher(watcher);
  note("state.state_notify_manage=" + number(s.state_notify_manage(k, watcher, true, true)));
  auto* handler = new probe_handler;
  vopa_abi::refc_obj<plugin_abi::state_callback_ifc> keep_handler(handler);
  note("state.state_callback_manage_v1=" + number(s.state_callback_manage_v1(k, handler, true)));
  vopa::fut<qorjson::element> first;
  s.state_callback_invoke_v1(k, value, xapi_fut<qorjson::element>(&first));
  note("state.state_callback_invoke_v1 " + probe_values::outcome(first));
  note("state.state_callback_manage=" + number(s.state_callback_manage(k, handler, false, true)));
  note("state.state_settings_init=" + number(s.state_settings_init()));
  r = s.state_settings_get_str(k, text_out, asked, found);
  note("state.state_settings_get_str=" + number(r) + " " + text + " " + number(found_origin));
  const std::string setting = "on";
  note("state.state_settings_set_str=" +
       number(s.state_settings_set_str(k, xapi_in<std::string>(&setting), asked)));
  got = qorjson::element();
  found_origin = plugin_abi::DefaultValue;
  r = s.state_settings_get(k, out, asked, found);
  note("state.state_settings_get=" + number(r) + " " + got.to_javascript() + " " + number(found_origin));
  note("state.state_settings_set=" + number(s.state_settings_set(k, value, asked)));
  note("state.state_settings_erase=" + number(s.state_settings_erase(k, asked)));
  vopa::fut<qorjson::element> second;
  s.state_callback_invoke(k, value, xapi_fut<qorjson::element>(&second), true);
  note("state.state_callback_invoke " + probe_values::outcome(second));
}

// Every slot of a frame the host made, in slot order.
void exercise_frame(vopa_abi::image_frame_ifc& f) {
  const vopa_abi::Rect r{1, 2, 3, 4};
  const std::uint8_t pixels[4] = {9, 8, 7, 6};
  std::uint8_t back[4] = {};
  note("frame.version=" + number(f.version()));
  note("frame.close=" + number(f.close()));
  note("frame.fill_rect=" + number(f.fill_rect(r, 0xff00ffu)));
  note("frame.put_pixels=" + number(f.put_pixels(r, pixels, 16)));
  note("frame.copy_rect=" + number(f.copy_rect(r, vopa_abi::Point{5, 6})));
  note("frame.copy_frame=" + number(f.copy_frame(r, &f)));
  note("frame.present_simple=" + number(f.present_simple()));
  note(std::string("frame.get_buffer=") + (f.get_buffer() ? "memory" : "null"));
  note("frame.read_pixels=" + number(f.read_pixels(r, back, 16)));
  note("frame.set_display_flag=" + number(f.set_display_flag(true)));
  note("frame.set_cursor=" + number(f.set_cursor(vopa_abi::Size{32, 16}, vopa_abi::Point{7, 8}, pixels)));
  auto* done = new probe_presented;
  vopa_abi::refc_obj<vopa_abi::image_frame_presented> keep_done(done);
  note("frame.present=" + number(f.present(done)));
}

// Every slot of the session's program interface, in slot order.
void exercise_program(plugin_abi::session_program_ifc& p, plugin_abi::callback_ifc* self) {
  const std::string empty, name = "probe.session", chooser_name = "probe.frame";
  note("program.version=" + number(p.version()));
  note(std::string("program.get_state=") + (p.get_state(xapi_in<std::string>(&empty)) ? "node" : "null"));
  note("program.callback_manage=" + number(p.callback_manage(xapi_in<std::string>(&name), self, true)));
  vopa::netbuf data;
  data.append(std::string("session data"));
  note("program.callback_invoke=" +
       number(p.callback_invoke(xapi_in<std::string>(&name), xapi_in<vopa::netbuf>(&data))));
  note("program.connect_socket=" + number(p.connect_socket("probe", 5)));
  note("program.reserved_7=" + number(p.reserved_7()));
  note("program.is_client=" + number(p.is_client()));
  note("program.is_desk=" + number(p.is_desk()));
  std::string reserved = "kept?";
  std::int32_t r = p.reserved_10(xapi_out<std::string>(&reserved));
  note("program.reserved_10=" + number(r) + " [" + reserved + "]");
  note("program.send_session_data=" + number(p.send_session_data(xapi_in<vopa::netbuf>(&data))));
  auto* input = new probe_input;
  vopa_abi::refc_obj<vopa_abi::input_event_ifc> keep_input(input);
  vopa_abi::image_frame_ifc* frame =
      p.frame_alloc(xapi_in<std::string>(&chooser_name), vopa_abi::Size{640, 480}, input);
  note(std::string("program.frame_alloc=") + (frame ? "frame" : "null"));
  if (frame) {
    vopa_abi::refc_obj<vopa_abi::image_frame_ifc> keep(frame);
    exercise_frame(*frame);
  }
  const xapi_string_map request = {{"mode", "open"}};
  xapi_string_map answer = {{"stale", "x"}};
  r = p.file_select(xapi_in<xapi_string_map>(&request), xapi_out<xapi_string_map>(&answer_table, &answer));
  note("program.file_select=" + number(r) + " " + text_of(xapi_in<xapi_string_map>(&answer)));
  const xapi_string_map line = {{"text", "hi"}};
  note("program.chat_line=" + number(p.chat_line(xapi_in<xapi_string_map>(&line))));
  note("program.set_activity=" + number(p.set_activity(true, false, true)));
  std::string instance;
  r = p.get_instance_path(xapi_out<std::string>(&instance));
  note("program.get_instance_path=" + number(r) + " " + instance);
  const std::string folder = "/tmp/probe";
  std::string file = "untouched";
  r = p.connect_file_save(xapi_in<std::string>(&folder), xapi_out<std::string>(&file));
  note("program.connect_file_save=" + number(r) + " " + file);
  note("program.connect_file_clear=" + number(p.connect_file_clear()));
  p.socket_enable("probe", 1);
  note("program.socket_enable");
}
#endif

// One session's object; also the session's callback (a second base, so the
// host's calls through it go through the adjusting thunk).
const std::string& exercise_name() {
  static const std::string* name = new std::string("probe.exercise");  // never destroyed
  return *name;
}

class probe_session final : public plugin_abi::self_counted<plugin_abi::session_plugin_ifc, plugin_abi::callback_ifc> {
 public:
  // Registers itself as the session's callback "probe.exercise" at once, so
  // the host can reach it before any socket exists.
  explicit probe_session(plugin_abi::session_program_ifc* program) : m_program(program) {
    ++g_session_count;
    program->callback_manage(xapi_in<std::string>(&exercise_name()), this, true);
  }

  std::int32_t version() override {
    note("session.version");
    return interface_version;
  }
  std::int32_t shutdown() override {
    note("session.shutdown");
#if defined(PROBE_VARIANT_GOOD)
    if (m_proxy) m_proxy->state_callback_clear();
    m_proxy.reset();
#endif
    if (m_program) m_program->callback_manage(xapi_in<std::string>(&exercise_name()), this, false);
    m_trans.reset();
    m_program.reset();
    return 0;
  }
  std::int32_t init() override {
    note("session.init");
    return 2;
  }
  std::int32_t set_remote_version(std::int32_t peer) override {
    note(vopa::format("session.set_remote_version %1%", peer));
    return peer >= 1 ? 1 : 0;
  }
  plugin_abi::socket_sink* create_socket(plugin_abi::socket_trans* trans) override {
    note("session.create_socket");
    m_trans = vopa_abi::refc_obj<plugin_abi::socket_trans>(trans);
    return new echo_sink(trans);
  }
  std::int32_t start() override {
    note("session.start");
    return 0;
  }

  std::int32_t callback(xapi_in<std::string> name, xapi_in<vopa::netbuf> data) override {
    note("callback " + name.str() + " " + text_of(data));
#if defined(PROBE_VARIANT_THROWS_INT)
    throw 7;
#elif defined(PROBE_VARIANT_GOOD)
    if (name.str() == "probe.proxy") {
      // Serves "probe.ask" on the session's node until shutdown.
      if (!m_program || m_proxy) return 1;
      m_proxy = vopa::refc_obj<probe_proxy>(new probe_proxy);
      const std::string here;
      try {
        m_proxy->proxy_state.state_init(m_program->get_state(xapi_in<std::string>(&here)));
        return m_proxy->state_callback_add("probe.ask") ? 0 : 1;
      } catch (...) {
        // No node to register on (the library throws the integer 1).
        note("proxy without a node");
        return 1;
      }
    }
    if (name.str() != exercise_name()) return 0;
    exercise_init();
    exercise_state(*g_init->get_state());
    if (m_program) exercise_program(*m_program.get(), this);
    if (m_trans) {
      vopa::netbuf hello;
      hello.append(std::string("hello"));
      note("trans.version=" + number(m_trans->version()));
      note("trans.send=" + number(m_trans->send(xapi_in<vopa::netbuf>(&hello))));
      note("trans.unsent_bytes=" + number(m_trans->unsent_bytes()));
    }
    note("exercise done");
#endif
    return 0;
  }

 private:
  ~probe_session() override {
    note("session.destroyed");
    --g_session_count;
  }

  vopa_abi::refc_obj<plugin_abi::session_program_ifc> m_program;
  vopa_abi::refc_obj<plugin_abi::socket_trans> m_trans;
#if defined(PROBE_VARIANT_GOOD)
  vopa::refc_obj<probe_proxy> m_proxy;
#endif
};

[[maybe_unused]] plugin_abi::session_plugin_ifc* create_session(plugin_abi::session_program_ifc* program) {
  return new probe_session(program);
}

// The probe's info, packed by its own runtime copy on first use (the
// runtime is bound by then): a version object and the features b and a,
// which the host publishes sorted.
[[maybe_unused]] const char* probe_info(std::int32_t& size) {
  static const std::string* packed = [] {
    qorjson::element e;
    e["info.name"].make_string() = "probe";
    e["info.version"].make_string() = "1.2";
    e["features.b"].make_string() = "on";
    e["features.a"].make_number() = 1;
    vopa::netbuf bytes;
    e.push(bytes);
    return new std::string(bytes.to_string());  // never destroyed: handed out raw
  }();
  size = static_cast<std::int32_t>(packed->size());
  return packed->data();
}

// Binds this copy's runtime to the host's table, once.
[[maybe_unused]] bool bind_runtime(plugin_abi::init_ifc* init) {
  try {
    static vopa::init runtime(init->get_api(), vopa::module_profile::desktop_plugin);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

// Waits until this copy's runtime has handed every log line to the host's
// sink, so a test can read them.
extern "C" __attribute__((visibility("default"))) void qor_probe_flush_log() {
  vopa::errlog::wait_for_flush();
}

#if !defined(PROBE_VARIANT_NO_ENTRY)
extern "C" std::int32_t load_plugin_v4(plugin_abi::init_ifc* init) {
  g_init = init;
  if (!bind_runtime(init)) return 1;
  note("loaded");
#if defined(PROBE_VARIANT_INIT_FAILS)
  return 1;
#else
  init->register_counter("probe_session_count", &g_session_count);
  init->register_counter("probe_socket_count", &g_socket_count);
  if (init->register_plugin("probe", &create_session, &probe_info) != 0) return 1;
#if defined(PROBE_VARIANT_REGISTERS_THEN_FAILS)
  return 1;
#elif defined(PROBE_VARIANT_UNRESOLVED)
  return qor_probe_missing_symbol(0);
#else
  return 0;
#endif
#endif
}
#else
// Exported in place of the entry point, so the library loads but has none.
extern "C" __attribute__((visibility("default"))) std::int32_t probe_without_entry() { return 0; }
#endif
