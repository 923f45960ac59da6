#pragma once

// A desktop socket opened on the host doubles, with runners made by a fake
// factory, and the readers of what it sent: commands on either channel and
// stream buffers on the plug-in socket.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

#include "context/sink.h"
#include "context/socket_session.h"
#include "host_doubles.h"
#include "runner_doubles.h"
#include "json/element.h"
#include "packet/packet.h"
#include "plugin_abi/init_ifc.h"
#include "plugin_abi/self_counted.h"
#include "plugin_abi/state_callback_ifc.h"
#include "plugin_state/state.h"
#include "runtime/refc_obj.h"
#include "socket/desktop_socket.h"
#include "socket/runner_factory.h"
#include "tls/log_capture.h"
#include "transport/transport_i.h"

namespace shell_test {

// A value as the tests write it, in JSON; the empty text is null.
inline qorjson::element json(const std::string& text) {
  qorjson::element e;
  if (!text.empty()) qorjson::element::parse_json(e, text.data(), static_cast<int>(text.size()));
  return e;
}


// The host's init object as far as the socket reaches it: the root of the
// tree and a translation that marks its texts.
class fake_init final : public plugin_abi::init_ifc {
 public:
  explicit fake_init(const std::string& root) : m_root(qor_tesna::plugin_v4::make_state_ifc(root)) {}
  std::int32_t version() override { return interface_version; }
  vopa_api_t* get_api() override { return nullptr; }
  std::int32_t reserved_2() override { return 0; }
  std::int32_t translate(const char*, const char* source, std::intptr_t, text_fn done, void* user) override {
    const vopa::netbuf text = vopa::netbuf::from_string(std::string("tr:") + source);
    done(user, xapi_in<vopa::netbuf>(&text));
    return 0;
  }
  std::int32_t reserved_4() override { return 1; }
  plugin_abi::state_ifc* get_state() override { return m_root.get_or_null(); }
  std::int32_t reserved_6() override { return 1; }
  std::int32_t translate_args(const char*, const char*, xapi_in<std::map<std::string, std::string>>, std::intptr_t,
                              text_fn, void*) override {
    return 1;
  }
  std::int32_t register_plugin(const char*, create_fn, info_fn) override { return 1; }
  std::int32_t callback_manage(xapi_in<std::string>, plugin_abi::callback_ifc*, bool) override { return 1; }
  std::int32_t callback_invoke(xapi_in<std::string>, xapi_in<vopa::netbuf>) override { return 0; }
  void register_counter(const char*, vopa::atomic*) override {}

 private:
  vopa_abi::refc_obj<plugin_abi::state_ifc> m_root;
};

// The user interface's answer to a state call, given at once.
class answering_handler final : public plugin_abi::self_counted<plugin_abi::state_callback_ifc> {
 public:
  explicit answering_handler(qorjson::element answer) : m_answer(std::move(answer)) {}
  std::int32_t state_callback(xapi_in<std::string>, xapi_in<qorjson::element> value,
                              const xapi_fut<qorjson::element>& result) override {
    asked.fetch_add(1);
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      m_questions.push_back(value.make());
    }
    result.set(m_answer);
    return 0;
  }
  std::vector<qorjson::element> questions() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_questions;
  }
  std::atomic<int> asked{0};

 private:
  const qorjson::element m_answer;
  std::mutex m_mutex;
  std::vector<qorjson::element> m_questions;
};

// One command as the peer reads it: the word and the values below it.
struct command {
  std::string word;
  vopa::netbuf rest;
  bool on_socket = false;  // on the plug-in socket ("c"), else the session channel
};

class ShellFixture : public testing::Test {
 protected:
  ShellFixture() : settings(std::make_shared<settings_map>()) {}
  ~ShellFixture() override { close(); }

  // Opens the socket for a peer of that desktop version.
  void open(std::int32_t remote_version, bool client = false) {
    program = vopa_abi::refc_obj<fake_program>(new fake_program(root, client, settings));
    socket = desktop::desktop_socket::open(transport.get(), program.get(), remote_version,
                                           vopa::refc_obj<desktop::runner_factory>(factory.get()));
    host = vopa_abi::refc_obj<plugin_abi::socket_sink>(socket);
  }
  void close() {
    if (!host) return;
    socket->closed();
    host.reset();
    socket = nullptr;
  }

