// Whole sessions of two console controllers and the relay stand-in, each a
// process of its own: a desk that prints its code and a client that joins
// with it, cuts of either end's relay connection, the relay's commands, the
// end of a session with its notification file, a client resumed from its
// restore file after a kill, and a result posted after the end. The desk and
// the client each have a home of their own (settings, pinned certificates,
// restore folder, log), as two users on two machines would.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "console_session_fixture.h"
#include "support/test_files.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using console_test::console_line;
using console_test::console_process;
using console_test::console_session;
using console_test::generous;
using console_test::in_order;
using console_test::joined;
using console_test::log_lines_with;
using console_test::statuses_in;
using relay_event = console_test::console_session::relay_event;

TEST_F(console_session, a_desk_and_a_client_meet_and_a_stop_on_the_client_ends_both) {
  ASSERT_TRUE(meet());
  EXPECT_FALSE(code.empty());
  EXPECT_FALSE(sid.empty());
  EXPECT_EQ(desk->callbacks(), (std::vector<std::string>{"server_connected", "code_received", "running",
                                                         "session_connect", "session_continue"}))
      << desk->transcript();
  EXPECT_EQ(client->callbacks(),
            (std::vector<std::string>{"server_connected", "running", "session_connect", "session_continue"}))
      << client->transcript();
  for (console_process* side : {desk.get(), client.get()}) {
    // The session marks the link up right after it told session_continue.
    const std::optional<console_line> status = status_when_up(*side);
    ASSERT_TRUE(status) << side->transcript();
    EXPECT_EQ(status->field("status.type"), side == desk.get() ? "desk" : "client");
    EXPECT_EQ(status->field("status.connection"), "up") << status->text;
    EXPECT_EQ(status->field("status.channel"), "session_connect") << status->text;
  }
  EXPECT_EQ(relay_count("session_created"), 1);

  ASSERT_TRUE(client->send("stop"));
  for (console_process* side : {client.get(), desk.get()}) {
    EXPECT_TRUE(ends_with_exit_0(*side));
    EXPECT_EQ(count_cb(*side, "session_end"), 1) << side->transcript();
    EXPECT_EQ(count_cb(*side, "connect_error"), 0) << side->transcript();
    // The client stopped; the relay then closed the desk's end.
    const std::optional<console_line> end = side->wait_cb("session_end");
    ASSERT_TRUE(end) << side->transcript();
    EXPECT_EQ(end->field("reason"), side == client.get() ? "stopped" : "the relay closed the session")
        << end->text;
  }
}

// The relay closes the desk's channel with the client's, so both ends break
// and come back on fresh relay connections.
TEST_F(console_session, a_cut_client_connection_brings_both_back_after_200ms_without_a_restart) {
  ASSERT_TRUE(meet());
  const auto cut = std::chrono::steady_clock::now();
  const int connections = relay_count("accepted");
  ASSERT_TRUE(relay.command_read("drop " + code + " client"));
  // Both ends are back at the relay 200 ms after the break: sooner than
  // the first back-off wait of 2 s would let them, even on a slow tree.
  ASSERT_TRUE(relay_wait("accepted", nullptr, connections + 2));
  const auto back = std::chrono::steady_clock::now() - cut;
  EXPECT_GE(back, 200ms);
  EXPECT_LT(back, 1800ms);
  for (console_process* side : {desk.get(), client.get()}) {
    ASSERT_TRUE(side->wait_cb("session_connect", 2)) << side->transcript();
    EXPECT_TRUE(in_order(side->callbacks(), {"session_connect", "reconnecting", "server_connected",
                                             "running", "session_connect"}))
        << side->transcript();
    EXPECT_EQ(count_cb(*side, "reconnecting"), 1) << side->transcript();
    const std::string trace = side->trace_path();
    // The log is written behind the console's lines.
    EXPECT_TRUE(qor_test::wait_until(
        [&] {
          return in_order(statuses_in(trace), {"session_connect", "broken", "connected", "session_connect"});
        },
        generous))
        << joined(statuses_in(trace));
    EXPECT_EQ(log_lines_with(trace, "starting server_connect_thread with executor delay: 1").size(), 1u);
    EXPECT_TRUE(log_lines_with(trace, "reconnecting in").empty());
    const std::optional<console_line> status = ask(*side, "status", "status");
    ASSERT_TRUE(status) << side->transcript();
    EXPECT_EQ(status->field("status.channel"), "session_connect") << status->text;
  }
  // A resumed channel sends no second "version": no restart line, and the
  // session goes on.
  for (console_process* side : {desk.get(), client.get()}) {
    EXPECT_EQ(log_lines_with(side->trace_path(), "new request :version").size(), 1u);
    EXPECT_TRUE(log_lines_with(side->trace_path(), "has restarted the connection.").empty());
    for (const char* absent : {"peer_restarted", "session_end", "connect_error"})
      EXPECT_EQ(count_cb(*side, absent), 0) << side->transcript();
    EXPECT_EQ(count_cb(*side, "session_continue"), 1) << side->transcript();
  }
}

