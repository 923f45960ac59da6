// Plug-in sockets of a session program interface: which openings succeed,
// where data and commands wait for a socket and how far, and that clearing
// closes every socket at both of its ends.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugin_abi/xapi_netbuf.h"
#include "plugin_host/host_counters.h"
#include "program_fixture.h"
#include "support/wait_until.h"
#include "tls/log_capture.h"
#include "vopa-conn-qortesna/paired_safe_channels.h"

namespace {

using namespace program_test;

class PluginSockets : public ProgramFixture {};

std::string status_of(const program_ref& p, const std::string& name) {
  std::string value;
  p->session_state.state_get("plugins." + name + ".status", value);
  return value;
}

TEST_F(PluginSockets, OpeningRules) {
  const struct row {
    const char* what;
    // Prepares the program interface; the case then opens "a" on 52.
    std::function<void(PluginSockets&, const program_ref&)> before;
    std::int32_t result;
    std::vector<std::string> events;
  } rows[] = {
      {"opens", [](PluginSockets& t, const program_ref& p) { add_plugin(p, t.events, "a"); }, 0,
       {"a create_socket"}},
      {"sub-channel -1 like any other",
       [](PluginSockets& t, const program_ref& p) {
         add_plugin(p, t.events, "a");
         ASSERT_EQ(p->connect_socket("a", -1), 0);
         p->channel_table.clear();
         p->socket_send_ends.clear();
         p->plugin_entry("a").sink = {};
       },
       0, {"a create_socket", "a create_socket"}},
      {"no session plug-in", [](PluginSockets&, const program_ref&) {}, 1, {}},
      {"the plug-in's socket is open",
       [](PluginSockets& t, const program_ref& p) {
         add_plugin(p, t.events, "a");
         ASSERT_EQ(p->connect_socket("a", 54), 0);
       },
       1, {"a create_socket"}},
      {"the number belongs to another plug-in",
       [](PluginSockets& t, const program_ref& p) {
         add_plugin(p, t.events, "a");
         add_plugin(p, t.events, "b");
         ASSERT_EQ(p->connect_socket("b", 52), 0);
       },
       1, {"b create_socket"}},
      {"no receive end", [](PluginSockets& t, const program_ref& p) { add_plugin(p, t.events, "a", true); }, 1,
       {"a create_socket"}},
      {"no reliable channel",
       [](PluginSockets& t, const program_ref& p) {
         add_plugin(p, t.events, "a");
         t.owner->set_channel({});
       },
       1, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    owner->set_channel(vopa::object<vopa::rptSafeChannel>(
        new vopa::rptSafeChannel(false, -2, vopa::object<vopa::rptSafeChannelSink>())));
    const program_ref p = program();
    r.before(*this, p);
    const std::size_t sockets_before = p->channel_table.size();
    const std::string status_before = status_of(p, "a");
    EXPECT_EQ(p->connect_socket("a", 52), r.result);
    EXPECT_EQ(events.take(), r.events);
    if (r.result == 0) {
      EXPECT_EQ(status_of(p, "a"), "connected");
      EXPECT_EQ(p->plugin_entry("a").channel, 52);
      EXPECT_TRUE(p->get_socket_sink("a"));
      EXPECT_EQ(p->socket_send_ends.count(52), 1u);
    } else {
      // Nothing of the failed opening stays, and a socket open before keeps
      // its number.
      EXPECT_EQ(p->channel_table.size(), sockets_before);
      EXPECT_EQ(status_of(p, "a"), status_before);
    }
  }
}

// A send end counts itself while anyone holds it and tells its own
// backlog; after clearing the plug-in still holds it but it sends nothing,
// and the plug-in's sink hears "closed" before the plug-in is shut down.
TEST_F(PluginSockets, ClearingClosesEverySocket) {
  const int ends_before = qor_tesna::plugin_v4::g_socket_trans_ifc_count.load();
  const program_ref p = program();
  const auto a = add_plugin(p, events, "a");
  const auto b = add_plugin(p, events, "b");
  ASSERT_EQ(p->connect_socket("a", 52), 0);
  ASSERT_EQ(p->connect_socket("b", 23), 0);
  events.take();
  EXPECT_EQ(qor_tesna::plugin_v4::g_socket_trans_ifc_count.load(), ends_before + 2);
  EXPECT_EQ(a->send("before"), 0);
  EXPECT_EQ(a->send("queued"), 0);
  EXPECT_EQ(b->send("b"), 0);
  const vopa::netbuf data = vopa::netbuf::from_string("x");
  EXPECT_EQ(p->send_session_data(xapi_in<vopa::netbuf>(&data)), 0);
  // The channel never started, so all is queued: each end counts its own
  // sub-channel only, not the session channel's data.
  EXPECT_EQ(a->send_end->version(), 2);
  EXPECT_EQ(a->send_end->unsent_bytes(), 12);
  EXPECT_EQ(b->send_end->unsent_bytes(), 1);

  p->clear();
  EXPECT_EQ(a->send_end->unsent_bytes(), 0);
  EXPECT_EQ(events.take(), (std::vector<std::string>{"b closed", "a closed", "a shutdown", "b shutdown"}));
  EXPECT_EQ(a->send("after"), 1);
  EXPECT_EQ(b->send("after"), 1);
  EXPECT_EQ(p->send_session_data(xapi_in<vopa::netbuf>(&data)), 1);
  EXPECT_EQ(p->connect_socket("a", 60), 1);
  EXPECT_TRUE(p->channel_table.empty());
  EXPECT_TRUE(p->socket_send_ends.empty());

  a->send_end.reset();
  b->send_end.reset();
  EXPECT_EQ(qor_tesna::plugin_v4::g_socket_trans_ifc_count.load(), ends_before);
}

// Data for a number without a socket waits and reaches the socket first,
// in arrival order, when it is opened; then data goes straight to it.
TEST_F(PluginSockets, DataBeforeTheSocketComesFirst) {
  const program_ref p = program();
  add_plugin(p, events, "a");
  p->received_channel(52, vopa::netbuf::from_string("1"));
  p->received_channel(53, vopa::netbuf::from_string("other"));
  p->received_channel(52, vopa::netbuf::from_string("2"));
  ASSERT_EQ(p->connect_socket("a", 52), 0);
  p->received_channel(52, vopa::netbuf::from_string("3"));
  EXPECT_EQ(events.take(),
            (std::vector<std::string>{"a create_socket", "a received 1", "a received 2", "a received 3"}));
  EXPECT_EQ(p->channel_backlog.count(52), 0u);
  EXPECT_EQ(p->channel_backlog.count(53), 1u);
}

// A peer cannot make the host hold without bound what no plug-in takes:
// beyond the caps data and commands are dropped and logged, and what was
// kept is still delivered.
TEST_F(PluginSockets, BacklogsStopAtTheirCaps) {
  const std::string mib(1u << 20, 'm');
  const struct row {
    const char* what;
    std::function<void(const program_ref&)> fill;
    const char* logged;
    // Delivered to "a" on 52 once it is opened, and commands linked.
    std::size_t delivered;
  } rows[] = {
      {"4 MiB per sub-channel",
       [&](const program_ref& p) {
         for (int i = 0; i < 4; ++i) p->received_channel(52, vopa::netbuf::from_string(mib));
         p->received_channel(52, vopa::netbuf::from_string("one byte too many"));
       },
       "channel 52 backlog full", 4},
      {"64 sub-channels",
       [](const program_ref& p) {
         for (int n = 100; n < 163; ++n) p->received_channel(n, vopa::netbuf::from_string("x"));
         p->received_channel(52, vopa::netbuf::from_string("x"));
         p->received_channel(163, vopa::netbuf::from_string("x"));
       },
       "channel 163 backlog full", 1},
      {"256 commands per plug-in",
       [](const program_ref& p) {
         for (int i = 0; i < 257; ++i) p->send_plugin_command("a", vopa::netbuf::from_string("c"));
       },
       "command backlog of a full", 256},
      {"32 plug-ins",
       [](const program_ref& p) {
         p->send_plugin_command("a", vopa::netbuf::from_string("c"));
         for (int i = 0; i < 31; ++i) p->send_plugin_command("n" + std::to_string(i), vopa::netbuf::from_string("c"));
         p->send_plugin_command("late", vopa::netbuf::from_string("c"));
       },
       "command backlog of late full", 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    log_capture log;
    const program_ref p = program();
    add_plugin(p, events, "a");
    r.fill(p);
    EXPECT_EQ(log.matching(r.logged).size(), 1u);
    ASSERT_EQ(p->connect_socket("a", 52), 0);
    const auto sink = p->get_socket_sink("a");
    for (const vopa::netbuf& c : p->take_command_backlog("a")) sink->command(xapi_in<vopa::netbuf>(&c));
    std::vector<std::string> delivered = events.take();
    EXPECT_EQ(delivered.size(), r.delivered + 1) << "create_socket and what was kept";
  }
}

// Once the socket is open, a command goes straight to it.
TEST_F(PluginSockets, CommandsReachAnOpenSocket) {
  const program_ref p = program();
  add_plugin(p, events, "a");
  p->send_plugin_command("a", vopa::netbuf::from_string("queued"));
  ASSERT_EQ(p->connect_socket("a", 52), 0);
  p->send_plugin_command("a", vopa::netbuf::from_string("direct"));
  EXPECT_EQ(events.take(), (std::vector<std::string>{"a create_socket", "a command direct"}));
  const std::vector<vopa::netbuf> queued = p->take_command_backlog("a");
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].to_string(), "queued");
  EXPECT_TRUE(p->take_command_backlog("a").empty());
}

}  // namespace

