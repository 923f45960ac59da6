// The relay connection of a live session arms its keep-alive and link
// check; the one that posts results arms neither. Both against the relay
// stand-in, with the periods shortened on the sessions. Each session holds a
// channel that was never started, its peer marked connected, so that every
// keep-alive queues one "ping_call" on it; the wall clock jumps 100 s at
// every reading, so that every link check reports the silent peer.
#include <gtest/gtest.h>

#include "standin_session_support.h"
#include "status_test_support.h"

namespace {

using namespace std::chrono_literals;
using qor_session_test::standin_relay;
using qor_status_test::status_handle;

std::atomic<long long> jumping_now{1'700'000'000'000LL};

struct jumping_wall_clock {
  jumping_wall_clock() {
    riro::x_get_ms_time = [] { return jumping_now += 100000; };
  }
  ~jumping_wall_clock() { riro::x_get_ms_time = nullptr; }
};

status_handle live_looking(const standin_relay& relay) {
  status_handle s = qor_status_test::make_status_controller();
  s->config()->set_map("connect_params", relay.connect_params());
  s->set_timer_periods(5, 5);
  s->set_connect_time(1);
  const vopa::object<vopa::rptSafeChannel> ch = qor_status_test::idle_channel(
      vopa::object<vopa::rptSafeChannelSink>(new qor_status_test::quiet_sink));
  qor_status_test::set_peer_connected(*ch, true);
  s->set_channel(ch);
  return s;
}

std::size_t keepalives(const status_handle& s) { return s->channel()->current_counters().queued_payloads; }
int checks(const status_handle& s) { return s->chat.count("Connection inactive."); }

TEST(MuxChannels, ResultsConnectionArmsNoTimers) {
  standin_relay relay;
  jumping_wall_clock wall;
  status_handle live = live_looking(relay);
  status_handle results = live_looking(relay);
  results->connect_relay(true);
  live->connect_relay(false);
  // Each periodic task keeps coming back by itself.
  EXPECT_TRUE(qor_test::wait_until([&] { return keepalives(live) >= 3 && checks(live) >= 3; }, 20s));
  EXPECT_EQ(keepalives(results), 0u);
  EXPECT_EQ(checks(results), 0);
  EXPECT_TRUE(results->mux());
  EXPECT_TRUE(results->msg_ch());

  // Dropping the relay ends both tasks for good.
  live->drop_relay();
  results->drop_relay();
  const std::size_t live_keepalives = keepalives(live);
  const int live_checks = checks(live);
  // A second live connection shows that time passed for the first one.
  status_handle other = live_looking(relay);
  other->connect_relay(false);
  EXPECT_TRUE(qor_test::wait_until([&] { return keepalives(other) >= 3; }, 20s));
  other->drop_relay();
  EXPECT_LE(keepalives(live), live_keepalives + 1);
  EXPECT_LE(checks(live), live_checks + 1);
  for (const status_handle& s : {live, results, other}) s->set_channel({});
}

}  // namespace
