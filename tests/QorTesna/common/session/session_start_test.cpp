/*
 * Counts log lines to check that repeated starts add no second connection step while one is still
 * queued.
 */
#include <gtest/gtest.h>

#include <string>

#include "session_test_support.h"
#include "tls/log_capture.h"

namespace {

TEST(session_start, a_start_while_a_step_is_queued_posts_nothing) {
  log_capture log;
  auto s = qor_session_test::make_controller();
  const std::string posted = s->name() + ": starting server_connect_thread with executor delay: 0";
  auto posts = [&] { return log.matching(posted).size(); };

  {
    // The closing brace matters: it releases the queued step and drains the pool, so the later
    // start finds none waiting.
    qor_session_test::connection_steps_held held;
    s->connect();
    s->start(false);
    s->start(false);
    EXPECT_EQ(posts(), 1u);
  }

  // Once the step has begun, the next start posts again.
  s->start(false);
  EXPECT_EQ(posts(), 2u);
  ASSERT_TRUE(qor_session_test::drain(qor_tesna::POOL_CONNECT));
}

}  // namespace