namespace {

using vopa_test::paired_safe_channels;

// Two sessions whose reliable channels are a real in-process pair: what a
// plug-in sends on its socket reaches the peer's socket of the same number,
// in order, also when it arrives before the peer opened that socket.
class PairedSockets : public ProgramFixture {
 protected:
  PairedSockets() : peer(new test_session) {
    paired_safe_channels::options o;
    o.on_delivery = [this](int side, int sub_channel, const vopa::netbuf& data) {
      if (sub_channel < 0) return;
      std::lock_guard<std::mutex> hold(m_programs_mutex);
      const program_ref& to = side == paired_safe_channels::desk ? m_desk : m_client;
      if (to) to->received_channel(sub_channel, data);
    };
    pair = std::make_unique<paired_safe_channels>(o);
    owner->set_channel(vopa::object<vopa::rptSafeChannel>(&pair->channel(paired_safe_channels::desk)));
    peer->set_type(qor_tesna::session::SESSION_CLIENT);
    peer->set_channel(vopa::object<vopa::rptSafeChannel>(&pair->channel(paired_safe_channels::client)));
    desk = program();
    client = program_of(peer.get());
    {
      std::lock_guard<std::mutex> hold(m_programs_mutex);
      m_desk = desk;
      m_client = client;
    }
    pair->start();
    EXPECT_TRUE(pair->wait([](const paired_safe_channels::record& r) {
      return r.received_count[paired_safe_channels::desk] >= 1 && r.received_count[paired_safe_channels::client] >= 1;
    }));
  }
  ~PairedSockets() override {
    pair->stop_both();
    // The client's plug-in writes to client_events, which goes before the
    // base's clearing.
    client->clear();
    std::lock_guard<std::mutex> hold(m_programs_mutex);
    m_desk = {};
    m_client = {};
  }

