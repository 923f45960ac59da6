#pragma once

// A desk and a client session in one process, each with the real plug-in
// manager, whose reliable channels meet over in-memory pipes (sub-channel
// -1 for the session's commands and the handshake, numbered sub-channels
// for plug-in data). Each end announces its version when its channel
// starts, so the handshake runs as between two programs.
//
// The "twin" plug-in type, registered in the process's init object, stands
// in for a plug-in of a later piece: its version, whether it takes the
// peer's version and its socket switch are set per end, and every call the
// host makes into it is written down per end.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host_hooks/host_hooks.h"
#include "host_runtime.h"
#include "netbuf/netbuf.h"
#include "plugin_abi/refc_obj.h"
#include "plugin_abi/self_counted.h"
#include "plugin_abi/session_plugin_ifc.h"
#include "plugin_abi/socket_sink.h"
#include "plugin_abi/socket_trans.h"
#include "plugin_abi/xapi_netbuf.h"
#include "plugin_host/plugin_init_impl.h"
#include "plugin_host/plugins.h"
#include "plugin_host/state_ifc_impl.h"
#include "session/peer_command_support.h"
#include "support/wait_until.h"
#include "vopa-conn-qortesna/rpt_safe_channel.h"
#include "vopa-conn-qortesna/safe_channel_harness.h"

