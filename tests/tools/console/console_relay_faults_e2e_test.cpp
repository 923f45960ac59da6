// A desk and a client console through the relay stand-in, each a process of
// its own, when the relay goes: killed (SIGKILL) and started again on the
// same port and state folder it has forgotten the session, so both ends
// learn so at their reconnect, end with that reason and drop the results
// they queued at once instead of retrying; a stop after the end ends the
// program while its results still wait for a retry; and while the relay is
// dead the consoles' status tells that they reconnect.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "console_session_fixture.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using console_test::console_line;
using console_test::console_process;
using console_test::console_session;
using console_test::generous;
using console_test::in_order;
using console_test::log_lines_with;

constexpr const char* forgotten = "the relay no longer knows the session";

// Whether the side's log shows, within the generous limit, a line that
// holds the text.
bool logged(const console_process& side, const std::string& text) {
  return qor_test::wait_until([&] { return !log_lines_with(side.trace_path(), text).empty(); },
                              generous);
}

TEST_F(console_session, a_relay_restarted_without_the_session_ends_both_sides_and_drops_their_results) {
  ASSERT_TRUE(meet());
  ASSERT_TRUE(ask(*desk, "result desk_rating k=v", "result_queued")) << desk->transcript();
  ASSERT_TRUE(ask(*client, "result client_rating k=v", "result_queued")) << client->transcript();
  relay.kill();
  ASSERT_TRUE(relay.restart());

  for (console_process* side : {desk.get(), client.get()}) {
    const std::string result = side == desk.get() ? "desk_rating" : "client_rating";
    const std::optional<console_line> end = side->wait_cb("session_end");
    ASSERT_TRUE(end) << side->transcript();
    EXPECT_EQ(end->field("reason"), forgotten) << end->text;
    // The relay refuses the results for good: the first attempt is the
    // last, and the program ends with it, not some 17 minutes of retries
    // later.
    EXPECT_TRUE(ends_with_exit_0(*side));
    EXPECT_TRUE(logged(*side, std::string("dropping the results (") + forgotten + "); 1 dropped: " + result))
        << side->trace_path();
    EXPECT_EQ(log_lines_with(side->trace_path(), "posting results 1").size(), 1u);
    EXPECT_TRUE(log_lines_with(side->trace_path(), "posting results again").empty());
    EXPECT_TRUE(in_order(side->callbacks(), {"session_continue", "reconnecting", "session_end"}))
        << side->transcript();
  }
  EXPECT_EQ(relay_count("results"), 0);
}

// The relay takes the results' connection but refuses every confirmation
// with a passing error: the posting waits to try again, and a stop or a
// force stop then ends the program at once, the results dropped.
TEST_F(console_session, a_stop_after_the_end_ends_the_program_while_the_results_wait_for_a_retry) {
  ASSERT_TRUE(meet());
  ASSERT_TRUE(ask(*desk, "result desk_rating k=v", "result_queued")) << desk->transcript();
  ASSERT_TRUE(ask(*client, "result client_rating k=v", "result_queued")) << client->transcript();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(relay.command_read("fail 10 2 busy"));
  ASSERT_TRUE(desk->send("stop"));
  for (console_process* side : {desk.get(), client.get()}) {
    const std::optional<console_line> end = side->wait_cb("session_end");
    ASSERT_TRUE(end) << side->transcript();
    if (side == desk.get()) EXPECT_EQ(end->field("reason"), "stopped") << end->text;
    EXPECT_FALSE(end->field("reason").empty()) << end->text;
    ASSERT_TRUE(logged(*side, "posting results again in")) << side->trace_path();
  }

  struct row {
    console_process* side;
    const char* command;
    const char* why;
    const char* result;
  };
  for (const row& r : {row{client.get(), "stop", "stopped", "client_rating"},
                       row{desk.get(), "force-stop", "force-stopped", "desk_rating"}}) {
    SCOPED_TRACE(r.command);
    ASSERT_TRUE(r.side->send(r.command));
    EXPECT_TRUE(ends_with_exit_0(*r.side));
    EXPECT_EQ(r.side->count([](const console_line& l) { return !l.field("error").empty(); }), 0)
        << r.side->transcript();
    EXPECT_TRUE(logged(*r.side, std::string("dropping the results (") + r.why +
                                    " after the session ended); 1 dropped: " + r.result))
        << r.side->trace_path();
    EXPECT_TRUE(log_lines_with(r.side->trace_path(), "giving up posting results").empty());
  }
}

// The relay is dead: both sides' status says at once that they reconnect,
// not "up" until a link check sees 40 s of silence.
TEST_F(console_session, while_the_relay_is_dead_the_status_says_reconnecting) {
  ASSERT_TRUE(meet());
  for (console_process* side : {desk.get(), client.get()}) {
    const std::optional<console_line> status = status_when_up(*side);
    ASSERT_TRUE(status) << side->transcript();
    EXPECT_EQ(status->field("status.connection"), "up") << status->text;
    EXPECT_EQ(status->field("status.link_check"), "up") << status->text;
    EXPECT_FALSE(status->field("status.silent_ms").empty()) << status->text;
  }
  relay.kill();
  for (console_process* side : {desk.get(), client.get()}) {
    std::optional<console_line> status;
    EXPECT_TRUE(qor_test::wait_until(
        [&] {
          status = ask(*side, "status", "status");
          return !status || status->field("status.connection") == "reconnecting";
        },
        generous))
        << (status ? status->text : side->transcript());
    ASSERT_TRUE(status) << side->transcript();
    // The last link check, 20 s apart, has not seen it yet.
    EXPECT_EQ(status->field("status.link_check"), "up") << status->text;
    EXPECT_EQ(count_cb(*side, "session_end"), 0) << side->transcript();
  }
}

}  // namespace