  // The commands sent since the last call, from both channels; stream
  // buffers are left out.
  std::vector<command> commands() {
    std::vector<command> found;
    for (vopa::netbuf data : program->take_session_data()) {
      command c;
      const std::string text = data.to_string();
      if (text.rfind("fwd_cmd ", 0) == 0) {
        data.erase_front(8);
        std::string plugin;
        vopa::vopa_packet<std::string>::pop(data, plugin);
        EXPECT_EQ(plugin, "desktop");
        vopa::vopa_packet<std::string>::pop(data, c.word);
        c.rest = data;
      } else {
        c.word = text;
      }
      found.push_back(c);
    }
    for (vopa::netbuf data : transport->take()) {
      vopa::netbuf copy = data;
      std::string tag;
      try {
        vopa::vopa_packet<std::string>::pop(copy, tag);
      } catch (...) {
        // Stream bytes of a peer without tags.
      }
      if (tag != "c") {
        m_stream_buffers.push_back(data);
        continue;
      }
      command c;
      c.on_socket = true;
      vopa::vopa_packet<std::string>::pop(copy, c.word);
      c.rest = copy;
      found.push_back(c);
    }
    return found;
  }
  std::vector<std::string> words() {
    std::vector<std::string> found;
    for (const command& c : commands()) found.push_back(c.word);
    return found;
  }
  // Stream buffers on the plug-in socket seen by commands() or since.
  std::vector<vopa::netbuf> stream_buffers() {
    commands();
    return std::exchange(m_stream_buffers, {});
  }

  // A packet command from the peer, on the plug-in socket ("c").
  void peer_command(vopa::netbuf packet) {
    vopa::vopa_packet<std::string>::push(packet, std::string("c"));
    socket->received(xapi_in<vopa::netbuf>(&packet));
  }
  // A command forwarded from the session channel.
  void forwarded(vopa::netbuf packet) { socket->command(xapi_in<vopa::netbuf>(&packet)); }

  plugin::state node() const {
    return plugin::state(qor_tesna::plugin_v4::make_state_ifc(root + ".desktop"));
  }
  // Ends every answer_calls registration.
  void forget_answers() { m_handlers.clear(); }
  std::string node_text(const std::string& key) const {
    qorjson::element value;
    node().state_get(key, value);
    return value.kind() == qorjson::kind_null ? "" : value.to_javascript();
  }
  // Serves a call key on the socket's node with a fixed answer, while the
  // fixture lives (a registration lasts as long as the node handle that
  // made it).
  // session_node: on the session's node instead.
  vopa_abi::refc_obj<answering_handler> answer_calls(const std::string& key, qorjson::element answer,
                                                     bool session_node = false) {
    vopa_abi::refc_obj<answering_handler> handler(new answering_handler(std::move(answer)));
    auto served =
        std::make_unique<plugin::state>(qor_tesna::plugin_v4::make_state_ifc(session_node ? root : root + ".desktop"));
    served->state_callback_add(key, vopa_abi::refc_obj<plugin_abi::state_callback_ifc>(handler.get()));
    m_handlers.push_back(std::move(served));
    return handler;
  }

  log_capture log;
  const std::string root = fresh_root();
  std::shared_ptr<settings_map> settings;
  vopa_abi::refc_obj<fake_transport> transport{new fake_transport};
  vopa_abi::refc_obj<fake_program> program;
  vopa::refc_obj<fake_factory> factory{new fake_factory};
  desktop::desktop_socket* socket = nullptr;
  vopa_abi::refc_obj<plugin_abi::socket_sink> host;

 private:
  std::vector<vopa::netbuf> m_stream_buffers;
  std::vector<std::unique_ptr<plugin::state>> m_handlers;
};

template <class T>
void push_value(vopa::netbuf& packet, const T& value) {
  if constexpr (std::is_convertible_v<T, std::string>) {
    vopa::vopa_packet<std::string>::push(packet, std::string(value));
  } else {
    vopa::vopa_packet<T>::push(packet, value);
  }
}

// A packet of the values pushed in order (the word last); texts as strings.
template <class... T>
vopa::netbuf packet_of(const T&... values) {
  vopa::netbuf packet;
  (push_value(packet, values), ...);
  return packet;
}

}  // namespace shell_test
