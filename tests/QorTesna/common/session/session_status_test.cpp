// The status machine on channels that were never started, with the
// relative clock and the wall clock held by the test: the reconnect waits,
// what "connected" and "broken" do to them, the end of the session, the link
// check, the keep-alive, and the fallback when the relay ignores the close.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control_rpc/scripted_relay.h"
#include "e2e_session_harness.h"
#include "status_test_support.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using qor_e2e::drain;
using qor_status_test::held_relative_clock;
using qor_status_test::held_wall_clock;
using qor_status_test::idle_channel;
using qor_status_test::make_status_controller;
using qor_status_test::set_peer_connected;
using qor_status_test::status_controller;
using qor_status_test::status_handle;
using qor_tesna::POOL_CONNECT;
using qor_tesna::POOL_STATUS;

// Reports "connect_failed" and says whether the session reconnected exactly
// `wait` ms later on the relative clock: not 1 ms before, and then at once.
::testing::AssertionResult reconnects_after(status_controller& s, held_relative_clock& clock,
                                            long long wait) {
  const int before = s.reconnecting;
  const long long t0 = clock.time();
  s.channel_status("connect_failed");
  if (!drain(POOL_STATUS)) return ::testing::AssertionFailure() << "status pool stuck";
  if (!clock.set(t0 + wait - 1) || !drain(POOL_STATUS))
    return ::testing::AssertionFailure() << "no pass at " << wait - 1;
  if (s.reconnecting != before)
    return ::testing::AssertionFailure() << "reconnected before " << wait << " ms";
  if (!clock.set(t0 + wait) || !drain(POOL_STATUS))
    return ::testing::AssertionFailure() << "no pass at " << wait;
  if (s.reconnecting != before + 1)
    return ::testing::AssertionFailure() << "no reconnect at " << wait << " ms";
  return ::testing::AssertionSuccess();
}

TEST(SessionStatus, ReconnectWaitsGrowByTwoSecondsUpToThirtyAndStayThere) {
  held_relative_clock clock;
  status_handle s = make_status_controller();
  s->attach();
  s->block_starts();
  const std::vector<long long> waits{2000,  4000,  6000,  8000,  10000, 12000, 14000, 16000, 18000,
                                     20000, 22000, 24000, 26000, 28000, 30000, 30000, 30000};
  for (std::size_t i = 0; i < waits.size(); ++i)
    EXPECT_TRUE(reconnects_after(*s, clock, waits[i])) << "failure " << i + 1;
  EXPECT_EQ(s->retry_count(), 15);
  EXPECT_EQ(s->config()->get("connection.channel_status"), "check_connect");
}

TEST(SessionStatus, ConnectedStartsTheWaitsOverAndBrokenLeavesThem) {
  held_relative_clock clock;
  status_handle s = make_status_controller();
  s->attach();
  s->block_starts();
  EXPECT_TRUE(reconnects_after(*s, clock, 2000));
  EXPECT_TRUE(reconnects_after(*s, clock, 4000));

  // "broken" reconnects at once (the step itself comes 200 ms later) and
  // keeps the count.
  s->channel_status("broken");
  ASSERT_TRUE(drain(POOL_STATUS));
  EXPECT_EQ(s->reconnecting, 3);
  EXPECT_EQ(s->retry_count(), 2);
  EXPECT_TRUE(reconnects_after(*s, clock, 6000));

  s->channel_status("connected");
  ASSERT_TRUE(drain(POOL_STATUS));
  EXPECT_EQ(s->retry_count(), 0);
  EXPECT_TRUE(reconnects_after(*s, clock, 2000));
}

// A connection step that begins while a retry waits (it cancels the retry
// timer with the relay objects) leaves no second reconnect behind.
TEST(SessionStatus, ARetryCancelledByTheNextStepNeverRuns) {
  held_relative_clock clock;
  status_handle s = make_status_controller();
  s->attach();
  s->block_starts();
  const long long t0 = clock.time();
  s->channel_status("connect_failed");
  ASSERT_TRUE(drain(POOL_STATUS));
  s->drop_relay();
  ASSERT_TRUE(clock.set(t0 + 60000));
  ASSERT_TRUE(drain(POOL_STATUS));
  EXPECT_EQ(s->reconnecting, 0);
}

