// How a session fails through the relay stand-in as a process: each failure
// reaches the user interface once, as the text it will show, and a first
// connection is not retried on its own. The test translator hands back each
// source text, so the texts are the sources with their arguments filled in.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "e2e_session_harness.h"
#include "net/socket_test_support.h"
#include "session/session_tls.h"
#include "session_tls_material.h"
#include "support/test_files.h"

namespace {

using qor_e2e::session_handle;
using qor_e2e::world;

constexpr const char* no_session_text = "[output=html]Session does not exist or not in session.";
constexpr const char* password_text =
    "[output=html]Provided username/password is wrong.\n"
    "Note that the username/password is case sensitive.";

std::string server_prefix(const std::string& address) {
  return "[output=html]Server <_arg _T=\"srv\">" + address + "</_arg> reported error: <br/><br/>";
}

class e2e_failures : public socket_test::socket_layer_test {
 protected:
  // The stand-in lets only "operator" with "right-password" log in.
  static std::vector<std::string> users_arguments(const qor_test::temp_folder& folder) {
    const std::string file = folder.file("users");
    qor_test::write_file(file, "operator:right-password\n");
    return {"--users", file};
  }

  // Waits until the session's queued work has run, so that whatever it
  // would do after its last callback has been done.
  static void settle() {
    ASSERT_TRUE(qor_e2e::drain(qor_tesna::POOL_CONNECT));
    ASSERT_TRUE(qor_e2e::drain(qor_tesna::POOL_STATUS));
  }

  // The statuses the channel reported but "stopped": the channel made for
  // a step that failed is stopped unused, a moment after the step ended.
  static std::vector<std::string> statuses_but_stopped(const session_handle& s) {
    std::vector<std::string> out;
    for (const std::string& status : s->statuses().all())
      if (status != "stopped") out.push_back(status);
    return out;
  }

  // The names of the calls other than the allowed ones.
  static std::vector<std::string> others(const session_handle& s,
                                         const std::set<std::string>& allowed) {
    std::vector<std::string> out;
    for (const std::string& name : s->call_names())
      if (!allowed.count(name)) out.push_back(name);
    return out;
  }
};

TEST_F(e2e_failures, an_unknown_code_is_one_connect_error_with_the_no_session_text_and_no_retry) {
  world w;
  const session_handle client =
      w.new_session(false, {"", std::nullopt, std::nullopt, "987 654 321", {}});
  client->connect();
  const auto error = client->wait_call("cb_connect_error");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->args.at(0), server_prefix(w.relay_address()) + no_session_text);
  settle();

  int errors = 0;
  for (const std::string& name : client->call_names()) errors += name == "cb_connect_error";
  EXPECT_EQ(errors, 1);
  // The step ended there: no announcement, no catalogue, no channel.
  EXPECT_EQ(others(client, {"cb_server_connected", "cb_connect_error", "cb_session_end"}),
            std::vector<std::string>{});
  EXPECT_TRUE(w.wait_calls("51", 1));
  EXPECT_EQ(w.count_calls("51"), 1);
  EXPECT_EQ(w.count_calls("57"), 0);
  EXPECT_EQ(statuses_but_stopped(client), std::vector<std::string>{});
  EXPECT_TRUE(qor_e2e::finish(client));
}

// Nobody listens on the port: every transport of the selection fails, and
// the text names the server, the selection's failure and its report.
TEST_F(e2e_failures, a_closed_port_reports_what_was_tried) {
  socket_test::loopback_socket closed(AF_INET, socket_test::loopback_socket::bound_only);
  ASSERT_TRUE(closed.ok());
  const std::string address = "127.0.0.1:" + std::to_string(closed.port());
  transport_test::no_environment_proxy no_proxy;
  mux_test::mux_environment settings;

  for (const bool desk : {true, false}) {
    SCOPED_TRACE(desk ? "desk" : "client");
    const session_handle s = qor_e2e::make_session(
        desk, {address, std::string("operator"), std::string("pw"), desk ? "" : "123456789", {}});
    desk ? s->requestcode() : s->connect();
    const auto error = s->wait_call("cb_connect_error");
    ASSERT_TRUE(error);
    const std::string& text = error->args.at(0);
    const std::string head = "[output=html]Error connecting to server <_arg _T=\"srv\">" + address +
                             "</_arg>!<br/><br/>[output=html]Could not find any working transport"
                             "<br/><br/>[output=html]Connecting through: <_arg _T=\"progress\">";
    const std::string tail = "</_arg><br/><br/>";
    ASSERT_EQ(text.substr(0, head.size()), head) << text;
    ASSERT_GE(text.size(), head.size() + tail.size()) << text;
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    const std::string report = text.substr(head.size(), text.size() - head.size() - tail.size());
    EXPECT_FALSE(report.empty());
    EXPECT_EQ(report.find_first_of("\r\n"), std::string::npos) << "lines are joined by <br/>";
    EXPECT_NE(report.find(std::to_string(closed.port())), std::string::npos) << report;
    settle();
    EXPECT_EQ(others(s, {"cb_connect_error", "cb_session_end"}), std::vector<std::string>{});
    EXPECT_EQ(statuses_but_stopped(s), std::vector<std::string>{});
    EXPECT_TRUE(qor_e2e::finish(s));
  }
}

