/*
 * Checks how a desk session reads and changes its transfer state and fetches mail templates over
 * the control channel. Two rpc sides are joined by an in-memory transport: the desk's control
 * client calls on one, and a scripted relay answers on the other. A test queues replies with
 * script(), calls the desk, then compares both the result and the requests the relay recorded. The
 * fixture first lets the desk's own connection attempt fail and finish, and only then installs the
 * test's client.
 */
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "control_rpc/scripted_relay.h"
#include "peer_command_support.h"
#include "session_test_support.h"
#include "support/hex_text.h"
#include "support/wait_until.h"

namespace {

using qor_test::reply_bytes;

// The relay's end: answers each call with the next queued reply and records
// the session transfer calls (54) as "query" or "set <wanted>", the mail
// template calls (44) as "mail <name>".
struct transfer_relay : vopa::rpcWrapperSink {
  // Guards replies, requests and is_broken, which the relay's callbacks and the test body both
  // use.
  std::mutex mutex;
  std::deque<std::string> replies;
  std::vector<std::string> requests;
  std::condition_variable changed;
  bool is_broken = false;

  void func(const vopa::netbuf& payload, vopa::object<reply> answer) override {
    // Popping consumes the buffer, so the call is decoded from a copy. What is left after each pop
    // tells whether an optional argument follows.
    vopa::netbuf copy = payload;
    long number = 0;
    vopa::vopa_packet<long>::pop(copy, number);
    std::string seen = "call " + std::to_string(number);
    if (number == 44) {
      std::string name;
      if (!copy.empty()) vopa::vopa_packet<std::string>::pop(copy, name);
      seen = "mail " + name;
    } else if (number == 54) {
      bool flag = true;
      vopa::vopa_packet<bool>::pop(copy, flag);
      // No row expects "flag set", so a query sent with the flag true and no value fails the
      // comparison. When a value follows, the text becomes "set" and that value, whatever the flag
      // was.
      seen = flag ? "flag set" : "query";
      if (!copy.empty()) {
        int wanted = -1;
        vopa::vopa_packet<int>::pop(copy, wanted);
        seen = "set " + std::to_string(wanted);
      }
    }
    // Stays empty when the script has run out. The call is then answered with an empty, malformed
    // reply and does not hang.
    std::string next;
    {
      std::lock_guard<std::mutex> lock(mutex);
      requests.push_back(seen);
      if (!replies.empty()) {
        next = replies.front();
        replies.pop_front();
      }
    }
    // The request is recorded before the reply goes out, so a test that has its result also finds
    // the request in the list. The lock is already released here, so sending never happens under
    // it.
    answer->send(vopa::netbuf::from_string(next));
  }
  void broken() override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      is_broken = true;
    }
    changed.notify_all();
  }
  void pinged() override {}
  bool wait_broken() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return is_broken; });
  }
};

// State and text are packed into a buffer of their own, which goes into the reply as a single
// item; the mail template reply further down has the same frame around three strings.
std::string transfer_reply(const std::string& text, bool state) {
  return reply_bytes().push_netbuf(reply_bytes().push(state).push(text)).push(3L).str();
}
std::string error_reply() { return reply_bytes().push(2L).push(1L).str(); }

// A desk session whose control calls go to a transfer relay.
class session_transfer : public ::testing::Test {
 protected:
  void SetUp() override {
    vopa_test::memory_transport::connect(*client_side.lower, *relay_side.lower);
    client_side.packets->start(client_side.lower);
    relay_side.packets->start(relay_side.lower);
    desk = qor_session_test::make_controller();
    desk->requestcode();
    // The desk's connection step has no relay to reach: once it gave up and
    // the session's end has let go of its relay objects, the test's control
    // client is the session's.
    ASSERT_TRUE(qor_test::wait_until(
        [&] {
          for (const std::string& call : desk->calls())
            if (call == "cb_session_end") return true;
          return false;
        },
        std::chrono::seconds(30)));
    ASSERT_TRUE(qor_session_test::drain(qor_tesna::POOL_CONNECT));
    // The failed step also closed the session on the status executor: that
    // close is over before the test's client takes the relay's place.
    ASSERT_TRUE(qor_session_test::drain(qor_tesna::POOL_STATUS));
    desk->set_rpc(vopa::object<qor::control_rpc>(new qor::control_rpc(client_side.rpc)));
  }
  // The session lets go of its client before the transports are cut. The wait then gives the relay
  // side up to 20 seconds to receive its broken callback before the fixture's members are
  // destroyed; its result is ignored, so a timeout does not fail the test.
  void TearDown() override {
    desk->set_rpc({});
    client_side.packets->disconnect();
    relay_side.packets->disconnect();
    relay->wait_broken();
  }
  // Replaces whatever an earlier row left unanswered and forgets its requests, so each row is
  // judged alone. Call it before the desk call it is meant for.
  void script(const std::vector<std::string>& replies) {
    std::lock_guard<std::mutex> lock(relay->mutex);
    relay->replies.assign(replies.begin(), replies.end());
    relay->requests.clear();
  }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(relay->mutex);
    return relay->requests;
  }

  // The sinks are declared before the rpc sides because the sides' initializers use them; members
  // are initialized in the order of declaration.
  vopa::object<transfer_relay> relay{new transfer_relay};
  vopa::object<qor_test::scripted_relay_sink> client_sink{new qor_test::scripted_relay_sink};
  qor_test::rpc_side client_side{client_sink};
  qor_test::rpc_side relay_side{relay};
  vopa::object<qor_session_test::recording_controller> desk;
};

