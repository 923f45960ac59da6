// The end of a meeting through the relay stand-in as a process: a stop on
// the desk ends both sessions, each with cb_session_end as its last
// callback, and nothing keeps either session object alive afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_session_harness.h"
#include "net/socket_test_support.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using qor_e2e::generous;
using qor_e2e::session_handle;

class e2e_end : public socket_test::socket_layer_test {};

TEST_F(e2e_end, a_stop_on_the_desk_ends_both_sessions_and_frees_them) {
  qor_session_test::standin_relay relay;
  const std::string address = "127.0.0.1:" + std::to_string(relay.process.port());
  session_handle desk =
      qor_e2e::make_session(true, {address, "operator", "e2e-operator-password", "", {}});
  desk->requestcode();
  const auto code = desk->wait_call("cb_code_received");
  ASSERT_TRUE(code);
  session_handle client =
      qor_e2e::make_session(false, {address, std::nullopt, std::nullopt, code->args.at(0), {}});
  client->connect();
  ASSERT_TRUE(desk->wait_status("session_connect"));
  ASSERT_TRUE(client->wait_status("session_connect"));

  desk->stop();
  // The desk's close call reaches the relay, which ends the session with
  // "close_connection" to both ends.
  ASSERT_TRUE(relay.process.wait_for([&](const relay_test::standin_process::event& e) {
    return e.name == "session_end" && e.field("code") == code->args.at(0) && e.field("by") == "desk";
  }));
  for (const session_handle& side : {desk, client}) {
    ASSERT_TRUE(side->wait_call("cb_session_end"));
    ASSERT_TRUE(qor_e2e::drain(qor_tesna::POOL_STATUS));
    ASSERT_TRUE(qor_e2e::drain(qor_tesna::POOL_CONNECT));
    const std::vector<std::string> names = side->call_names();
    EXPECT_EQ(names.back(), "cb_session_end");
    EXPECT_EQ(std::count(names.begin(), names.end(), "cb_session_end"), 1);
    EXPECT_FALSE(side->channel());
    EXPECT_FALSE(side->mux());
  }
  const auto desk_gone = desk->destroyed;
  const auto client_gone = client->destroyed;
  desk.reset();
  client.reset();
  EXPECT_TRUE(qor_test::wait_until([&] { return desk_gone->load() && client_gone->load(); }, generous));
}

}  // namespace
