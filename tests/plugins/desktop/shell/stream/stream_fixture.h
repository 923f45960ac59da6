#pragma once

// What a stream runner meets in a test: the socket's context over the host
// doubles (host_doubles.h: the plug-in socket, the program interface, the
// session's node of a real state tree and the socket's node "desktop"
// with the test's settings), a fake encoder that records what reaches it,
// and a relative clock that moves only when told.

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
#include "host_doubles.h"
#include "core/encoder_settings.h"
#include "stream/create_stream_runner.h"
#include "encoder/encoder_ifc.h"
#include "json/element.h"
#include "netbuf/netbuf.h"
#include "packet/packet.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_abi/xapi_netbuf.h"
#include "plugin_host/state_ifc_impl.h"
#include "plugin_state/state.h"
#include "runtime/refc_obj.h"
#include "support/held_clock.h"
#include "support/scheduler_pass.h"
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

// A command the runner sent on the plug-in socket (tagged "c"), as "word
// value...": strings as they are, bools as true/false, integers in
// decimal; the word tells the reader the packet's shape.
inline std::string packet_text(vopa::netbuf packet) {
  std::string tag;
  vopa::vopa_packet<std::string>::pop(packet, tag);
  if (tag != "c") return "not a command";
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

// The stream's transport on the desktop socket: keeps the first bytes and
// journals its close; the bytes sent count as the socket's backlog until
// the test lets the viewer read them.
class stream_transport final : public jorm::transport_i {
 public:
  stream_transport(journal& j, vopa_abi::refc_obj<shell_test::fake_transport> socket)
      : m_journal(j), m_socket(std::move(socket)) {}
  void send(const vopa::netbuf& bytes) override {
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      if (m_bytes.size() < 4096) m_bytes += bytes.to_string().substr(0, 4096);
    }
    const std::int64_t now = m_socket->backlog.fetch_add(static_cast<std::int64_t>(bytes.size())) +
                             static_cast<std::int64_t>(bytes.size());
    std::int64_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
  }
  void close() override { m_journal.add("transport close"); }

  // The first stream bytes sent (up to 4 KiB).
  std::string first_bytes() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_bytes;
  }

  std::atomic<std::int64_t> peak{0};

 private:
  std::mutex m_mutex;
  std::string m_bytes;
  journal& m_journal;
  const vopa_abi::refc_obj<shell_test::fake_transport> m_socket;
};

class StreamFixture : public testing::Test {
 protected:
  StreamFixture() {
    settings->set("desktop.stream_control", "true");
    settings->set("desktop.clipboard", "true");
    trans->answer_version.store(2);
    // Past the socket's first messages: commands go on the plug-in socket.
    context->set_ready();
  }
  ~StreamFixture() override { end_stream(); }

  // A runner over a fake encoder, kept in `encoder`.
  void create() {
    runner = desktop::create_stream_runner(
        context, vopa::refc_obj<jorm::transport_i>(stream), [this](vopa::refc_obj<jorm::encoder_ifc::transport> transport) {
          encoder = new fake_encoder(std::move(transport));
          return vopa::refc_obj<jorm::encoder_ifc>(encoder);
        });
  }
  // The runner as its encoder's transport.
  jorm::encoder_ifc::transport& as_transport() { return *encoder->transport.get(); }
  // The stream ends as the proxy ends it: the encoder closes its transport
  // and lets go of it; the runner goes with the last handle.
  void end_stream() {
    if (!runner || !encoder) {
      runner = {};
      return;
    }
    vopa::refc_obj<jorm::encoder_ifc::transport> transport = std::move(encoder->transport);
    transport->close();
    runner = {};
    encoder = nullptr;
  }

  // Moves the held clock and waits until the scheduler has run what fell
  // due on its own thread.
  void advance(long long ms) {
    clock.advance(ms);
    ASSERT_TRUE(qor_test::scheduler_pass_at(clock.now(), std::chrono::milliseconds(10000)));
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

  // What went to the peer, the host's activity and the chat since the last
  // look.
  std::vector<std::string> commands() {
    std::vector<std::string> texts;
    for (const vopa::netbuf& packet : trans->take()) texts.push_back(packet_text(packet));
    return texts;
  }
  std::vector<std::string> activity() { return program->take_activity(); }
  std::vector<std::string> chat() {
    std::vector<std::string> texts;
    for (const auto& line : program->take_chat()) texts.push_back(line.at("text"));
    return texts;
  }

  // First in, last out: every part of the fixture sees the held clock.
  qor_test::held_clock clock{1000};
  log_capture log;
  journal events;
  const std::string root = shell_test::fresh_root();
  plugin::state session_node{qor_tesna::plugin_v4::make_state_ifc(root)};
  plugin::state desktop_node{qor_tesna::plugin_v4::make_state_ifc(root + ".desktop")};
  std::shared_ptr<shell_test::settings_map> settings = std::make_shared<shell_test::settings_map>();
  vopa_abi::refc_obj<shell_test::fake_transport> trans{new shell_test::fake_transport};
  vopa_abi::refc_obj<shell_test::fake_program> program{new shell_test::fake_program(root, true, settings)};
  vopa::refc_obj<desktop::socket_session> context{
      new desktop::socket_session(vopa_abi::refc_obj<plugin_abi::socket_trans>(trans.get()),
                                  vopa_abi::refc_obj<plugin_abi::session_program_ifc>(program.get()), 10)};
  vopa::refc_obj<stream_transport> stream{new stream_transport(events, trans)};
  vopa::refc_obj<desktop::sink> runner;
  fake_encoder* encoder = nullptr;
};

}  // namespace stream_test