TEST_F(session_transfer, status_is_the_state_of_a_non_empty_answer) {
  struct row {
    std::string reply;
    bool expected;
  };
  const row rows[] = {
      {transfer_reply("https://transfer", true), true},
      {transfer_reply("https://transfer", false), false},
      {transfer_reply("", true), false},
      {error_reply(), false},
      {"", false},  // a malformed reply
  };
  for (const row& r : rows) {
    script({r.reply});
    EXPECT_EQ(desk->check_transfer_status(), r.expected);
    // One query per row, also after an error or a malformed reply: a failed status check is not
    // retried.
    EXPECT_EQ(requests(), std::vector<std::string>{"query"});
  }
}

TEST_F(session_transfer, an_action_sets_or_toggles_and_fails_as_a_whole) {
  struct row {
    const char* name;
    bool toggle;
    std::vector<std::string> replies;
    std::string text;
    std::vector<std::string> requests;
    std::string published;
  };
  // The answer to the change carries the text "x", yet successful rows expect "link": the returned
  // text comes from the query, and the second answer only confirms the change.
  const std::string done = transfer_reply("x", true);
  const row rows[] = {
      {"publish", false, {transfer_reply("link", false), done}, "link", {"query", "set 1"}, "true"},
      {"toggle off", true, {transfer_reply("link", true), done}, "link", {"query", "set 0"}, ""},
      {"toggle on", true, {transfer_reply("link", false), done}, "link", {"query", "set 1"}, ""},
      {"nothing to transfer", false, {transfer_reply("", true)}, "", {"query"}, ""},
      {"query fails", true, {error_reply()}, "", {"query"}, ""},
      // A change the server did not make shows no link.
      {"change fails", false, {transfer_reply("link", false), error_reply()}, "", {"query", "set 1"}, ""},
      {"change refused", true, {transfer_reply("link", false), transfer_reply("", false)}, "",
       {"query", "set 1"}, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // The publish row leaves "true" in this entry. Without the erase, the later rows, which expect
    // it to be empty, would see that value.
    desk->config()->erase("resume_rights_published");
    script(r.replies);
    // A toggle asks for the opposite of the state just queried: true leads to "set 0", false to
    // "set 1". An empty text in the query's answer ends the action before any change is sent.
    EXPECT_EQ(desk->transfer_action(r.toggle), r.text);
    EXPECT_EQ(requests(), r.requests);
    EXPECT_EQ(desk->config()->get("resume_rights_published"), r.published);
  }
}

TEST_F(session_transfer, mail_templates_come_whole_or_empty) {
  using string_map = std::map<std::string, std::string>;
  // The three strings stand for subject, HTML body and plain body, in the order they are pushed.
  const std::string three =
      reply_bytes().push_netbuf(reply_bytes().push(std::string("S")).push(std::string("<p>H")).push(std::string("B"))).push(3L).str();
  script({three});
  EXPECT_EQ(desk->request_email_template("welcome"),
            (string_map{{"body", "B"}, {"htmlbody", "<p>H"}, {"subject", "S"}}));
  EXPECT_EQ(requests(), std::vector<std::string>{"mail welcome"});
  // The relay records "mail " both for an empty string and for no argument at all, so this pins
  // down only that the call is made without a name.
  script({three});
  desk->request_email_template("");
  EXPECT_EQ(requests(), std::vector<std::string>{"mail "});
  script({error_reply()});
  EXPECT_EQ(desk->request_email_template("welcome"), string_map{});
}

}  // namespace