TEST(SessionStatus, BrokenRunsTheConnectionStep200msLater) {
  log_capture logs;
  held_relative_clock clock;
  status_handle s = make_status_controller();
  // A closed port: the step fails at once.
  s->config()->set_map("connect_params",
                       {{"connect", "127.0.0.1"}, {"httpt_port", "1"}, {"force", "direct"}, {"noreadopt", "1"}});
  s->attach();
  const long long t0 = clock.time();
  s->channel_status("broken");
  ASSERT_TRUE(drain(POOL_STATUS));
  EXPECT_EQ(s->reconnecting, 1);
  const std::string step = s->name() + ": connect_to_server";
  ASSERT_TRUE(clock.set(t0 + 199));
  ASSERT_TRUE(drain(POOL_CONNECT));
  vopa::errlog::wait_for_flush();
  EXPECT_TRUE(logs.matching(step).empty());
  ASSERT_TRUE(clock.set(t0 + 200));
  ASSERT_TRUE(drain(POOL_CONNECT));
  vopa::errlog::wait_for_flush();
  EXPECT_EQ(logs.matching(step).size(), 1u);
  s->set_reconnect(false);
  s->end_session();
  ASSERT_TRUE(drain(POOL_STATUS));
  ASSERT_TRUE(drain(POOL_CONNECT));
}

// Once reconnecting is off, each failure status stops the channel, and its
// "stopped" ends the session: one cb_session_end, the last callback, the
// channel and the factory let go, the notification told, the session freed.
TEST(SessionStatus, AFailureAfterStopEndsTheSessionOnce) {
  for (const char* failure : {"broken", "connect_failed", "check_connect"}) {
    SCOPED_TRACE(failure);
    vopa::refc_obj<qor_session_test::recording_notification> notification(
        new qor_session_test::recording_notification);
    status_handle s = make_status_controller(notification);
    const auto destroyed = s->destroyed;
    s->attach();
    s->install_factory();
    const vopa::object<vopa::rptSafeChannel> ch = idle_channel(vopa::object<vopa::rptSafeChannelSink>(s));
    s->set_channel(ch);
    s->set_reconnect(false);
    s->channel_status(failure);
    ASSERT_FALSE(s->wait_call("cb_session_end", 60s).empty());
    ASSERT_TRUE(drain(POOL_STATUS));
    ASSERT_TRUE(drain(POOL_CONNECT));
    EXPECT_EQ(s->calls(), std::vector<std::string>{"cb_session_end"});
    EXPECT_EQ(s->reconnecting, 0);
    EXPECT_FALSE(s->channel());
    EXPECT_FALSE(s->has_factory());
    EXPECT_EQ(s->config()->get("connection.channel_status"), "stopped");
    EXPECT_EQ(notification->lines(), (std::vector<std::string>{"state 0 0", "status status=stop"}));
    // A second "stopped" finds no user interface: no second end.
    s->channel_status("stopped");
    ASSERT_TRUE(drain(POOL_STATUS));
    EXPECT_EQ(s->count_calls("cb_session_end"), 1);
    s.reset();
    ASSERT_TRUE(drain(POOL_CONNECT));
    EXPECT_TRUE(qor_test::wait_until([&] { return destroyed->load(); }, 60s));
  }
}

TEST(SessionStatus, StoppedWithoutAUserInterfaceOnlyDisconnects) {
  status_handle s = make_status_controller();
  const vopa::object<vopa::rptSafeChannel> ch = idle_channel(
      vopa::object<vopa::rptSafeChannelSink>(new qor_status_test::quiet_sink));
  s->set_channel(ch);
  s->install_factory();
  s->channel_status("stopped");
  ASSERT_TRUE(drain(POOL_STATUS));
  ASSERT_TRUE(drain(POOL_CONNECT));
  EXPECT_TRUE(s->calls().empty());
  EXPECT_TRUE(s->channel());
  // The factory lets the session go all the same.
  EXPECT_FALSE(s->has_factory());
}

TEST(SessionStatus, OtherStatusesAreOnlyPublished) {
  status_handle s = make_status_controller();
  s->attach();
  for (const char* text : {"closed", "invalid_reconnect", "protocol_error"}) {
    s->channel_status(text);
    ASSERT_TRUE(drain(POOL_STATUS));
    EXPECT_EQ(s->config()->get("connection.channel_status"), text);
  }
  EXPECT_TRUE(s->calls().empty());
  EXPECT_EQ(s->reconnecting, 0);
  EXPECT_TRUE(s->reconnect_flag());
}

TEST(SessionStatus, SessionConnectTellsTheUserInterface) {
  status_handle s = make_status_controller();
  s->attach();
  s->channel_status("session_connect");
  ASSERT_TRUE(drain(POOL_STATUS));
  EXPECT_EQ(s->session_connects, 1);
  EXPECT_EQ(s->config()->get("connection.channel_status"), "session_connect");
}