  // Waits until the log holds count events.
  std::vector<std::string> heard(event_log& log, std::size_t count) {
    std::vector<std::string> all;
    qor_test::wait_until(
        [&] {
          for (std::string& e : log.take()) all.push_back(std::move(e));
          return all.size() >= count;
        },
        std::chrono::seconds(60));
    return all;
  }

  vopa::object<test_session> peer;
  std::unique_ptr<paired_safe_channels> pair;
  program_ref desk;
  program_ref client;
  event_log client_events;

 private:
  std::mutex m_programs_mutex;
  program_ref m_desk;
  program_ref m_client;
};

TEST_F(PairedSockets, EachSideHearsTheOtherOnTheSameNumber) {
  const auto desk_plugin = add_plugin(desk, events, "talk");
  const auto client_plugin = add_plugin(client, client_events, "talk");
  ASSERT_EQ(desk->connect_socket("talk", 52), 0);
  events.take();
  // The client's socket is not open yet: the desk's first words wait.
  ASSERT_EQ(desk_plugin->send("one"), 0);
  ASSERT_EQ(desk_plugin->send("two"), 0);
  ASSERT_TRUE(qor_test::wait_until(
      [&] {
        vopa::rec_lock hold(client->mutex);
        return client->channel_backlog.count(52) && client->channel_backlog[52].size() == 2;
      },
      std::chrono::seconds(60)));
  ASSERT_EQ(client->connect_socket("talk", 52), 0);
  ASSERT_EQ(desk_plugin->send("three"), 0);
  EXPECT_EQ(heard(client_events, 4),
            (std::vector<std::string>{"talk create_socket", "talk received one", "talk received two",
                                      "talk received three"}));
  ASSERT_EQ(client_plugin->send("back"), 0);
  EXPECT_EQ(heard(events, 1), (std::vector<std::string>{"talk received back"}));

  desk->clear();
  EXPECT_EQ(desk_plugin->send("after"), 1);
}

}  // namespace
