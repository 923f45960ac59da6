// Two plug-in hosts agree on their plug-ins as two programs would: a desk
// and a client session in one process, each with the real manager, over
// real reliable channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "handshake_pair.h"
#include "plugin_host/handshake_messages.h"
#include "plugin_host/plugin_library_load.h"
#include "session/session_test_support.h"
#include "tls/log_capture.h"

namespace {

using namespace shake_test;
using qor_tesna::plugin_def;

class HandshakeTest : public testing::Test {
 protected:
  HandshakeTest() {
    std::lock_guard<std::mutex> hold(g_twin_mutex);
    for (twin_end& e : g_twin) e = twin_end{};
  }

  // Waits until the line appears count times in the log.
  bool wait_log(const std::string& text, std::size_t count = 1) {
    return qor_test::wait_until([&] { return log.matching(text).size() >= count; }, patience);
  }
  // The normal exchange at both ends; the twin's sub-channel.
  std::int32_t linked() {
    EXPECT_TRUE(wait_twin(desk, "connected"));
    EXPECT_TRUE(wait_twin(client, "connected"));
    const std::int32_t number = pair[desk].channel_of("twin");
    EXPECT_EQ(pair[client].channel_of("twin"), number);
    return number;
  }
  void echo_both_ways(const std::string& tag) {
    ASSERT_EQ(twin_send(desk, "ping d" + tag), 0);
    EXPECT_TRUE(wait_twin(client, "received ping d" + tag));
    EXPECT_TRUE(wait_twin(desk, "received pong d" + tag));
    ASSERT_EQ(twin_send(client, "ping c" + tag), 0);
    EXPECT_TRUE(wait_twin(desk, "received ping c" + tag));
    EXPECT_TRUE(wait_twin(client, "received pong c" + tag));
  }
  void inject(int side, const std::string& command, const std::string& payload) {
    pair[side].manager->plugins_handle_message(command + " " + payload);
  }

