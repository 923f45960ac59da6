#pragma once

// What a stream runner meets in a test: the host's program interface and
// plug-in socket as doubles (the socket's backlog grows with every byte
// sent and shrinks only when the test lets the viewer read), the session's
// node in the real state tree with the socket's node "desktop" below it,
// whose settings the test sets, a fake encoder that records what reaches
// it, and a relative clock that moves only when told.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "context/socket_session.h"
#include "core/encoder_settings.h"
#include "stream/create_stream_runner.h"
#include "encoder/encoder_ifc.h"
#include "json/element.h"
#include "netbuf/netbuf.h"
#include "packet/packet.h"
#include "plugin_abi/self_counted.h"
#include "plugin_abi/session_program_ifc.h"
#include "plugin_abi/socket_trans.h"
#include "plugin_abi/state_ifc.h"
#include "plugin_abi/xapi_fut.h"
#include "plugin_abi/xapi_in_element.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_abi/xapi_in_string_map.h"
#include "plugin_abi/xapi_netbuf.h"
#include "plugin_abi/xapi_out_element.h"
#include "plugin_abi/xapi_out_string.h"
#include "plugin_abi/xapi_out_string_map.h"
#include "plugin_abi/xapi_settings_origin.h"
#include "plugin_host/state_ifc_impl.h"
#include "plugin_state/state.h"
#include "runtime/refc_obj.h"
#include "support/held_clock.h"
#include "tls/log_capture.h"
#include "transport/transport_i.h"

namespace stream_test {

// Everything the doubles saw, in order.
class journal {
 public:
  void add(const std::string& line) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_lines.push_back(line);
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> hold(m_mutex);
    std::vector<std::string> lines;
    lines.swap(m_lines);
    return lines;
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_lines;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

// A packet the runner sent, as "word value..." from the last value pushed
// down: strings as they are, bools as true/false, integers in decimal. The
// runner's packets hold strings, bools and integers in known places, so
// the reader is told the shape by the word.
inline std::string packet_text(vopa::netbuf packet) {
  std::string word;
  vopa::vopa_packet<std::string>::pop(packet, word);
  std::string text = word;
  if (word == "clipboard") {
    bool target = false, enabled = false;
    vopa::vopa_packet<bool>::pop(packet, target);
    vopa::vopa_packet<bool>::pop(packet, enabled);
    text += std::string(" ") + (enabled ? "true" : "false") + " " + (target ? "true" : "false");
  } else if (word == "res_black_screen") {
    long long result = 0;
    vopa::vopa_packet<long long>::pop(packet, result);
    text += " " + std::to_string(result);
  } else if (word == "desktop_driver_up") {
    std::string name;
    long long driver = 0;
    vopa::vopa_packet<std::string>::pop(packet, name);
    vopa::vopa_packet<long long>::pop(packet, driver);
    text += " " + std::to_string(driver) + " " + name;
  }
  return text;
}

// The host's end of the plug-in socket: commands are journalled, stream
// bytes counted as backlog until the viewer reads them.
class socket_double final : public plugin_abi::self_counted<plugin_abi::socket_trans> {
 public:
  explicit socket_double(journal& j) : m_journal(j) {}
  std::int32_t version() override { return interface_version; }
  std::int32_t send(xapi_in<vopa::netbuf> data) override {
    const vopa::netbuf bytes = data.get();
    if (bytes.size() > 0 && bytes.to_string()[0] == '\x01') {
      unsent.fetch_add(static_cast<std::int64_t>(bytes.size()));
      peak.store(std::max(peak.load(), unsent.load()));
    } else {
      m_journal.add("cmd " + packet_text(bytes));
    }
    return 0;
  }
  std::int64_t unsent_bytes() override { return unsent.load(); }

  std::atomic<std::int64_t> unsent{0};
  std::atomic<std::int64_t> peak{0};

 private:
  journal& m_journal;
};

// The socket's node "desktop" as the host's tree serves it, with the
// session's settings answered from a map the test fills.
class settings_node final : public plugin_abi::self_counted<plugin_abi::state_ifc> {
 public:
  explicit settings_node(plugin_abi::state_ifc* real) : m_real(real) {}

  void set_setting(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_settings[key] = value;
  }

