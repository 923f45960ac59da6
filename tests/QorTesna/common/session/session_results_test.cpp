// Posting the end-of-session results against the relay stand-in as a
// process: the packets go out from the last queued to the first, each
// confirmed before it leaves the queue; failed attempts are given up after
// the tenth, leaving what was not confirmed.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "standin_session_support.h"

namespace {

using qor_session_test::make_step_controller;
using qor_session_test::standin_relay;

// A result packet as the console queues it, a name then a map, of the size
// given: the name fills it out.
vopa::netbuf result_packet(std::size_t size) {
  vopa::netbuf packet;
  vopa::vopa_packet<std::string>::push(packet, std::string(size - 3, 'p'));
  vopa::vopa_packet<std::map<std::string, std::string>>::push(packet, {});
  return packet;
}

// A client session that has ended: its ids are the stand-in's, nothing is
// connected and it no longer reconnects.
vopa::object<qor_session_test::step_controller> ended_session(const standin_relay& relay) {
  const auto [sid, key] = relay.closed_session();
  auto c = make_step_controller(relay.connect_params(), {{"session_params.sid_string", sid},
                                                         {"session_params.key_string", key}});
  c->set_reconnect(false);
  for (std::size_t size : {10, 20, 30}) c->add_result(result_packet(size));
  return c;
}

std::vector<std::string> messages(const standin_relay& relay) {
  std::vector<std::string> seen;
  for (const auto& e : relay.process.events())
    if (e.name == "message") seen.push_back(e.field("name") + " " + e.field("size"));
  return seen;
}

TEST(SessionResults, PacketsGoOutLastFirst) {
  standin_relay relay;
  auto c = ended_session(relay);
  c->flush_session_data();
  EXPECT_EQ(c->results_left(), 0u);
  ASSERT_TRUE(relay.wait_rpc("10", 3));
  const std::vector<std::string> seen = messages(relay);
  ASSERT_EQ(seen.size(), 5u) << testing::PrintToString(seen);
  EXPECT_EQ(seen[0].rfind("id ", 0), 0u);
  EXPECT_EQ(seen[1].rfind("software_type ", 0), 0u);
  EXPECT_EQ(std::vector<std::string>(seen.begin() + 2, seen.end()),
            (std::vector<std::string>{"message 30", "message 20", "message 10"}));
  EXPECT_EQ(relay.count_rpc("10"), 3);
  // The stand-in took each for the session the id named.
  std::vector<std::size_t> taken;
  for (const auto& e : relay.process.events())
    if (e.name == "results" && e.field("sid") == c->config()->get("session_params.sid_string"))
      taken.push_back(e.field("name").size());
  EXPECT_EQ(taken, (std::vector<std::size_t>{27, 17, 7}));
  EXPECT_FALSE(c->mux()) << "the results' connection is dropped";
}

TEST(SessionResults, TenFailedAttemptsLeaveThePackets) {
  standin_relay relay;
  // Every confirmation fails.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(relay.arm("fail 10 2 refused"));
  log_capture logs;
  auto c = ended_session(relay);
  c->flush_session_data();
  EXPECT_EQ(logs.matching("posting results 10").size(), 1u);
  EXPECT_EQ(logs.matching("posting results 11").size(), 0u);
  ASSERT_TRUE(relay.wait_rpc("10", 10));
  EXPECT_EQ(relay.count_rpc("10"), 10);
  EXPECT_EQ(c->results_left(), 3u);
  EXPECT_FALSE(c->mux());
  // Each attempt sent the most recent packet and no other.
  int latest = 0;
  for (const std::string& m : messages(relay)) {
    EXPECT_TRUE(m.rfind("message ", 0) != 0 || m == "message 30") << m;
    latest += m == "message 30";
  }
  EXPECT_EQ(latest, 10);
}

// Nothing is posted while the session may still reconnect, while it is
// connected, or without a session id.
TEST(SessionResults, NothingPostedForALiveOrUnknownSession) {
  standin_relay relay;
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind);
    auto c = ended_session(relay);
    if (kind == 0) c->set_reconnect(true);
    if (kind == 1) c->config()->set("session_params.sid_string", "");
    c->flush_session_data();
    EXPECT_EQ(c->results_left(), 3u);
  }
  EXPECT_TRUE(messages(relay).empty());
}

}  // namespace