  log_capture log;
  handshake_pair pair;
};

// req -> accept -> channels -> init_ok: the desk hands out the number, both
// ends open their socket on it, and data goes both ways.
TEST_F(HandshakeTest, NormalExchangeGivesBothEndsTheDesksNumber) {
  register_twin();
  pair.start();
  const std::int32_t number = linked();
  EXPECT_GE(number, 52);
  EXPECT_EQ(number % 2, 0);
  echo_both_ways("1");

  EXPECT_EQ(pair[desk].status("twin"), "connected");
  EXPECT_EQ(pair[client].status("twin"), "connected");
  // The client answered the desk's request; the desk took the client's
  // version when the acceptance came.
  EXPECT_EQ(log.matching("accepting: twin (rver:3 ok: 1)").size(), 1u);
  EXPECT_EQ(log.matching("using chan (" + std::to_string(number) + ")").size(), 1u);
  const strings c = twin_calls(client);
  const auto at = [&](const std::string& call) { return std::find(c.begin(), c.end(), call) - c.begin(); };
  EXPECT_LT(at("remote 3"), at("socket"));
  EXPECT_LT(at("socket"), at("connected"));
  EXPECT_TRUE(twin_has(desk, "start"));
}

// The probe library, loaded once into the process, at both ends: the same
// exchange, and its echo socket answers what the desk sends. The desk's
// own probe socket is taken down first, so the two echoes do not bounce
// the buffer for ever: the answer waits in the desk's channel backlog.
TEST_F(HandshakeTest, ProbeLibraryShakesHandsAndEchoes) {
  ASSERT_EQ(qor_tesna::plugin_v4::load_plugin_library(host_init(), "probe_1_0", "probe", QOR_PROBE_GOOD),
            qor_tesna::plugin_v4::library_outcome::loaded);
  pair.start();
  ASSERT_TRUE(wait_log("probe: sink.connected", 2));
  const std::int32_t number = pair[desk].channel_of("probe");
  EXPECT_GE(number, 52);
  EXPECT_EQ(pair[client].channel_of("probe"), number);
  EXPECT_EQ(log.matching("probe: session.set_remote_version 2").size(), 2u);

  inject(desk, "down", qor_tesna::encode_channels({{"probe", number}}));
  const auto program = pair[desk].program();
  vopa::refc_obj<qor_tesna::plugin_v4::socket_trans_impl> send_end;
  {
    vopa::rec_lock hold(program->mutex);
    send_end = program->socket_send_ends.at(number);
  }
  const vopa::netbuf hello = vopa::netbuf::from_string("hello");
  ASSERT_EQ(send_end->send(xapi_in<vopa::netbuf>(&hello)), 0);
  ASSERT_TRUE(wait_log("probe: sink.received hello"));
  ASSERT_TRUE(qor_test::wait_until(
      [&] {
        vopa::rec_lock hold(program->mutex);
        const auto it = program->channel_backlog.find(number);
        return it != program->channel_backlog.end() && it->second.size() == 1 &&
               it->second[0].to_string() == "hello";
      },
      patience));
}

// Commands for a plug-in whose socket is not linked yet wait, and reach it
// in order before connected.
TEST_F(HandshakeTest, CommandsBeforeTheLinkComeBeforeConnected) {
  register_twin();
  for (const char* text : {"first", "second"})
    pair[client].program()->send_plugin_command("twin", vopa::netbuf::from_string(text));
  pair.start();
  linked();
  const strings c = twin_calls(client);
  const auto at = [&](const std::string& call) { return std::find(c.begin(), c.end(), call) - c.begin(); };
  EXPECT_LT(at("command first"), at("command second"));
  EXPECT_LT(at("command second"), at("connected"));
  EXPECT_EQ(log.matching("flushing: twin size:2").size(), 1u);
}

// Neither end takes the other's version: "channels" carries -1, nobody
// opens a socket, the client still answers "init_ok", and no number is
// used up.
TEST_F(HandshakeTest, BothVersionsRefusedLeaveBothEndsWithoutSocket) {
  {
    std::lock_guard<std::mutex> hold(g_twin_mutex);
    g_twin[desk].accepts = 0;
    g_twin[client].accepts = 0;
  }
  register_twin();
  pair.start();
  ASSERT_TRUE(wait_log("==> init_ok"));
  ASSERT_TRUE(wait_log("unknown cmd: twin", 2));
  for (int side : {desk, client}) {
    EXPECT_FALSE(twin_has(side, "socket")) << side;
    EXPECT_EQ(pair[side].channel_of("twin"), -1);
    EXPECT_EQ(twin_send(side, "ping x"), 1);
  }
  EXPECT_TRUE(log.matching("using chan").empty());
  EXPECT_EQ(log.matching("linking plugin twin (-1)").size(), 2u);
}

// A plug-in that switched its socket off is neither requested nor accepted
// until it switches it on again.
TEST_F(HandshakeTest, SocketSwitchedOffIsNotRequestedUntilOn) {
  {
    std::lock_guard<std::mutex> hold(g_twin_mutex);
    g_twin[desk].socket_off = true;
    g_twin[client].version = 0;  // only the desk asks
  }
  register_twin();
  pair.start();
  ASSERT_TRUE(wait_log("sip twin socket not enabled"));
  ASSERT_TRUE(qor_session_test::drain(qor_tesna::POOL_STATUS));
  EXPECT_TRUE(log.matching("requesting: twin").empty());
  EXPECT_TRUE(log.matching("==> req").empty());

  pair[desk].program()->socket_enable("twin", 1);
  linked();
  EXPECT_EQ(log.matching("requesting: twin").size(), 1u);
}

// Numbers the desk may not give: negative, a built-in plug-in's fixed one,
// one with the client's own parity, one in use by another plug-in. The
// client opens nothing for them and still answers; a free even number at
// least 50 is taken.
TEST_F(HandshakeTest, ClientRefusesNumbersTheDeskMayNotGive) {
  register_twin();
  register_spare();
  pair.start();
  const std::int32_t twin_number = linked();

  struct row {
    std::int32_t number;
    const char* logged;
  };
  const std::vector<row> rows{
      {-2, "refusing chan -2 for spare"},
      {23, "refusing chan 23 for spare"},
      {1001, "refusing chan 1001 for spare"},
      {twin_number, "socket connect failed"},
  };
  for (const row& r : rows) {
    inject(client, "channels", qor_tesna::encode_channels({{"spare", r.number}}));
    // The refusal is handled on the session's own thread: wait for its line.
    EXPECT_TRUE(wait_log(r.logged)) << r.number;
    EXPECT_EQ(log.matching(r.logged).size(), 1u) << r.number;
    EXPECT_FALSE(twin_has(client, "spare socket")) << r.number;
  }
  // The twin keeps its socket.
  echo_both_ways("2");

  inject(client, "channels", qor_tesna::encode_channels({{"spare", 1000}}));
  EXPECT_TRUE(twin_has(client, "spare socket"));
  EXPECT_EQ(pair[client].channel_of("spare"), 1000);
}

// A peer cannot grow the table of requests waiting for an answer: past 64
// names the rest are dropped and logged; a name already waiting is renewed.
TEST_F(HandshakeTest, PeerRequestTableStopsAt64) {
  qor_tesna::plugin_requests requests;
  for (int i = 0; i < 70; ++i) requests.insert({"p" + std::to_string(100 + i), i});
  inject(client, "req", qor_tesna::encode_requests(requests));
  inject(client, "req", qor_tesna::encode_requests({{"p169", 7}, {"p100", 9}}));
  const auto program = pair[client].program();
  vopa::rec_lock hold(program->mutex);
  EXPECT_EQ(program->peer_requests.size(), 64u);
  // Requests run from the highest name: p169 down to p106 were kept.
  EXPECT_EQ(program->peer_requests.at("p169"), 7);
  EXPECT_FALSE(program->peer_requests.count("p100"));
  EXPECT_EQ(log.matching("request table full, dropped: ").size(), 7u);
}

// "check" names the plug-ins the peer runs: every other definition of the
// session is disabled and listed; an empty or garbled one disables all.
TEST_F(HandshakeTest, CheckDisablesWhatThePeerDoesNotRun) {
  struct row {
    const char* what;
    std::string payload;
    strings invalid;
  };
  const std::vector<row> rows{
      {"empty", "", {"other", "twin"}},
      {"garbled", "\x07\x01", {"other", "twin"}},
      {"twin only", std::string("twin\x04\x01\x01\x01", 8), {"other"}},
      {"both", std::string("twin\x04\x01other\x05\x01\x02\x01", 15), {}},
  };
  for (const row& r : rows) {
    handshake_pair fresh;
    const auto program = fresh[client].program();
    std::vector<vopa::refc_obj<plugin_def>> defs;
    for (const char* name : {"twin", "other"}) {
      defs.emplace_back(new plugin_def({{"name", name}, {"version", "1.0"}, {"platform", "linux"}}));
      vopa::rec_lock hold(program->mutex);
      program->definitions[static_cast<std::int32_t>(program->definitions.size())] = defs.back();
    }
    fresh[client].manager->plugins_handle_message("check " + r.payload);
    ASSERT_TRUE(qor_session_test::drain(qor_tesna::POOL_PLUGINS)) << r.what;
    EXPECT_EQ(fresh[client].session->config()->get_vector("plugins_invalid"), r.invalid) << r.what;
    for (const auto& def : defs) {
      const bool listed = std::count(r.invalid.begin(), r.invalid.end(), def->get_name()) != 0;
      EXPECT_EQ(def->status == plugin_def::avail_invalid, listed) << r.what << " " << def->get_name();
      EXPECT_EQ(def->values["_r_missing_"] == "true", listed) << r.what << " " << def->get_name();
    }
    // The other end's session is not touched.
    EXPECT_EQ(fresh[desk].session->config()->get_vector("plugins_invalid"), strings{}) << r.what;
  }
}

// "down" closes the plug-in's socket and frees its number; the plug-in
// stays.
TEST_F(HandshakeTest, DownClosesTheSocketAndKeepsThePlugin) {
  register_twin();
  pair.start();
  const std::int32_t number = linked();
  inject(client, "down", qor_tesna::encode_channels({{"twin", number}}));
  EXPECT_TRUE(twin_has(client, "closed"));
  EXPECT_FALSE(twin_has(client, "shutdown"));
  EXPECT_EQ(pair[client].channel_of("twin"), -1);
  EXPECT_TRUE(pair[client].program()->get_session_plugin("twin"));
  EXPECT_FALSE(pair[client].program()->get_socket_sink("twin"));
}

// A restart of the peer: every plug-in is shut down, its socket closed, and
// the handshake runs again with new numbers.
TEST_F(HandshakeTest, PeerRestartStartsEveryPluginAnewWithNewNumbers) {
  register_twin();
  pair.start();
  const std::int32_t before = linked();
  // One end after the other, as a restarted peer's new session meets the
  // end that saw it restart: the client's plug-ins start anew first, then
  // the desk's, whose request then reaches the client's new ones.
  for (int side : {client, desk}) {
    pair[side].session->schedule_handle_command("my_intern_reconnect");
    ASSERT_TRUE(qor_session_test::drain(qor_tesna::POOL_STATUS));
    EXPECT_TRUE(wait_twin(side, "shutdown")) << side;
    EXPECT_TRUE(twin_has(side, "closed")) << side;
  }
  ASSERT_TRUE(wait_log("linking plugin twin", 4));
  ASSERT_TRUE(qor_test::wait_until(
      [&] {
        const strings c = twin_calls(client), d = twin_calls(desk);
        return std::count(c.begin(), c.end(), "connected") == 2 && std::count(d.begin(), d.end(), "connected") == 2;
      },
      patience));
  const std::int32_t after = pair[desk].channel_of("twin");
  EXPECT_EQ(pair[client].channel_of("twin"), after);
  EXPECT_NE(after, before);
  echo_both_ways("3");
}

// A resumed session channel is no restart: each end hears the peer's
// "version" again, the plug-ins and their sockets stay, nothing is asked
// for again.
TEST_F(HandshakeTest, ResumeKeepsThePlugins) {
  register_twin();
  pair.start();
  const std::int32_t number = linked();
  const std::size_t requests = log.matching("requesting: twin").size();
  pair[desk].session->schedule_handle_command("version c");
  pair[client].session->schedule_handle_command("version d");
  ASSERT_TRUE(qor_session_test::drain(qor_tesna::POOL_STATUS));
  echo_both_ways("4");
  for (int side : {desk, client}) {
    EXPECT_EQ(pair[side].channel_of("twin"), number) << side;
    EXPECT_FALSE(twin_has(side, "shutdown")) << side;
    EXPECT_FALSE(twin_has(side, "closed")) << side;
  }
  EXPECT_EQ(log.matching("requesting: twin").size(), requests);
  EXPECT_TRUE(log.matching("clear session twin").empty());
}

// Data floods a plug-in's sub-channel while the handshake table is worked
// on from other threads: no deadlock, nothing lost, in order.
TEST_F(HandshakeTest, DataFloodDuringUpdatePinTable) {
  register_twin();
  pair.start();
  linked();
  constexpr int count = 300;
  std::atomic<bool> flooding{true};
  std::thread table([&] {
    while (flooding.load()) {
      pair[client].program()->update_pin_table();
      pair[client].program()->plugin_init();
    }
  });
  for (int i = 0; i < count; ++i) ASSERT_EQ(twin_send(desk, "pkt " + std::to_string(i)), 0);
  const bool all = wait_twin(client, "received pkt " + std::to_string(count - 1));
  flooding = false;
  table.join();
  ASSERT_TRUE(all);
  const strings c = twin_calls(client);
  int next = 0;
  for (const std::string& call : c)
    if (call.rfind("received pkt ", 0) == 0) EXPECT_EQ(call, "received pkt " + std::to_string(next++));
  EXPECT_EQ(next, count);
}

}  // namespace