  std::int32_t version() override { return interface_version; }
  state_ifc* get_state_ifc(key_view path) override { return m_real->get_state_ifc(path); }
  state_ifc* clone() override { return m_real->clone(); }
  std::int32_t state_set(key_view key, element_in value, bool unused) override {
    return m_real->state_set(key, value, unused);
  }
  std::int32_t state_get(key_view key, element_out value) override { return m_real->state_get(key, value); }
  std::int32_t state_get_size(key_view key) override { return m_real->state_get_size(key); }
  std::int32_t state_del(key_view key) override { return m_real->state_del(key); }
  std::int32_t state_notify_manage(key_view key, plugin_abi::state_notify_ifc* watcher, bool add,
                                   bool initial) override {
    return m_real->state_notify_manage(key, watcher, add, initial);
  }
  std::int32_t state_callback_manage_v1(key_view key, plugin_abi::state_callback_ifc* handler,
                                        bool add) override {
    return m_real->state_callback_manage_v1(key, handler, add);
  }
  void state_callback_invoke_v1(key_view key, element_in value, const element_fut& result) override {
    m_real->state_callback_invoke_v1(key, value, result);
  }
  std::int32_t state_callback_manage(key_view key, plugin_abi::state_callback_ifc* handler, bool add,
                                     bool wildcard) override {
    return m_real->state_callback_manage(key, handler, add, wildcard);
  }
  std::int32_t state_settings_init() override { return 0; }
  std::int32_t state_settings_get_str(key_view key, xapi_out<std::string> value, origin_in,
                                      origin_out) override {
    std::lock_guard<std::mutex> hold(m_mutex);
    const auto found = m_settings.find(key.str());
    if (found == m_settings.end()) return 2;
    value.assign(found->second);
    return 0;
  }
  std::int32_t state_settings_set_str(key_view, xapi_in<std::string>, origin_in) override { return 2; }
  std::int32_t state_settings_get(key_view, element_out, origin_in, origin_out) override { return 2; }
  std::int32_t state_settings_set(key_view, element_in, origin_in) override { return 2; }
  std::int32_t state_settings_erase(key_view, origin_in) override { return 2; }
  void state_callback_invoke(key_view key, element_in value, const element_fut& result,
                             bool fallback) override {
    m_real->state_callback_invoke(key, value, result, fallback);
  }

 private:
  const vopa_abi::refc_obj<plugin_abi::state_ifc> m_real;
  std::mutex m_mutex;
  std::map<std::string, std::string> m_settings;
};

// The session's program interface: the session's node, the socket's node,
// and a journal of the activity and the chat lines.
class program_double final : public plugin_abi::self_counted<plugin_abi::session_program_ifc> {
 public:
  program_double(journal& j, plugin_abi::state_ifc* session, plugin_abi::state_ifc* desktop)
      : m_journal(j), m_session(session), m_desktop(desktop) {}

  std::int32_t version() override { return interface_version; }
  plugin_abi::state_ifc* get_state(xapi_in<std::string> path) override {
    if (path.str().empty()) return m_session.ifc.get();
    if (path.str() == "desktop") return m_desktop.ifc.get();
    return m_session.get_state_ifc(path.str());
  }
  std::int32_t callback_manage(xapi_in<std::string>, plugin_abi::callback_ifc*, bool) override { return 1; }
  std::int32_t callback_invoke(xapi_in<std::string>, xapi_in<vopa::netbuf>) override { return 0; }
  std::int32_t connect_socket(const char*, std::int32_t) override { return 1; }
  std::int32_t reserved_7() override { return 0; }
  std::int32_t is_client() override { return 1; }
  std::int32_t is_desk() override { return 0; }
  std::int32_t reserved_10(xapi_out<std::string>) override { return 0; }
  std::int32_t send_session_data(xapi_in<vopa::netbuf>) override { return 1; }
  vopa_abi::image_frame_ifc* frame_alloc(xapi_in<std::string>, const vopa_abi::Size&,
                                         vopa_abi::input_event_ifc*) override {
    return nullptr;
  }
  std::int32_t file_select(xapi_in<string_map>, xapi_out<string_map>) override { return 1; }
  std::int32_t chat_line(xapi_in<string_map> line) override {
    std::string text;
    line.get("text", text);
    m_journal.add("chat " + text);
    return 0;
  }
  std::int32_t set_activity(bool streaming, bool control, bool viewing) override {
    m_journal.add(std::string("activity ") + (streaming ? "1" : "0") + (control ? "1" : "0") +
                  (viewing ? "1" : "0"));
    return 0;
  }
  std::int32_t get_instance_path(xapi_out<std::string>) override { return 1; }
  std::int32_t connect_file_save(xapi_in<std::string>, xapi_out<std::string>) override { return 1; }
  std::int32_t connect_file_clear() override { return 1; }
  void socket_enable(const char*, std::int32_t) override {}

 private:
  journal& m_journal;
  plugin::state m_session;
  plugin::state m_desktop;
};

// The encoder as the runner sees it: records every operation; answers
// each buffer from the viewer through `on_received` (a test's update).
class fake_encoder final : public jorm::encoder_ifc {
 public:
  explicit fake_encoder(vopa::refc_obj<jorm::encoder_ifc::transport> transport)
      : transport(std::move(transport)) {}

