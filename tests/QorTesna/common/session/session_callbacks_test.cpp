/*
 * Drives a session directly, with no relay, to pin down when it calls its user interface and what
 * its entry points and stop methods leave behind. connect() or requestcode() fixes the session
 * type and attaches the interface, callbacks are delivered from then on, and make_last_call()
 * delivers one more and detaches it. Tests that call an entry point first create a
 * connection_steps_held, which has to outlive the session. Results are read from the recorded
 * calls, the reconnect flag and the configuration, and failure_of() turns an expected exception
 * into text that names the method.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "session/logging_plugins.h"
#include "session_test_support.h"
#include "support/exception_text.h"
#include "vopa-conn-qortesna/rpt_safe_channel.h"

namespace {

using qor_session_test::make_controller;
using qor_session_test::connection_steps_held;
using qor_session_test::recording_events;
using qor_tesna::session;
using qor_test::failure_of;
using calls = std::vector<std::string>;

// Posting a callback too early is silently dropped, while asking for the interface itself throws.
// Code that uses callback() directly therefore has to expect the exception.
TEST(session_callbacks, none_before_an_entry_point_attaches_the_interface) {
  auto s = make_controller();
  s->post_running();
  s->make_call(&recording_events::cb_server_connected);
  EXPECT_EQ(s->calls(), calls{});
  EXPECT_EQ(failure_of([&] { s->callback(); }), "callback");
  EXPECT_EQ(failure_of([&] { s->clear_callback(); }), "clear_callback");
}

// The interface throws on each call, in one of three ways. All three calls are still recorded, so
// one exception neither reaches the caller nor keeps the next callback from being made.
TEST(session_callbacks, a_throwing_interface_never_reaches_the_session) {
  for (int kind : {0, 1, 2}) {
    SCOPED_TRACE(kind);
    connection_steps_held held;
    auto s = make_controller();
    s->connect();
    s->throw_kind(kind);
    s->post_running();
    s->make_call(&recording_events::cb_session_continue);
    s->make_last_call(&recording_events::cb_session_end);
    EXPECT_EQ(s->calls(), (calls{"cb_running", "cb_session_continue", "cb_session_end"}));
  }
}

// Runs once for each of two callbacks that can end a session, since both must detach the interface
// in the same way.
TEST(session_callbacks, the_end_callback_is_the_last_one) {
  for (auto last : {&recording_events::cb_session_end, &recording_events::cb_login_failed}) {
    connection_steps_held held;
    auto s = make_controller();
    s->requestcode();
    s->post_running();
    s->make_last_call(last);
    // Whatever comes after the end finds the interface detached.
    s->post_running();
    s->make_call(&recording_events::cb_peer_restarted);
    s->make_last_call(&recording_events::cb_session_end);
    // Exactly two calls are expected: the one before the end and the end itself. The check stops
    // the test on any other count because the next lines index the list.
    ASSERT_EQ(s->calls().size(), 2u);
    EXPECT_EQ(s->calls()[0], "cb_running");
    EXPECT_EQ(s->calls()[1], last == &recording_events::cb_session_end ? "cb_session_end"
                                                                            : "cb_login_failed");
    EXPECT_EQ(failure_of([&] { s->callback(); }), "callback");
    // Detaching stops the session: no more reconnects.
    EXPECT_FALSE(s->reconnect_flag());
  }
}

TEST(session_lifecycle, a_session_needs_a_user_interface) {
  qor_session_test::started();
  EXPECT_EQ(failure_of([] { vopa::object<session> s(new session(nullptr)); }), "session");
}

// The failure text names the entry point called second, and the type stays that of the first. For
// example, requestcode() followed by connect() fails with "connect" and leaves a desk session.
TEST(session_lifecycle, an_entry_point_fixes_the_type_once) {
  struct row {
    bool desk_first;
    bool desk_second;
    session::session_type type;
    std::string failure;
  };
  const row rows[] = {
      {true, true, session::SESSION_DESK, "requestcode"},
      {true, false, session::SESSION_DESK, "connect"},
      {false, true, session::SESSION_CLIENT, "requestcode"},
      {false, false, session::SESSION_CLIENT, "connect"},
  };
  for (const row& r : rows) {
    connection_steps_held held;
    auto s = make_controller();
    EXPECT_EQ(s->type(), session::SESSION_UNK);
    auto enter = [&](bool desk) { desk ? s->requestcode() : s->connect(); };
    enter(r.desk_first);
    EXPECT_EQ(failure_of([&] { enter(r.desk_second); }), r.failure);
    EXPECT_EQ(s->type(), r.type);
  }
}

TEST(session_lifecycle, names_count_up_and_init_publishes_the_connection_state) {
  auto first = make_controller();
  auto second = make_controller();
  const std::string prefix = "qor_tesna ";
  ASSERT_EQ(first->name().rfind(prefix, 0), 0u);
  ASSERT_EQ(second->name().rfind(prefix, 0), 0u);
  // Compares two neighbouring sessions and not fixed numbers, because tests that ran earlier in
  // the process have already used some up.
  EXPECT_EQ(std::stoull(second->name().substr(prefix.size())),
            std::stoull(first->name().substr(prefix.size())) + 1);
  EXPECT_EQ(first->config()->get("connection.status"), "down");
  EXPECT_EQ(first->config()->get("connection.channel_status"), "init");
}

// Each block uses a new session, since a stop cannot be undone on the old one. With ignore_stop
// set, stop() leaves reconnecting on. stop_with_resume_enabled() also removes the stored
// connect_params, which is why one is set beforehand.
TEST(session_lifecycle, stop_paths) {
  {
    auto s = make_controller();
    s->config()->set("session_params.ignore_stop", "true");
    s->stop();
    EXPECT_TRUE(s->reconnect_flag());
  }
  {
    auto s = make_controller();
    s->stop();
    EXPECT_FALSE(s->reconnect_flag());
  }
  {
    auto s = make_controller();
    s->config()->set("connect_params.original", "relay1.example");
    s->stop_with_resume_enabled();
    EXPECT_FALSE(s->reconnect_flag());
    EXPECT_EQ(s->config()->get_size("connect_params"), 0u);
  }
  {
    auto s = make_controller();
    s->force_stop();
    EXPECT_FALSE(s->reconnect_flag());
  }
}

// These requests give an empty, zero or false result on a client, and do so without a connection
// to ask on.
TEST(session_lifecycle, a_client_asks_nothing_of_the_transfer_or_mail_templates) {
  connection_steps_held held;
  auto s = make_controller();
  s->connect();
  EXPECT_FALSE(s->check_transfer_status());
  EXPECT_EQ(s->transfer_action(true), "");
  EXPECT_TRUE(s->request_email_template("welcome").empty());
  EXPECT_EQ(s->session_duration(), 0);
  EXPECT_FALSE(s->is_connected());
}

TEST(session_lifecycle, the_default_path_of_the_channel_is_refused) {
  auto s = make_controller();
  EXPECT_EQ(failure_of([&] { s->received(vopa::netbuf::from_string("x")); }), "received");
}

// Records what the session hands its plug-in manager.
class recording_plugins : public qor_tesna::logging_plugins {
 public:
  // Keeps only a reference, so the vector has to be declared before the session that owns this
  // object.
  explicit recording_plugins(std::vector<std::string>& log) : m_log(log) {}
  int invoke_callback(const char* name, const vopa::netbuf& data) const override {
    vopa::netbuf copy(data);
    std::map<std::string, std::string> line;
    vopa::vopa_packet<std::map<std::string, std::string>>::pop(copy, line);
    std::string text = name;
    // The map is walked in key order, so the text is the same however the session filled it:
    // header, send, tag, text, translate.
    for (const auto& [k, v] : line) text += " " + k + "=" + v;
    m_log.push_back(text);
    return 0;
  }

 private:
  std::vector<std::string>& m_log;
};

// An empty tag and a null tag are treated alike: the key is left out of the line and not sent
// empty.
TEST(session_lifecycle, chat_lines_go_to_the_chat_callback) {
  std::vector<std::string> log;
  auto s = make_controller(std::make_unique<recording_plugins>(log));
  s->append_chat_session("hello", false, "desk");
  s->append_chat_session("again", true, "");
  s->append_chat_session("third", true, nullptr);
  EXPECT_EQ(log, (calls{
                     "chat.append header=simple send=false tag=desk text=hello translate=false",
                     "chat.append header=simple send=true text=again translate=false",
                     "chat.append header=simple send=true text=third translate=false",
                 }));
}

TEST(session_plugins_stand_in, a_peer_restart_announces_the_version_again) {
  auto s = make_controller();
  // Without a channel there is nothing to announce on.
  s->plugins().reconnecting_session();
  // With a channel set, the same call queues exactly one payload. It can be counted because this
  // channel is given no transport that would take it away.
  vopa::object<vopa::rptSafeChannel> ch(new vopa::rptSafeChannel(false, 7, vopa::object<vopa::rptSafeChannelSink>(s)));
  s->set_channel(ch);
  EXPECT_EQ(ch->current_counters().queued_payloads, 0u);
  s->plugins().reconnecting_session();
  EXPECT_EQ(ch->current_counters().queued_payloads, 1u);
  // The channel holds the session as its sink: break the cycle.
  s->set_channel({});
  ch->stop(0, true);
}

}  // namespace