TEST_F(console_session, a_desk_whose_session_is_gone_at_its_reconnect_ends_quietly) {
  ASSERT_TRUE(meet());
  ASSERT_TRUE(relay.command_read("fail 55 16"));
  ASSERT_TRUE(relay.command_read("drop " + code + " desk"));
  EXPECT_TRUE(ends_with_exit_0(*desk));
  // Its call to continue the session was refused with "no session".
  EXPECT_TRUE(relay_wait("rpc", [](const relay_event& e) { return e.field("no") == "55"; }));
  EXPECT_TRUE(qor_test::wait_until(
      [&] { return log_lines_with(desk->trace_path(), "got exception 16").size() == 1; }, generous));
  EXPECT_TRUE(in_order(desk->callbacks(), {"reconnecting", "session_end"})) << desk->transcript();
  for (const char* loud : {"connect_error", "message", "login_failed"})
    EXPECT_EQ(count_cb(*desk, loud), 0) << desk->transcript();
}

TEST_F(console_session, a_disconnect_message_from_the_relay_ends_both_sides) {
  ASSERT_TRUE(meet());
  ASSERT_TRUE(relay.command_read("cmd " + code + " desk message {\"disconnect\":\"0\"}"));
  for (console_process* side : {desk.get(), client.get()}) {
    EXPECT_TRUE(ends_with_exit_0(*side));
    EXPECT_EQ(count_cb(*side, "session_end"), 1) << side->transcript();
  }
  // The desk showed why it ended; the relay ended the client.
  EXPECT_TRUE(in_order(desk->callbacks(), {"message", "server_request", "session_end"}))
      << desk->transcript();
}

TEST_F(console_session, a_stop_on_the_desk_ends_each_side_once_and_the_notification_files_follow) {
  const std::string desk_file = desk_home.path() + "/notification.txt";
  const std::string client_file = client_home.path() + "/notification.txt";
  ASSERT_TRUE(meet({"--notification-file", desk_file}, {"--notification-file", client_file}));
  ASSERT_TRUE(desk->send("stop"));
  for (console_process* side : {desk.get(), client.get()}) {
    EXPECT_TRUE(ends_with_exit_0(*side));
    EXPECT_EQ(count_cb(*side, "session_end"), 1) << side->transcript();
    const std::vector<std::string> names = side->callbacks();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "session_end") << side->transcript();
  }
  std::string digits;
  for (char c : code)
    if (c >= '0' && c <= '9') digits += c;
  for (const std::string& file : {desk_file, client_file}) {
    const std::string text = qor_test::read_file(file);
    EXPECT_EQ(text.rfind("1 " + digits + "\n", 0), 0u) << file << ":\n" << text;
    ASSERT_GE(text.size(), 4u) << file;
    EXPECT_EQ(text.substr(text.size() - 4), "0 0\n") << file << ":\n" << text;
  }
}

TEST_F(console_session, a_killed_client_resumes_its_session_from_the_restore_file) {
  ASSERT_TRUE(meet());
  const std::optional<console_line> saved = ask(*client, "save-restore", "restore_saved");
  ASSERT_TRUE(saved) << client->transcript();
  const std::string file = saved->field("restore_saved");
  EXPECT_EQ(std::filesystem::path(file).parent_path(),
            std::filesystem::path(client_home.restore_folder()));
  ASSERT_TRUE(std::filesystem::is_regular_file(file)) << file;

  client->kill();
  client = start_client({"--connect-restore", file}, "client-restarted");
  ASSERT_TRUE(client->wait_cb("session_continue")) << client->transcript();
  // The desk's channel takes the restarted peer in, and the peer's second
  // "version" is the restart line in the desk's chat, logged by its size:
  // "has restarted the connection.", its markup rendered away.
  ASSERT_TRUE(desk->wait_cb("session_continue", 2)) << desk->transcript();
  EXPECT_TRUE(in_order(desk->callbacks(), {"session_continue", "peer_restarted", "session_continue"}))
      << desk->transcript();
  EXPECT_TRUE(qor_test::wait_until(
      [&] {
        return log_lines_with(desk->trace_path(), "chat: chat line [desk] 29 bytes")
                   .size() == 1;
      },
      generous))
      << qor_test::read_file(desk->trace_path());
  // The same session: the relay made one and paired its ends twice, and
  // neither side ended.
  EXPECT_EQ(relay_count("session_created"), 1);
  ASSERT_TRUE(relay_wait("paired", nullptr, 2));
  for (const relay_event& e : relay.events()) {
    if (e.name == "paired") EXPECT_EQ(e.field("code"), code) << e.line;
  }
  EXPECT_EQ(count_cb(*desk, "session_end"), 0) << desk->transcript();
  EXPECT_EQ(count_cb(*client, "code_received"), 0) << client->transcript();
  const std::optional<console_line> status = ask(*client, "status", "status");
  ASSERT_TRUE(status) << client->transcript();
  EXPECT_EQ(status->field("status.channel"), "session_connect") << status->text;
}