  void stop() override { note("stop"); }
  void received(const vopa::netbuf& bytes) override {
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      received_bytes.push_back(bytes.to_string());
    }
    if (on_received) on_received(bytes);
  }
  void set_settings(const jorm::encoder_settings& s) override {
    std::lock_guard<std::mutex> hold(m_mutex);
    settings.push_back(s);
  }
  void start() override { note("start"); }
  void initiate() override { note("initiate"); }
  void set_local_whiteboard(bool on) override { note(on ? "whiteboard on" : "whiteboard off"); }

  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_calls;
  }
  std::vector<jorm::encoder_settings> applied() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return settings;
  }
  jorm::encoder_settings last() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return settings.empty() ? jorm::encoder_settings() : settings.back();
  }
  std::vector<std::string> received_strings() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return received_bytes;
  }
  std::size_t received_count() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return received_bytes.size();
  }

  vopa::refc_obj<jorm::encoder_ifc::transport> transport;
  std::function<void(const vopa::netbuf&)> on_received;

 private:
  void note(const std::string& call) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_calls.push_back(call);
  }

  std::mutex m_mutex;
  std::vector<std::string> m_calls;
  std::vector<jorm::encoder_settings> settings;
  std::vector<std::string> received_bytes;
};

// The stream's transport on the desktop socket: stream bytes go to the
// plug-in socket tagged 1, so the socket double counts them as backlog.
class stream_transport final : public jorm::transport_i {
 public:
  stream_transport(journal& j, vopa::refc_obj<desktop::socket_session> context)
      : m_journal(j), m_context(std::move(context)) {}
  void send(const vopa::netbuf& bytes) override {
    vopa::netbuf tagged = bytes;
    tagged.prepend(std::string("\x01"));
    m_context->send_basic(tagged);
  }
  void close() override { m_journal.add("transport close"); }

 private:
  journal& m_journal;
  const vopa::refc_obj<desktop::socket_session> m_context;
};

inline std::string fresh_root() {
  static std::atomic<int> counter{0};
  return "stream_test." + std::to_string(counter.fetch_add(1));
}

class StreamFixture : public testing::Test {
 protected:
  StreamFixture() {
    socket_node->set_setting("desktop.stream_control", "true");
    socket_node->set_setting("desktop.clipboard", "true");
  }
  ~StreamFixture() override { end_stream(); }

  // A runner over a fake encoder, kept in `encoder`.
  void create() {
    runner = desktop::create_stream_runner(
        context, vopa::refc_obj<jorm::transport_i>(new stream_transport(events, context)),
        [this](vopa::refc_obj<jorm::encoder_ifc::transport> transport) {
          encoder = new fake_encoder(std::move(transport));
          return vopa::refc_obj<jorm::encoder_ifc>(encoder);
        });
  }
  // The runner as its encoder's transport.
  jorm::encoder_ifc::transport& as_transport() { return *encoder->transport.get(); }
  // The stream ends as the proxy ends it: the encoder closes its transport
  // and lets go of it; the runner goes with the last handle.
  void end_stream() {
    if (!runner) return;
    vopa::refc_obj<jorm::encoder_ifc::transport> transport = std::move(encoder->transport);
    transport->close();
    runner = {};
    encoder = nullptr;
  }

  std::string word(const std::string& name, const std::string& value = "") {
    return runner->ioctl(name, value);
  }
  // A call of the user interface on the runner's node.
  qorjson::element call(const std::string& key, const qorjson::element& value) {
    return desktop_node.state_callback_invoke(key_of(key), value, false).sync(5000);
  }
  // The newest runner's node below "desktop".
  std::string node_name() const {
    std::string last;
    desktop_node.state_get("last", last);
    return last;
  }
  std::string key_of(const std::string& key) const { return node_name() + "." + key; }
  std::string runner_value(const std::string& key) const {
    return desktop_node.state_get_raw(key_of(key)).to_javascript();
  }

  // First in, last out: every part of the fixture sees the held clock.
  qor_test::held_clock clock{1000};
  log_capture log;
  journal events;
  const std::string root = fresh_root();
  plugin::state session_node{qor_tesna::plugin_v4::make_state_ifc(root)};
  plugin::state desktop_node{qor_tesna::plugin_v4::make_state_ifc(root + ".desktop")};
  vopa_abi::refc_obj<settings_node> socket_node{
      new settings_node(qor_tesna::plugin_v4::make_state_ifc(root + ".desktop"))};
  vopa_abi::refc_obj<socket_double> trans{new socket_double(events)};
  vopa_abi::refc_obj<program_double> program{
      new program_double(events, qor_tesna::plugin_v4::make_state_ifc(root), socket_node.get())};
  vopa::refc_obj<desktop::socket_session> context{
      new desktop::socket_session(vopa_abi::refc_obj<plugin_abi::socket_trans>(trans.get()),
                                  vopa_abi::refc_obj<plugin_abi::session_program_ifc>(program.get()), 10)};
  vopa::refc_obj<desktop::sink> runner;
  fake_encoder* encoder = nullptr;
};

}  // namespace stream_test