namespace shake_test {

using strings = std::vector<std::string>;
constexpr int desk = 0;
constexpr int client = 1;
inline constexpr std::chrono::seconds patience{20};

// What one end's twin plug-in does, and what the host did to it.
struct twin_end {
  std::int32_t version = 3;       // what init announces (0: takes no part)
  std::int32_t accepts = 1;       // set_remote_version's answer
  bool socket_off = false;        // switches its socket off when made
  // Calls in order: "init", "remote 3", "start", "socket", "connected",
  // "received x", "command x", "closed", "shutdown".
  strings calls;
  // The send end of its socket while open.
  vopa_abi::refc_obj<plugin_abi::socket_trans> trans;
};

inline std::mutex g_twin_mutex;
inline twin_end g_twin[2];

inline void twin_note(int side, const std::string& call) {
  std::lock_guard<std::mutex> hold(g_twin_mutex);
  g_twin[side].calls.push_back(call);
}

inline strings twin_calls(int side) {
  std::lock_guard<std::mutex> hold(g_twin_mutex);
  return g_twin[side].calls;
}

inline bool twin_has(int side, const std::string& call) {
  const strings calls = twin_calls(side);
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

inline bool wait_twin(int side, const std::string& call) {
  return qor_test::wait_until([&] { return twin_has(side, call); }, patience);
}

// Sends through the end's socket; 1 when it has none or the send fails.
inline std::int32_t twin_send(int side, const std::string& text) {
  vopa_abi::refc_obj<plugin_abi::socket_trans> trans;
  {
    std::lock_guard<std::mutex> hold(g_twin_mutex);
    trans = g_twin[side].trans;
  }
  if (!trans) return 1;
  const vopa::netbuf data = vopa::netbuf::from_string(text);
  return trans->send(xapi_in<vopa::netbuf>(&data));
}

class twin_sink final : public plugin_abi::self_counted<plugin_abi::socket_sink> {
 public:
  explicit twin_sink(int side) : m_side(side) {}
  std::int32_t version() override { return interface_version; }
  std::int32_t closed() override {
    twin_note(m_side, "closed");
    std::lock_guard<std::mutex> hold(g_twin_mutex);
    g_twin[m_side].trans.reset();
    return 0;
  }
  std::int32_t connected() override {
    twin_note(m_side, "connected");
    return 0;
  }
  std::int32_t reserved_5() override { return 0; }
  std::int32_t received(xapi_in<vopa::netbuf> data) override {
    const std::string text = data.get().to_string();
    twin_note(m_side, "received " + text);
    // Answers a ping once, so two twins never bounce a buffer for ever.
    if (text.rfind("ping ", 0) == 0) twin_send(m_side, "pong " + text.substr(5));
    return 0;
  }
  std::int32_t command(xapi_in<vopa::netbuf> command) override {
    twin_note(m_side, "command " + command.get().to_string());
    return 0;
  }

 private:
  int m_side;
};

class twin_session final : public plugin_abi::self_counted<plugin_abi::session_plugin_ifc> {
 public:
  // A spare takes no part in the handshake (its init announces 0).
  twin_session(plugin_abi::session_program_ifc* program, bool spare)
      : m_side(program->is_desk() ? desk : client), m_spare(spare), m_program(program) {
    bool off;
    {
      std::lock_guard<std::mutex> hold(g_twin_mutex);
      off = g_twin[m_side].socket_off;
    }
    if (off && !spare) program->socket_enable("twin", 0);
  }
  std::int32_t version() override { return interface_version; }
  std::int32_t shutdown() override {
    twin_note(m_side, "shutdown");
    m_program.reset();
    return 0;
  }
  std::int32_t init() override {
    if (m_spare) return 0;
    twin_note(m_side, "init");
    std::lock_guard<std::mutex> hold(g_twin_mutex);
    return g_twin[m_side].version;
  }
  std::int32_t set_remote_version(std::int32_t peer) override {
    twin_note(m_side, "remote " + std::to_string(peer));
    std::lock_guard<std::mutex> hold(g_twin_mutex);
    return g_twin[m_side].accepts;
  }
  plugin_abi::socket_sink* create_socket(plugin_abi::socket_trans* trans) override {
    if (m_spare) {
      twin_note(m_side, "spare socket");
      return new twin_sink(m_side);
    }
    twin_note(m_side, "socket");
    std::lock_guard<std::mutex> hold(g_twin_mutex);
    g_twin[m_side].trans = vopa_abi::refc_obj<plugin_abi::socket_trans>(trans);
    return new twin_sink(m_side);
  }
  std::int32_t start() override {
    twin_note(m_side, "start");
    return 0;
  }

 private:
  int m_side;
  bool m_spare;
  vopa_abi::refc_obj<plugin_abi::session_program_ifc> m_program;
};

inline plugin_abi::session_plugin_ifc* create_twin(plugin_abi::session_program_ifc* program) {
  return new twin_session(program, false);
}
inline plugin_abi::session_plugin_ifc* create_spare(plugin_abi::session_program_ifc* program) {
  return new twin_session(program, true);
}

// The init object the start-up makes, over the whole state tree; once per
// process.
inline plugin_abi::init_ifc* host_init() {
  if (!plugin_abi::g_init_ifc)
    plugin_abi::g_init_ifc = qor_tesna::plugin_v4::make_plugin_init(
        &host_runtime(), qor_tesna::plugin_v4::make_state_ifc(""));
  return plugin_abi::g_init_ifc;
}

inline void register_twin() { ASSERT_EQ(host_init()->register_plugin("twin", &create_twin, nullptr), 0); }
inline void register_spare() { ASSERT_EQ(host_init()->register_plugin("spare", &create_spare, nullptr), 0); }

// One end: its session with the real manager and its reliable channel.
struct pair_end {
  vopa::object<qor_peer_test::peer_controller> session;
  qor_tesna::plugins* manager = nullptr;
  vopa::object<vopa::rptSafeChannel> channel;

  qor_tesna::plugin_v4::program_ref program() const { return manager->program_ifc(); }
  std::string status(const std::string& plugin) const {
    std::string value;
    program()->session_state.state_get("plugins." + plugin + ".status", value);
    return value;
  }
  // The plug-in's sub-channel, -1 when none.
  std::int32_t channel_of(const std::string& plugin) const {
    const auto p = program();
    vopa::rec_lock hold(p->mutex);
    const auto it = p->plugin_table.find(plugin);
    return it == p->plugin_table.end() ? -1 : it->second.channel;
  }
};

class handshake_pair {
 public:
  handshake_pair() {
    qor_session_test::started();
    host_init();
    static std::atomic<int> counter{0};
    const int n = counter.fetch_add(1);
    for (int side : {desk, client}) {
      pair_end& e = ends[side];
      auto manager = std::make_unique<qor_tesna::plugins>();
      e.manager = manager.get();
      e.session = vopa::object<qor_peer_test::peer_controller>(new qor_peer_test::peer_controller(std::move(manager)));
      const auto config = qor_session_test::fresh_config();
      config->set("this", "shake" + std::to_string(n) + (side == desk ? "_d" : "_c"));
      e.session->init(config, {});
      e.session->set_type(side == desk ? qor_tesna::session::SESSION_DESK : qor_tesna::session::SESSION_CLIENT);
      e.channel = vopa::object<vopa::rptSafeChannel>(
          new vopa::rptSafeChannel(side == client, -2, vopa::object<vopa::rptSafeChannelSink>(e.session)));
      e.channel->set_reconnect_pause_ms(1);
      e.channel->set_stop_check_ms(1);
      e.channel->secret_set({});
      e.session->set_channel(e.channel);
    }
  }
  ~handshake_pair() {
    for (pair_end& e : ends) {
      e.session->clear_plugins();
      EXPECT_TRUE(sc_test::stop_and_wait(e.channel));
      e.session->set_channel({});
    }
  }

  void start() {
    for (int side : {desk, client}) {
      ends[side].channel->start(
          vopa::object<vopa::rptChannelFactory>(new sc_test::board_factory(board, side)), -1,
          vopa::netbuf::from_string(side == desk ? "version d" : "version c"));
    }
  }

  pair_end& operator[](int side) { return ends[side]; }

  sc_test::switchboard board;
  pair_end ends[2];
};

}  // namespace shake_test