// A proxy account given with --conn-options: the password is in neither the
// restore file nor either client's log; without a keychain (these consoles
// have no session bus) the restored start goes on without it.
TEST_F(console_session, a_proxy_password_of_the_connect_options_stays_out_of_the_restore_file_and_the_logs) {
  const std::string password = "Px-e2e-71c4";
  ASSERT_TRUE(meet({}, {"--conn-options", "http_proxy_user=ann&http_proxy_password=" + password}));
  const std::optional<console_line> saved = ask(*client, "save-restore", "restore_saved");
  ASSERT_TRUE(saved) << client->transcript();
  const std::string file = saved->field("restore_saved");
  const std::string content = qor_test::read_file(file);
  EXPECT_NE(content.find("ann"), std::string::npos) << "the other options are kept";
  EXPECT_EQ(content.find(password), std::string::npos);

  const std::string first_trace = client->trace_path();
  client->kill();
  client = start_client({"--connect-restore", file}, "client-restarted");
  ASSERT_TRUE(client->wait_cb("session_continue")) << client->transcript();
  EXPECT_EQ(log_lines_with(client->trace_path(), "no proxy password kept for the restored session").size(), 1u)
      << qor_test::read_file(client->trace_path());
  EXPECT_FALSE(log_lines_with(first_trace, "http_proxy_password=<redacted>").empty()) << first_trace;
  for (const std::string& trace : {first_trace, client->trace_path()})
    EXPECT_TRUE(log_lines_with(trace, password).empty()) << trace;
}

TEST_F(console_session, a_result_queued_on_the_console_reaches_the_relay_after_the_end) {
  ASSERT_TRUE(meet());
  const std::optional<console_line> queued =
      ask(*client, "result e2e_rating stars=5 note=fine", "result_queued");
  ASSERT_TRUE(queued) << client->transcript();
  EXPECT_EQ(queued->field("result_queued"), "e2e_rating");
  ASSERT_TRUE(desk->send("stop"));
  const std::optional<relay_event> posted = relay_wait("results");
  ASSERT_TRUE(posted) << client->transcript();
  EXPECT_EQ(posted->field("sid"), sid);
  EXPECT_EQ(posted->field("name"), "e2e_rating");
  // Posted after the end: the relay had taken the desk's close call before.
  std::vector<std::string> order;
  for (const relay_event& e : relay.events())
    if (e.name == "results" || (e.name == "rpc" && e.field("no") == "41")) order.push_back(e.name);
  EXPECT_TRUE(in_order(order, {"rpc", "results"}));
  EXPECT_EQ(relay_count("results"), 1);
  EXPECT_TRUE(ends_with_exit_0(*client));
  EXPECT_TRUE(ends_with_exit_0(*desk));
}

// The desk's sessions list from the relay's web API: the session the relay
// made (its row "1", with the desk's code), a row added on the relay's input
// and the desk's own continued session meet under the grid's sessions node;
// a row moved to another status group is asked again.
TEST_F(console_session, the_desks_sessions_list_fills_from_the_relays_web_api) {
  ASSERT_TRUE(meet());
  ASSERT_TRUE(relay.command_read("web-session add 42 2 111222333"));
  std::optional<console_line> listed;
  const auto shows = [&](const std::string& path, const std::string& value) {
    return qor_test::wait_until(
        [&] {
          listed = ask(*desk, "sessions", "sessions");
          return !listed || listed->field(path) == value;
        },
        generous);
  };
  EXPECT_TRUE(shows("sessions.42.status", "paused")) << (listed ? listed->text : desk->transcript());
  ASSERT_TRUE(listed) << desk->transcript();
  EXPECT_EQ(listed->field("sessions.42.code"), "111222333") << listed->text;
  EXPECT_EQ(listed->field("sessions.1.code"), code) << listed->text;
  EXPECT_EQ(listed->field("sessions.1.status"), "waiting for client") << listed->text;
  EXPECT_EQ(listed->field("sessions.ss_1_d.owner"), "true") << listed->text;
  EXPECT_EQ(listed->field("sessions.ss_1_d.path"), "ss.1_d") << listed->text;
  EXPECT_EQ(listed->field("sessions.ss_1_d.status"), "active") << listed->text;

  ASSERT_TRUE(relay.command_read("web-session status 42 3"));
  EXPECT_TRUE(shows("sessions.42.status", "finished")) << (listed ? listed->text : desk->transcript());
  ASSERT_TRUE(relay.command_read("web-session remove 42"));
  EXPECT_TRUE(shows("sessions.42.status", "")) << (listed ? listed->text : desk->transcript());
}

}  // namespace
