// The connection step of desk and client sessions against the relay
// stand-in as a process: the desk's way to its code and cb_running, the
// client's failures (unknown code, redirects up to the limit and past it),
// a control call the relay never answers, a relay that cannot be reached,
// and an exception of a type nobody expects.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "session/logging_plugins.h"
#include "standin_session_support.h"
#include "vopa-conn-qortesna/rpt_srmux.h"

namespace {

using namespace std::chrono_literals;
using qor_session_test::make_step_controller;
using qor_session_test::standin_relay;

const std::string no_session_text = "[output=html]Session does not exist or not in session.";
const std::string too_many_redirects =
    "[output=html]The server redirected the connection too many times; giving up.";
const std::string close_command = "new request :close_connection_cc";

std::map<std::string, std::string> desk_entries() {
  return {{"auth.username", "desk"}, {"auth.password", "desk secret"}};
}

std::vector<std::string> message_names(const standin_relay& relay) {
  std::vector<std::string> names;
  for (const auto& e : relay.process.events())
    if (e.name == "message") names.push_back(e.field("name"));
  return names;
}

TEST(ConnectionStep, DeskReachesItsCodeThenRunning) {
  standin_relay relay;
  std::map<std::string, std::string> params = relay.connect_params();
  params["hint"] = "127.0.0.1";
  vopa::refc_obj<qor_session_test::recording_notification> notes(
      new qor_session_test::recording_notification);
  std::map<std::string, std::string> entries = desk_entries();
  entries["options.session-message"] = "topic=help+me&id=7";
  auto desk = make_step_controller(params, entries, nullptr, notes);
  desk->requestcode();
  ASSERT_NE(desk->wait_call("cb_running"), "") << testing::PrintToString(desk->calls());

  const std::string code = desk->wait_call("cb_code_received ");
  EXPECT_EQ(code.size(), std::string("cb_code_received ").size() + 9) << code;
  EXPECT_TRUE(standin_relay::in_order(
      desk->calls(), {"cb_server_connected", code.empty() ? "?" : code, "cb_running"}))
      << testing::PrintToString(desk->calls());
  EXPECT_EQ(desk->count_calls("cb_connect_error"), 0);
  // The connection step's own calls, in the desk's order around the login
  // and the code request.
  ASSERT_TRUE(relay.wait_rpc("49", 1));
  EXPECT_TRUE(standin_relay::in_order(relay.rpc_calls(), {"60", "56", "23", "18", "29", "49"}))
      << testing::PrintToString(relay.rpc_calls());
  EXPECT_TRUE(desk->channel());
  EXPECT_TRUE(desk->rpc());
  auto config = desk->config();
  EXPECT_EQ(config->get("session_params.username"), "desk");
  // The hint served this one connection.
  EXPECT_EQ(config->get_map("connect_params").count("hint"), 0u);
  EXPECT_EQ(config->get("connect_params.original"), "127.0.0.1");
  // The command line's session message goes once, after the software type.
  EXPECT_EQ(message_names(relay), (std::vector<std::string>{"software_type", "message"}));
  // The new channel's start is announced with the code's number.
  const std::string digits = code.substr(code.rfind(' ') + 1);
  EXPECT_TRUE(standin_relay::in_order(
      notes->lines(), {"state 1 " + std::to_string(std::stoull(digits.empty() ? "0" : digits)),
                       "status code=" + digits + " status=connecting"}))
      << testing::PrintToString(notes->lines());
  // Stopping first, so that the relay's loss is no cause to reconnect.
  desk->set_reconnect(false);
  desk->mux_disconnect();
  EXPECT_FALSE(desk->mux());
  EXPECT_FALSE(desk->rpc());
  desk->end_session();
  std::shared_ptr<std::atomic<bool>> destroyed = desk->destroyed;
  desk.reset();
  EXPECT_TRUE(qor_test::wait_until([&] { return destroyed->load(); }, 20s));
}

// A plug-in manager whose catalogue is already known, as on a reconnect.
class listed_plugins : public qor_tesna::logging_plugins {
 public:
  listed_plugins() { catalogue() = {{{"name", "chat"}}, {{"version", "1"}}}; }
};

// The catalogue is fetched only while it is empty; features of plug-ins it
// does not list are reported to the relay.
TEST(ConnectionStep, KnownCatalogueIsNotFetchedAgain) {
  standin_relay relay;
  log_capture logs;
  auto desk = make_step_controller(relay.connect_params(), desk_entries(),
                                   std::make_unique<listed_plugins>());
  desk->set_features({{"chat", {{"a", "1"}}}, {"ghost", {{"b", "2"}}}});
  desk->requestcode();
  ASSERT_NE(desk->wait_call("cb_running"), "") << testing::PrintToString(desk->calls());
  ASSERT_TRUE(relay.wait_rpc("49", 1));
  EXPECT_EQ(relay.count_rpc("29"), 0);
  desk->end_session();

  auto fresh = make_step_controller(relay.connect_params(), desk_entries());
  fresh->set_features({{"ghost", {{"b", "2"}}}});
  fresh->requestcode();
  ASSERT_NE(fresh->wait_call("cb_running"), "");
  ASSERT_TRUE(relay.wait_rpc("49", 2));
  EXPECT_EQ(relay.count_rpc("29"), 1);
  EXPECT_EQ(relay.count_rpc("59"), 1) << "the feature of a plug-in the catalogue does not list";
  EXPECT_EQ(logs.matching(fresh->name() + ": unknown feature for plugin ghost").size(), 1u);
  fresh->end_session();
}

// A client's first step that ends with an error text: one cb_connect_error,
// the peer command that closes the session, and no second step. A redirect
// of the join starts the attempt again, three times at most.
TEST(ConnectionStep, ClientFailuresEndTheFirstStepOnce) {
  struct row {
    const char* name;
    std::string hook;  // empty: none
    std::string text;
    int resolves;
  };
  const std::vector<row> rows{
      {"unknown code", "", no_session_text, 1},
      {"three redirects", "redirect 111222333 127.0.0.1 3", no_session_text, 4},
      {"four redirects", "redirect 111222333 127.0.0.1 4", too_many_redirects, 4},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    standin_relay relay;
    if (!r.hook.empty()) ASSERT_TRUE(relay.process.command_read(r.hook));
    log_capture logs;
    auto client =
        make_step_controller(relay.connect_params(), {{"session_params.code", "111 222 333"}});
    client->connect();
    const std::string error = client->wait_call("cb_connect_error ");
    ASSERT_NE(error, "") << testing::PrintToString(client->calls());
    EXPECT_NE(error.find(r.text), std::string::npos) << error;
    EXPECT_TRUE(relay.wait_rpc("51", r.resolves));
    EXPECT_EQ(relay.count_rpc("51"), r.resolves);
    EXPECT_EQ(client->count_calls("cb_connect_error"), 1);
    EXPECT_EQ(client->count_calls("cb_running"), 0);
    // The close command runs on the status executor.
    EXPECT_TRUE(qor_test::wait_until([&] { return logs.matching(close_command).size() == 1u; }, 20s));
    EXPECT_FALSE(client->mux()) << "the relay objects are dropped";
    EXPECT_FALSE(client->channel()) << "the channel never started";
    // Neither the factory nor anything else holds the session any more.
    std::shared_ptr<std::atomic<bool>> destroyed = client->destroyed;
    client.reset();
    EXPECT_TRUE(qor_test::wait_until([&] { return destroyed->load(); }, 20s));
  }
}

// The relay leaves the code request unanswered: the call times out (at the
// session's own, short, time-out), the relay connection is dropped, the step
// ends with an error text.
TEST(ConnectionStep, UnansweredCodeRequestDropsTheRelayConnection) {
  standin_relay relay;
  ASSERT_TRUE(relay.process.command_read("hang 56"));
  log_capture logs;
  auto desk = make_step_controller(relay.connect_params(), desk_entries());
  desk->set_rpc_timeouts(1, 1);
  desk->requestcode();
  const std::string error = desk->wait_call("cb_connect_error ", 20s);
  ASSERT_NE(error, "") << testing::PrintToString(desk->calls());
  EXPECT_EQ(desk->count_calls("cb_code_received"), 0);
  EXPECT_EQ(logs.matching("control call timed out; dropping the relay connection").size(), 1u);
  auto call = relay.process.wait_for(
      [](const auto& e) { return e.name == "rpc" && e.field("no") == "56"; });
  ASSERT_TRUE(call);
  EXPECT_TRUE(relay.process.wait_for([&](const auto& e) {
    return e.name == "closed" && e.connection == call->connection;
  })) << "the relay sees its connection end";
  EXPECT_FALSE(desk->mux());
}

// Nothing listens: the text tells what was tried, as rich text.
TEST(ConnectionStep, UnreachableRelayReportsWhatWasTried) {
  std::string closed_port;
  {
    standin_relay relay;
    closed_port = std::to_string(relay.process.port());
  }
  transport_test::no_environment_proxy no_proxy;
  mux_test::mux_environment settings;
  auto desk = make_step_controller({{"original", "127.0.0.1"},
                                    {"connect", "127.0.0.1"},
                                    {"httpt_port", closed_port},
                                    {"force", "direct"},
                                    {"noreadopt", "1"},
                                    {"hint", "127.0.0.1"}},
                                   desk_entries());
  desk->requestcode();
  const std::string error = desk->wait_call("cb_connect_error ", 60s);
  ASSERT_NE(error, "");
  const std::size_t report = error.find("Connecting through: <_arg _T=\"progress\">");
  ASSERT_NE(report, std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << "line breaks become <br/>: " << error;
  EXPECT_EQ(error.find('\r'), std::string::npos);
  const std::size_t report_end = error.find("</_arg>", report);
  ASSERT_NE(report_end, std::string::npos);
  // One line per transport tried: here the hint and the destination.
  EXPECT_NE(error.substr(report, report_end - report).find("<br/>TCP connection to"),
            std::string::npos)
      << error;
  EXPECT_EQ(error.substr(error.size() - 10), "<br/><br/>");
  EXPECT_EQ(desk->config()->get_map("connect_params").count("hint"), 0u);
  EXPECT_EQ(desk->count_calls("cb_server_connected"), 0);
}

// A plug-in manager that throws what no handler of the step knows.
class throwing_plugins : public qor_tesna::logging_plugins {
 public:
  int invoke_callback(const char* name, const vopa::netbuf& data) const override {
    if (std::string(name) == "rec.resend") throw std::runtime_error("odd");
    return logging_plugins::invoke_callback(name, data);
  }
};

TEST(ConnectionStep, UnexpectedExceptionTypeIsAnErrorNotACrash) {
  standin_relay relay;
  log_capture logs;
  auto desk = make_step_controller(relay.connect_params(), desk_entries(),
                                   std::make_unique<throwing_plugins>());
  desk->requestcode();
  EXPECT_EQ(desk->wait_call("cb_connect_error "), "cb_connect_error unknown error");
  EXPECT_EQ(logs.matching("unknown error: exception of type std::runtime_error").size(), 1u);
  EXPECT_EQ(desk->count_calls("cb_running"), 0);
}

// Service redirects and the geographic redirect come with the relay's
// handshake answer. A service address the session asked for (a query
// address without a hint) moves it: the user interface hears the target with
// the port part of the original destination.
TEST(ConnectionStep, ServiceRedirectTargetKeepsThePortPart) {
  for (const bool with_port : {false, true}) {
    SCOPED_TRACE(with_port);
    standin_relay relay({"--mux-answer-field", "Service-Address=127.0.0.2"});
    const std::string port = std::to_string(relay.process.port());
    std::map<std::string, std::string> params = relay.connect_params();
    if (with_port) params["original"] = "127.0.0.1:" + port;
    params["query_address"] = "q";
    auto desk = make_step_controller(params, desk_entries());
    desk->requestcode();
    const std::string moved = desk->wait_call("cb_service_reconnect ");
    EXPECT_EQ(moved, "cb_service_reconnect 127.0.0.2" + (with_port ? ":" + port : std::string()));
    EXPECT_NE(desk->wait_call("cb_connect_error "), "") << "nothing listens at the new address";
    EXPECT_EQ(desk->config()->get("connect_params.original"), "127.0.0.2");
    EXPECT_EQ(desk->config()->get("connect_params.query_address"), "");
  }
}

// The geographic redirect is offered only by a desk's live connection: the
// multiplexer's request shows whether it was allowed.
TEST(ConnectionStep, GeographicRedirectOnlyForTheDesksLiveConnection) {
  const std::string allowed = "MUXV: not using georeconnect, target [127.0.0.1] has no wildcard";
  const std::string disabled = "MUXV: georeconnect is disabled";
  standin_relay relay;
  {
    log_capture logs;
    auto desk = make_step_controller(relay.connect_params(), desk_entries());
    desk->requestcode();
    ASSERT_NE(desk->wait_call("cb_running"), "") << testing::PrintToString(desk->calls());
    EXPECT_EQ(logs.matching(allowed).size(), 1u);
    EXPECT_EQ(logs.matching(disabled).size(), 0u);
    desk->connect_relay(true);
    EXPECT_EQ(logs.matching(disabled).size(), 1u) << "posting results";
    desk->end_session();
  }
  log_capture logs;
  auto client =
      make_step_controller(relay.connect_params(), {{"session_params.code", "111222333"}});
  client->connect();
  EXPECT_NE(client->wait_call("cb_connect_error "), "");
  EXPECT_EQ(logs.matching(allowed).size(), 0u);
  EXPECT_EQ(logs.matching(disabled).size(), 1u);
}

}  // namespace