// The user interface declines to give credentials: the login ends with
// cb_login_failed alone, the last callback; nothing is created.
TEST_F(e2e_failures, declined_credentials_end_with_cb_login_failed_only) {
  struct row {
    const char* name;
    std::optional<std::string> user, password;
    int logins;  // plain-text logins tried before asking
  };
  const row rows[] = {
      {"no credentials configured: asks before any login", std::nullopt, std::nullopt, 0},
      {"wrong credentials configured: asks after the refusal", std::string("operator"),
       std::string("wrong-password"), 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    qor_test::temp_folder folder;
    world w(users_arguments(folder));
    const session_handle desk =
        w.new_session(true, {"", r.user, r.password, "", {}});
    desk->requestcode();
    ASSERT_TRUE(desk->wait_call("cb_login_failed"));
    settle();
    EXPECT_EQ(desk->call_names(), (std::vector<std::string>{"cb_server_connected",
                                                             "cb_get_credentials",
                                                             "cb_login_failed"}));
    const auto asked = desk->wait_call("cb_get_credentials");
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->args, (std::vector<std::string>{r.user.value_or(""), r.password.value_or("")}));
    if (r.logins > 0) EXPECT_TRUE(w.wait_calls("33", r.logins));
    EXPECT_EQ(w.count_calls("33"), r.logins);
    EXPECT_EQ(w.count_calls("56"), 0);
    EXPECT_EQ(statuses_but_stopped(desk), std::vector<std::string>{});
    EXPECT_TRUE(qor_e2e::finish(desk));
  }
}

// The login is refused, the user interface gives other credentials, and
// the relay refuses those too: the wrong-password text, with the hint when
// a blank is in them.
TEST_F(e2e_failures, a_refused_login_retry_is_a_connect_error_with_the_password_text) {
  struct row {
    std::string user, password, suffix;
  };
  const std::string hint = "<br/>Provided username/password contains space.";
  const row rows[] = {
      {"operator", "still-wrong", ""},
      {"op erator", "still-wrong", hint},
      {"operator", "still wrong", hint},
  };
  for (const row& r : rows) {
    SCOPED_TRACE("retry as '" + r.user + "' / '" + r.password + "'");
    qor_test::temp_folder folder;
    world w(users_arguments(folder));
    const session_handle desk =
        w.new_session(true, {"", std::string("operator"), std::string("wrong-password"), "", {}});
    desk->answer_credentials(std::pair{r.user, r.password});
    desk->requestcode();
    const auto error = desk->wait_call("cb_connect_error");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->args.at(0), server_prefix(w.relay_address()) + password_text + r.suffix);
    settle();
    EXPECT_EQ(others(desk, {"cb_server_connected", "cb_get_credentials", "cb_connect_error",
                            "cb_session_end"}),
              std::vector<std::string>{});
    EXPECT_TRUE(w.wait_calls("33", 2));
    EXPECT_EQ(w.count_calls("33"), 2);
    EXPECT_EQ(w.count_calls("56"), 0);
    EXPECT_TRUE(qor_e2e::finish(desk));
  }
}

// The client trusts a CA that did not sign the desk's certificate: its TLS
// refuses the desk, so the channel breaks instead of meeting the peer, and
// nothing reaches the other side.
TEST_F(e2e_failures, a_client_trusting_another_ca_never_meets_the_desk) {
  world w;
  const session_handle desk =
      w.new_session(true, {"", std::string("operator"), std::string("pw"), "", {}});
  desk->requestcode();
  const auto code = desk->wait_call("cb_code_received");
  ASSERT_TRUE(code);
  // A CA made as the build's is, only not the one that signed the desk.
  const session_handle client =
      w.new_session(false, {"", std::nullopt, std::nullopt, code->args.at(0),
                        {{qor_tesna::session_tls_ca_key, qor_tls_test::other_material().ca}}});
  client->connect();
  ASSERT_TRUE(client->wait_status("broken")) << "the client's channel did not break";
  ASSERT_TRUE(desk->wait_status("connected"));
  client->channel()->send(4, vopa::netbuf::from_string("must not arrive"));
  desk->channel()->send(4, vopa::netbuf::from_string("must not arrive"));
  settle();

  for (const session_handle& side : {desk, client}) {
    const std::vector<std::string> statuses = side->statuses().all();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "session_connect"), 0) << side->name();
    EXPECT_EQ(side->plugins().received().all(), std::vector<std::string>{}) << side->name();
  }
  EXPECT_TRUE(qor_e2e::finish(client));
  EXPECT_TRUE(qor_e2e::finish(desk));
}

}  // namespace
