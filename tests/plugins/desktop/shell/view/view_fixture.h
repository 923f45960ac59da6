#pragma once

// A view runner on a socket's context over the host doubles, on a fresh
// root of the real state tree: the context's node is "<root>.desktop", the
// runner's "<root>.desktop.view.id_<n>", the statistics below
// "<root>.debug.performance.jorm".
// The stream's transport keeps what the decoder sends (or hands it to a
// peer); the commands to the sharing side are read back from the plug-in
// socket as packets.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "context/host_text.h"
#include "context/socket_session.h"
#include "json/element.h"
#include "netbuf/netbuf.h"
#include "packet/packet.h"
#include "plugin_host/state_ifc_impl.h"
#include "plugin_state/state.h"
#include "shell_host.h"
#include "support/wait_until.h"
#include "transport/transport_rec_i.h"
#include "view/view_runner.h"

namespace shell_test {

// The stream's transport on the desktop socket.
class stream_transport final : public jorm::transport_rec_i {
 public:
  using forward_fn = std::function<void(const vopa::netbuf&)>;

  void forward_to(forward_fn forward) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_forward = std::move(forward);
  }
  void send(const vopa::netbuf& bytes) override {
    forward_fn forward;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_sent += bytes.to_string();
      forward = m_forward;
    }
    if (forward) forward(bytes);
  }
  void close() override {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_closes;
    m_forward = nullptr;
  }
  void record(const vopa::netbuf& bytes) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_recorded += bytes.to_string();
  }
  std::string sent() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_sent;
  }
  std::string recorded() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_recorded;
  }
  int closes() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_closes;
  }

 private:
  mutable std::mutex m_lock;
  std::string m_sent;
  std::string m_recorded;
  int m_closes = 0;
  forward_fn m_forward;
};

// One command to the sharing side: its word and the rest of its packet.
struct command {
  std::string word;
  vopa::netbuf arguments;
};

class ViewFixture : public testing::Test {
 protected:
  static constexpr std::chrono::seconds limit{20};

  ViewFixture() { desktop::set_host_init(&init); }
  ~ViewFixture() override {
    if (runner_sink) end();
    desktop::set_host_init(nullptr);
  }

  // The context (a peer of protocol version 10, ready) and the runner on it.
  void make() {
    context = vopa::refc_obj<desktop::socket_session>(new desktop::socket_session(
        vopa_abi::refc_obj<plugin_abi::socket_trans>(socket.get()),
        vopa_abi::refc_obj<plugin_abi::session_program_ifc>(program.get()), 10));
    context->set_ready();
    runner_sink = desktop::create_view_runner(context, vopa::refc_obj<jorm::transport_rec_i>(stream));
    runner = dynamic_cast<desktop::view_runner*>(runner_sink.get());
    ASSERT_NE(runner, nullptr);
    name = runner->node_name();
  }

  // Stops the stream and lets the runner go; waits until it is gone.
  void end() {
    // A runner whose stream has ended already refuses the stop.
    try {
      runner_sink->stop();
    } catch (const vopa::exception&) {
    }
    runner = nullptr;
    runner_sink.reset();
    EXPECT_TRUE(qor_test::wait_until([&] { return value("state") == "\"deleted\""; }, limit))
        << "the view runner was never destroyed";
  }

  // A value below the case's root as JSON text; "" when absent.
  std::string json(const std::string& path) const {
    qorjson::element found;
    return tree.state_get(path, found) ? found.to_javascript() : std::string();
  }
  // A value of the runner's node, of the context's node.
  std::string value(const std::string& key) const { return json("desktop." + name + "." + key); }
  std::string context_value(const std::string& key) const { return json("desktop." + key); }
  bool wait_value(const std::string& key, const std::string& json) const {
    return qor_test::wait_until([&] { return value(key) == json; }, limit);
  }

  // Calls a key of the runner's node as the user interface does and waits
  // for the answer ("null", or the failure's text).
  std::string call(const std::string& key, const qorjson::element& argument) {
    try {
      return context->state_callback_invoke(name + "." + key, argument, false)
          .sync(std::chrono::milliseconds(limit).count())
          .to_javascript();
    } catch (const vopa::exception& e) {
      return std::string("failed: ") + e.what();
    }
  }

  // The commands sent to the peer so far, oldest first.
  std::vector<command> commands() {
    for (vopa::netbuf& packet : socket->take()) sent.push_back(std::move(packet));
    std::vector<command> found;
    for (vopa::netbuf packet : sent) {
      std::string tag;
      command c;
      vopa::vopa_packet<std::string>::pop(packet, tag);
      EXPECT_EQ(tag, "c");
      vopa::vopa_packet<std::string>::pop(packet, c.word);
      c.arguments = packet;
      found.push_back(std::move(c));
    }
    return found;
  }
  std::vector<std::string> command_words() {
    std::vector<std::string> words;
    for (const command& c : commands()) words.push_back(c.word);
    return words;
  }

  // Public: the tests' tables build their values with these.
 public:
  static qorjson::element text(const std::string& s) {
    qorjson::element e;
    e.make_string() = s;
    return e;
  }
  static qorjson::element number(long long n) {
    qorjson::element e;
    e.make_number() = n;
    return e;
  }

 protected:

  // Sets one of the user's settings.
  void set_setting(const std::string& key, const std::string& text) { settings->set(key, text); }

  const std::string root = fresh_root();
  const plugin::state tree{qor_tesna::plugin_v4::make_state_ifc(root)};
  const std::shared_ptr<settings_map> settings = std::make_shared<settings_map>();
  recording_init init{root};
  vopa_abi::refc_obj<framing_program> program{new framing_program(root, settings)};
  vopa_abi::refc_obj<fake_transport> socket{new fake_transport};
  std::vector<vopa::netbuf> sent;
  vopa::refc_obj<stream_transport> stream{new stream_transport};
  vopa::refc_obj<desktop::socket_session> context;
  vopa::refc_obj<desktop::sink> runner_sink;
  desktop::view_runner* runner = nullptr;
  std::string name;
};

}  // namespace shell_test