// The link check: one row per run, the wall clock moved before it.
TEST(SessionStatus, LinkCheckReportsSilenceAndItsEnd) {
  held_wall_clock wall;
  status_handle s = make_status_controller();
  s->set_session_type(qor_tesna::session::SESSION_DESK);
  const vopa::object<vopa::rptSafeChannelSink> sink(new qor_status_test::quiet_sink);
  vopa::object<vopa::rptSafeChannel> ch = idle_channel(sink);  // data "received" now
  set_peer_connected(*ch, true);
  s->set_channel(ch);

  // Before the peer connection came up the check does nothing.
  wall.advance(50000);
  s->run_link_check();
  EXPECT_EQ(s->config()->get("connection.status"), "down");
  EXPECT_EQ(s->chat.count("Connection"), 0);
  s->set_connect_time(1);
  ch = idle_channel(sink);
  set_peer_connected(*ch, true);
  s->set_channel(ch);

  struct row {
    long long advance;
    bool fresh_data;      // a new channel: data just came
    bool peer_connected;  // of the channel from then on
    int inactive;         // "Connection inactive." lines so far
    int reestablished;    // "Connection reestablished." lines so far
    const char* status;
  };
  const std::vector<row> rows{
      {40000, false, true, 0, 1, "up"},     // 40 s of silence is still a link
      {1, false, true, 1, 1, "down"},       // 40.001 s: inactive at once
      {20000, false, true, 1, 1, "down"},   // still silent: no repeat yet
      {18999, false, true, 1, 1, "down"},   // 38.999 s after the report
      {1, false, true, 2, 1, "down"},       // 39 s after it: once more
      {20000, false, true, 2, 1, "down"},
      {0, true, false, 2, 1, "down"},       // data, but the peer session is not up
      {0, false, true, 2, 2, "up"},         // and now it is
      {40001, false, true, 3, 2, "down"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    const row& r = rows[i];
    wall.advance(r.advance);
    if (r.fresh_data) {
      ch = idle_channel(sink);
      s->set_channel(ch);
    }
    set_peer_connected(*ch, r.peer_connected);
    s->run_link_check();
    EXPECT_EQ(s->chat.count("[output=gui]Connection inactive."), r.inactive);
    EXPECT_EQ(s->chat.count("[output=gui]Connection reestablished."), r.reestablished);
    EXPECT_EQ(s->config()->get("connection.status"), r.status);
    EXPECT_EQ(s->link_up(), std::string(r.status) == "up");
  }
  EXPECT_EQ(s->chat.count("desk"), 5);
  EXPECT_EQ(s->chat.count("true"), 0) << "sent to the peer";

  // Without a channel there is nothing to check.
  s->set_channel({});
  wall.advance(100000);
  s->run_link_check();
  EXPECT_EQ(s->chat.count("Connection"), 5);
}

// The link as the session tells it between the link checks: a peer silent
// past 40 s is "down" before a check has seen it, data that comes again is
// "up" at once, and a break is "reconnecting" until the peer is back.
TEST(SessionStatus, TheLinkStateIsTheSessionsOwnNotTheLastChecks) {
  held_wall_clock wall;
  held_relative_clock clock;
  status_handle s = make_status_controller();
  s->block_starts();
  EXPECT_EQ(s->link_state().state, "down");
  EXPECT_EQ(s->link_state().silent_ms, -1) << "no channel";
  const vopa::object<vopa::rptSafeChannelSink> sink(new qor_status_test::quiet_sink);
  vopa::object<vopa::rptSafeChannel> ch = idle_channel(sink);  // data "received" now
  s->set_channel(ch);
  EXPECT_EQ(s->link_state().state, "down") << "no peer yet";
  set_peer_connected(*ch, true);
  s->set_connect_time(1);
  s->run_link_check();
  ASSERT_EQ(s->config()->get("connection.status"), "up");

  struct row {
    const char* what;
    long long advance;
    bool fresh_data;      // a new channel: data just came
    bool peer_connected;  // of the channel from then on
    const char* status;   // reported to the channel first, if any
    const char* state;
    long long silent_ms;
  };
  const std::vector<row> rows{
      {"heard", 0, false, true, nullptr, "up", 0},
      {"silent 40 s", 40000, false, true, nullptr, "up", 40000},
      {"silent past 40 s", 1, false, true, nullptr, "down", 40001},
      {"heard again", 5000, true, true, nullptr, "up", 0},
      {"the relay connection broke", 100, false, false, "broken", "reconnecting", 100},
      {"a step failed", 100, false, false, "connect_failed", "reconnecting", 200},
      {"a fresh channel, no peer yet", 100, false, false, "connected", "reconnecting", 300},
      {"the peer is back", 0, true, true, nullptr, "up", 0},
      {"and told", 0, false, true, "session_connect", "up", 0},
      {"the peer went, nothing reconnects", 0, false, false, nullptr, "down", 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    wall.advance(r.advance);
    if (r.fresh_data) {
      ch = idle_channel(sink);
      s->set_channel(ch);
    }
    set_peer_connected(*ch, r.peer_connected);
    if (r.status) {
      s->channel_status(r.status);
      ASSERT_TRUE(drain(POOL_STATUS));
    }
    const qor_tesna::session::link_status link = s->link_state();
    EXPECT_EQ(link.state, r.state);
    EXPECT_EQ(link.silent_ms, r.silent_ms);
  }
  // No link check ran in between: it still tells what it saw first.
  EXPECT_EQ(s->config()->get("connection.status"), "up");
  EXPECT_EQ(s->chat.count("Connection inactive."), 0);
  s->set_reconnect(false);
  s->end_session();
  ASSERT_TRUE(drain(POOL_STATUS));
  ASSERT_TRUE(drain(POOL_CONNECT));
}

TEST(SessionStatus, KeepAliveGoesToThePeerWhenItIsConnectedElseToTheRelay) {
  qor_test::scripted_relay relay;
  status_handle s = make_status_controller();
  s->set_rpc(relay.client);
  const vopa::object<vopa::rptSafeChannel> ch =
      idle_channel(vopa::object<vopa::rptSafeChannelSink>(new qor_status_test::quiet_sink));
  s->set_channel(ch);

  set_peer_connected(*ch, true);
  s->run_keepalive();
  EXPECT_EQ(ch->current_counters().queued_payloads, 1u);

  set_peer_connected(*ch, false);
  s->run_keepalive();
  EXPECT_TRUE(relay.relay->wait_pings(1));
  EXPECT_EQ(ch->current_counters().queued_payloads, 1u);

  s->set_channel({});
  s->run_keepalive();
  EXPECT_TRUE(relay.relay->wait_pings(2));
  s->set_rpc({});
  s->run_keepalive();  // neither: nothing, and no failure
}

// stop() asks the relay to close the session (call 41); a relay that never
// answers nor closes leaves the session to its fallback: the channel stops
// 10 s later and the session ends.
TEST(SessionStatus, ARelayIgnoringTheCloseLeavesTheChannelToStopAfterTenSeconds) {
  held_relative_clock clock;
  qor_test::scripted_relay relay;
  status_handle s = make_status_controller();
  s->set_session_type(qor_tesna::session::SESSION_CLIENT);
  s->set_rpc(relay.client);
  s->attach();
  const vopa::object<vopa::rptSafeChannel> ch = idle_channel(vopa::object<vopa::rptSafeChannelSink>(s));
  s->set_channel(ch);
  const long long t0 = clock.time();
  s->stop();
  ASSERT_TRUE(relay.relay->wait_requests(1));
  EXPECT_EQ(relay.relay->seen().size(), 1u);

  ASSERT_TRUE(clock.set(t0 + 9999));
  ASSERT_TRUE(drain(POOL_STATUS));
  EXPECT_NE(ch->current_counters().state, -1);
  EXPECT_TRUE(s->calls().empty());

  ASSERT_TRUE(clock.set(t0 + 10000));
  ASSERT_TRUE(drain(POOL_STATUS));
  EXPECT_FALSE(s->wait_call("cb_session_end", 60s).empty());
  EXPECT_EQ(ch->current_counters().state, -1);
  ASSERT_TRUE(drain(POOL_STATUS));
  ASSERT_TRUE(drain(POOL_CONNECT));
  EXPECT_EQ(s->calls(), std::vector<std::string>{"cb_session_end"});
}

// A stop with "session_params.ignore_stop" arms nothing.
TEST(SessionStatus, AnIgnoredStopArmsNoFallback) {
  held_relative_clock clock;
  status_handle s = make_status_controller();
  s->config()->set("session_params.ignore_stop", "true");
  s->attach();
  const vopa::object<vopa::rptSafeChannel> ch =
      idle_channel(vopa::object<vopa::rptSafeChannelSink>(new qor_status_test::quiet_sink));
  s->set_channel(ch);
  const long long t0 = clock.time();
  s->stop();
  ASSERT_TRUE(clock.set(t0 + 60000));
  ASSERT_TRUE(drain(POOL_STATUS));
  EXPECT_NE(ch->current_counters().state, -1);
  EXPECT_TRUE(s->reconnect_flag());
}

}  // namespace
