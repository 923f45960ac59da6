// The relay connection of a live session arms its keep-alive and link
// check; the one that posts results arms neither. Both against the relay
// stand-in, with the periods shortened on the sessions.
#include <gtest/gtest.h>

#include "standin_session_support.h"

namespace {

using namespace std::chrono_literals;
using qor_session_test::make_step_controller;
using qor_session_test::standin_relay;

TEST(MuxChannels, ResultsConnectionArmsNoTimers) {
  standin_relay relay;
  log_capture logs;
  auto live = make_step_controller(relay.connect_params());
  auto results = make_step_controller(relay.connect_params());
  live->set_timer_periods(5, 5);
  results->set_timer_periods(5, 5);
  results->connect_relay(true);
  live->connect_relay(false);
  auto lines = [&](const std::string& who, const char* what) {
    return logs.matching(who + ": " + what).size();
  };
  // Each periodic task keeps coming back by itself.
  EXPECT_TRUE(qor_test::wait_until(
      [&] {
        return lines(live->name(), "keep-alive not available") >= 3 &&
               lines(live->name(), "link check not available") >= 3;
      },
      20s));
  EXPECT_EQ(lines(results->name(), "keep-alive not available"), 0u);
  EXPECT_EQ(lines(results->name(), "link check not available"), 0u);
  EXPECT_TRUE(results->mux());
  EXPECT_TRUE(results->msg_ch());

  // Dropping the relay ends both tasks for good.
  live->drop_relay();
  results->drop_relay();
  const std::size_t keepalives = lines(live->name(), "keep-alive not available");
  const std::size_t checks = lines(live->name(), "link check not available");
  // A second live connection shows that time passed for the first one.
  auto other = make_step_controller(relay.connect_params());
  other->set_timer_periods(5, 5);
  other->connect_relay(false);
  EXPECT_TRUE(qor_test::wait_until(
      [&] { return lines(other->name(), "keep-alive not available") >= 3; }, 20s));
  other->drop_relay();
  EXPECT_LE(lines(live->name(), "keep-alive not available"), keepalives + 1);
  EXPECT_LE(lines(live->name(), "link check not available"), checks + 1);
}

}  // namespace
