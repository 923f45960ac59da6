/*
 * Checks the client of the relay's control calls against a scripted relay: the bytes it sends, how
 * it decodes or refuses replies, its time-outs, and calls on a broken or absent endpoint. A test
 * scripts the reply for a call number, makes the call, then compares the outcome as text or the
 * request the relay recorded. A number with no script is held unanswered, which the time-out and
 * broken-endpoint tests rely on. Packets are read from their end, so replies are built in reverse
 * pop order with the status word last: 1 for an error, 2 for done, 3 for results.
 */
#include "control_rpc/control_rpc.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "scripted_relay.h"
#include "support/exception_text.h"
#include "support/hex_text.h"
#include "vopa-conn-qortesna/rpt_srmux.h"

namespace {

using qor::control_rpc;
using qor_test::bytes;
using qor_test::hex;
using qor_test::reply_bytes;
using string_map = std::map<std::string, std::string>;

// What a call ended with: "ok" and its results, "rpc <code> <text>" for a
// server error, or the text of a vopa::exception.
std::string outcome(const std::function<std::string()>& call) {
  try {
    // The call's text is joined straight onto "ok", so the lambdas that return results begin
    // theirs with a space. Exceptions of other types are not caught here and reach gtest as a
    // failure.
    return "ok" + call();
  } catch (const control_rpc::exception& e) {
    // An error reply without a text still leaves the space after the code, as in "rpc 16 ".
    return "rpc " + std::to_string(e.code()) + " " + e.text();
  } catch (const vopa::exception& e) {
    return e.what();
  }
}

// Built in the tests, after the runtime has started: netbufs need it.
std::string done_reply() { return reply_bytes().push(2L).str(); }

// A successful reply holding the nested result packet.
std::string with_results(const reply_bytes& results) {
  // The status goes on last because it is popped first. co_must_login and co_get_plugins read
  // their results straight from the outer packet, so their rows build the reply without this
  // helper.
  return reply_bytes().push_netbuf(results).push(3L).str();
}

// Joins the fields in the order the client pops them, so that two swapped strings show up in one
// comparison. The leading space separates the text from the "ok" of outcome().
std::string grant_text(const qor::session_grant& g) {
  return " " + g.desk_private_key + "," + g.grid + "," + g.key + "," + g.session_id + "," + g.code +
         "," + std::to_string(g.channel_sequence) + "," + std::to_string(g.server) + "," +
         g.database_id;
}

// A granted session as the relay pushes it (the reverse of the pop order).
reply_bytes grant_results() {
  // Ends at the channel sequence, 42, which is pushed first and so popped last. The server and the
  // database id are an optional tail, left out here and covered by
  // GrantTailFillsServerAndDatabaseId.
  return reply_bytes()
      .push(42ULL)
      .push(std::string("123456789"))
      .push(std::string("sid"))
      .push(std::string("key"))
      .push(std::string("grid"))
      .push(std::string("dk"));
}

// gtest builds a new fixture for each test, so scripts, recorded requests and a broken endpoint do
// not carry over to the next one.
class ControlRpcTest : public testing::Test {
 protected:
  qor_test::scripted_relay peer;
  // Bound through peer, so peer must stay declared above it. A test that resets peer.client must
  // not use this reference afterwards.
  control_rpc& client = *peer.client;
};

// Each call's request as the relay receives it. The relay answers it so
// that a synchronous call returns.
TEST_F(ControlRpcTest, RequestBytesOfEveryCall) {
  // How to read the hex: a number is its bytes, lowest first, then their count, so 8080 is 90 1f
  // 02 and 0 is just 00. A string is its text and then its length as such a number: "1.2" is 31 2e
  // 32 03 01, an empty one 00. A bool is the letter T (54) or F (46). The call number closes the
  // packet, so the relay pops it first.
  struct row {
    long number;
    std::string reply;
    std::function<void(control_rpc&)> call;
    std::string request;  // hex
  };
  // The lambdas below hold these by reference, so they are declared before the rows and live as
  // long as them.
  unsigned long long sequence = 0;
  std::string id, key, subject, html, body;
  bool state = false;
  qor::session_grant grant;
  const std::string done = done_reply();
  const std::string plugins = reply_bytes().push(0U).push(3L).str();
  const std::string resolved = with_results(reply_bytes()
                                                .push(std::string())
                                                .push(0ULL)
                                                .push(std::string("s"))
                                                .push(std::string("k"))
                                                .push(std::string()));
  // Optional arguments change the length of a request. The extra 7 of co_my_configuration goes in
  // front of the other values, where it is popped last. An empty name for co_get_mail_template is
  // left out, giving just 2c 01. The last argument of co_session_transfer is left out for -1 but
  // sent as 00 for 0, so those two must not be merged.
  const std::vector<row> rows{
      {10, reply_bytes().push(true).push(3L).str(), [](control_rpc& c) { c.co_must_login(); },
       "0a 01"},
      {16, done, [](control_rpc& c) { c.co_cversion("1.2"); }, "31 2e 32 03 01 10 01"},
      {18, done, [](control_rpc& c) { c.co_language("de"); }, "64 65 02 01 12 01"},
      {22, done, [](control_rpc& c) { c.co_graceful_exit(); }, "16 01"},
      {23, done, [](control_rpc& c) { c.co_check_graceful(); }, "17 01"},
      {24, done, [](control_rpc& c) { c.co_notification("hi"); }, "68 69 02 01 18 01"},
      {25, done, [](control_rpc& c) { c.co_my_configuration(0, 8080, true, false); },
       "00 90 1f 02 54 46 19 01"},
      {25, done, [](control_rpc& c) { c.co_my_configuration(0, 8080, true, false, 7); },
       "07 01 00 90 1f 02 54 46 19 01"},
      {29, plugins, [](control_rpc& c) { c.co_get_plugins(); }, "1d 01"},
      {33, done, [](control_rpc& c) { c.co_login_plaintext("u", "p"); }, "75 01 01 70 01 01 21 01"},
      {38, done, [](control_rpc& c) { c.co_customization("c"); }, "63 01 01 26 01"},
      {39, done, [](control_rpc& c) { c.co_login_web("t"); }, "74 01 01 27 01"},
      {41, done, [](control_rpc& c) { c.co_close_session(); }, "29 01"},
      {42, done,
       [](control_rpc& c) {
         c.co_network_interfaces({"1.2.3.4", "5"});
       },
       "35 01 01 31 2e 32 2e 33 2e 34 07 01 02 01 2a 01"},
      {43, done, [](control_rpc& c) { c.co_login_filters({"aa"}); }, "61 61 02 01 01 01 2b 01"},
      {44, with_results(reply_bytes().push(std::string()).push(std::string()).push(std::string())),
       [&](control_rpc& c) { c.co_get_mail_template(subject, html, body, ""); }, "2c 01"},
      {44, with_results(reply_bytes().push(std::string()).push(std::string()).push(std::string())),
       [&](control_rpc& c) { c.co_get_mail_template(subject, html, body, "x"); }, "78 01 01 2c 01"},
      {49, with_results(reply_bytes().push(0U)), [](control_rpc& c) { c.co_get_session_info(); },
       "31 01"},
      {50, with_results(grant_results()), [&](control_rpc& c) { c.co_resume_session("r", grant); },
       "72 01 01 32 01"},
      // By code: the code and two empty strings.
      {51, resolved,
       [&](control_rpc& c) {
         // id and key are both input and output: the scripted reply sets them to "s" and "k". Each
         // of these three rows therefore sets its own starting values; with both left over, the
         // request would go by session id and key.
         id.clear();
         key.clear();
         c.co_resolve_session2("123", id, key, sequence);
       },
       "31 32 33 03 01 00 00 33 01"},
      {51, resolved,
       [&](control_rpc& c) {
         // A session id without a key does not count: the request is the same as with neither, and
         // "s" is not sent.
         id = "s";
         key.clear();
         c.co_resolve_session2("123", id, key, sequence);
       },
       "31 32 33 03 01 00 00 33 01"},
      // By session id and key, even with a code known.
      {51, resolved,
       [&](control_rpc& c) {
         // The code "123" gives way to an empty string, the leading 00, so the packet still holds
         // three strings.
         id = "s";
         key = "k";
         c.co_resolve_session2("123", id, key, sequence);
       },
       "00 73 01 01 6b 01 01 33 01"},
      {54, with_results(reply_bytes().push(false).push(std::string("r"))),
       [&](control_rpc& c) { c.co_session_transfer(false, state, -1); }, "46 36 01"},
      {54, with_results(reply_bytes().push(false).push(std::string("r"))),
       [&](control_rpc& c) { c.co_session_transfer(false, state, 1); }, "01 01 46 36 01"},
      {54, with_results(reply_bytes().push(false).push(std::string("r"))),
       [&](control_rpc& c) { c.co_session_transfer(false, state, 0); }, "00 46 36 01"},
      {55, done, [](control_rpc& c) { c.co_continue2(5, "dk", "sid"); },
       "05 01 64 6b 02 01 73 69 64 03 01 37 01"},
      {55, done, [](control_rpc& c) { c.co_continue2(0, "", "sid"); },
       "00 00 73 69 64 03 01 37 01"},
      {56, with_results(grant_results()), [&](control_rpc& c) { c.co_create_session2(grant); },
       "38 01"},
      {57, with_results(reply_bytes().push(std::string())),
       [](control_rpc& c) { c.co_i_am_client3("s", "k"); }, "00 73 01 01 6b 01 01 39 01"},
      {58, done, [](control_rpc& c) { c.co_features_root("f"); }, "66 01 01 3a 01"},
      {59, done,
       [](control_rpc& c) {
         // Popped from the end, "a" comes before "b", although the call names "b" first.
         c.co_features_unknown({"b", "a"});
       },
       "62 01 01 61 01 01 02 01 3b 01"},
      {60, done, [](control_rpc& c) { c.co_send_rec_data_confirm(); }, "3c 01"},
  };
  // The relay's record grows over the whole loop, so row i is checked against entry i. A call that
  // sent two requests, or none, would put the later rows out of step.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const row& r = rows[i];
    SCOPED_TRACE(r.request);
    // Must come before the call: without a script the request is held and a synchronous call would
    // run into its time-out.
    peer.relay->script(r.number, r.reply);
    EXPECT_EQ(outcome([&] {
                r.call(client);
                return std::string();
              }),
              "ok");
    // An asynchronous call can return before the relay has its request. This is an assertion
    // because seen()[i] would be out of range if the request never came.
    ASSERT_TRUE(peer.relay->wait_requests(i + 1));
    EXPECT_EQ(hex(peer.relay->seen()[i]), r.request);
  }
}

// How replies are read: results, errors, bad status words, short packets.
TEST_F(ControlRpcTest, RepliesAreCheckedAndDecoded) {
  qor::session_grant grant;
  std::string id, key;
  unsigned long long sequence = 0;
  const auto plugins = [&] {
    std::string text;
    for (const string_map& m : client.co_get_plugins())
      for (const auto& [k, v] : m) text += " " + k + "=" + v;
    return text;
  };
  // 7 and "db0" are values the caller already has. A reply without the tail must leave them alone,
  // which is why they reappear in the expected text.
  const auto create = [&] {
    grant = qor::session_grant{};
    grant.server = 7;
    grant.database_id = "db0";
    client.co_create_session2(grant);
    return grant_text(grant);
  };
  const auto resume = [&] {
    grant = qor::session_grant{};
    grant.server = 7;
    grant.database_id = "db0";
    client.co_resume_session("r", grant);
    return grant_text(grant);
  };
  const auto login = [&] {
    client.co_login_plaintext("u", "p");
    return std::string();
  };
  // The "old" values and the 9 show that the reply replaces all three. It is popped as redirect,
  // key, session id, sequence and a last string that is not returned but must be present: without
  // it the call fails, though the other four values could be filled.
  const auto resolve = [&] {
    id = "old";
    key = "old";
    sequence = 9;
    const std::string redirect = client.co_resolve_session2("1", id, key, sequence);
    return " " + redirect + "," + key + "," + id + "," + std::to_string(sequence);
  };
  const auto session_info = [&] {
    std::string text;
    for (const auto& [k, v] : client.co_get_session_info()) text += " " + k + "=" + v;
    return text;
  };
  const auto must_login = [&] { return std::string(client.co_must_login() ? " T" : " F"); };
  // This reply is pushed with the subject first, so the body is popped first, the other way round
  // from a grant.
  const auto mail = [&] {
    std::string subject = "s0", html = "h0", body = "b0";
    client.co_get_mail_template(subject, html, body, "");
    return " " + subject + "," + html + "," + body;
  };
  const auto transfer = [&] {
    bool state = false;
    const std::string result = client.co_session_transfer(false, state, -1);
    return " " + result + "," + (state ? "T" : "F");
  };
  const auto client3 = [&] { return " " + client.co_i_am_client3("s", "k"); };

  struct row {
    const char* name;
    long number;
    std::string reply;
    std::function<std::string()> call;
    std::string expected;
  };
  // Six bytes, lowest first, then their count 06. The 01 is the sixth byte, worth 256^5 = 2^40.
  // Used as an element count with no elements behind it, it has to end in a parsing error and not
  // in a huge reservation.
  const std::string two_to_the_40 = bytes("00 00 00 00 00 01 06");
  // A status that does not suit the call becomes a control_rpc::exception with code 1 and no text,
  // hence "rpc 1 ", while a packet that ends too early gives "error parsing packet". For the
  // 32-bit row, 0x100000011 is 2^32 + 17, so the low 32 bits leave 17.
  const std::vector<row> rows{
      {"error with text", 33, reply_bytes().push(std::string("bad login")).push(8L).push(1L).str(),
       login, "rpc 8 bad login"},
      {"error without text", 56, reply_bytes().push(16L).push(1L).str(), create, "rpc 16 "},
      {"error code kept as 32 bits", 33, reply_bytes().push(0x100000011L).push(1L).str(), login,
       "rpc 17 "},
      {"error on a void call", 55, reply_bytes().push(6L).push(1L).str(),
       [&] {
         client.co_continue2(0, "", "");
         return std::string();
       },
       "rpc 6 "},
      {"2 where 3 is expected", 29, reply_bytes().push(2L).str(), plugins, "rpc 1 "},
      {"3 where 2 is expected", 33, reply_bytes().push(3L).str(), login, "rpc 1 "},
      {"unknown status", 33, reply_bytes().push(4L).str(), login, "rpc 1 "},
      {"status 0", 10, reply_bytes().push(true).push(0L).str(), must_login, "rpc 1 "},
      {"empty reply", 33, "", login, "error parsing packet"},
      {"error code missing", 33, reply_bytes().push(1L).str(), login, "error parsing packet"},
      {"direct bool", 10, reply_bytes().push(false).push(3L).str(), must_login, "ok F"},
      {"plug-in list", 29,
       reply_bytes()
           .push(std::vector<string_map>{{{"name", "chat"}}, {{"name", "files"}, {"v", "2"}}})
           .push(3L)
           .str(),
       plugins, "ok name=chat name=files v=2"},
      {"plug-in count 2^40", 29, two_to_the_40 + reply_bytes().push(3L).str(), plugins,
       "error parsing packet"},
      {"map count 2^40", 49, with_results(reply_bytes().raw(two_to_the_40)), session_info,
       "error parsing packet"},
      {"session info", 49, with_results(reply_bytes().push(string_map{{"a", "1"}, {"b", "2"}})),
       session_info, "ok a=1 b=2"},
      {"created without tail", 56, with_results(grant_results()), create,
       "ok dk,grid,key,sid,123456789,42,7,db0"},
      {"resumed without tail", 50, with_results(grant_results()), resume,
       "ok dk,grid,key,sid,123456789,42,7,db0"},
      {"grant cut short", 56, with_results(reply_bytes().push(std::string("dk"))), create,
       "error parsing packet"},
      {"resolved", 51,
       with_results(reply_bytes()
                        .push(std::string("unused"))
                        .push(77ULL)
                        .push(std::string("sid"))
                        .push(std::string("key"))
                        .push(std::string("relay2.example:443"))),
       resolve, "ok relay2.example:443,key,sid,77"},
      {"resolve without the unused string", 51,
       with_results(reply_bytes()
                        .push(77ULL)
                        .push(std::string("sid"))
                        .push(std::string("key"))
                        .push(std::string(""))),
       resolve, "error parsing packet"},
      {"mail template", 44,
       with_results(reply_bytes()
                        .push(std::string("subject"))
                        .push(std::string("<p>"))
                        .push(std::string("body"))),
       mail, "ok subject,<p>,body"},
      {"transfer", 54, with_results(reply_bytes().push(true).push(std::string("done"))), transfer,
       "ok done,T"},
      {"transfer refused", 54, with_results(reply_bytes().push(false).push(std::string())),
       transfer, "ok ,F"},
      {"client redirect", 57, with_results(reply_bytes().push(std::string("r.example"))), client3,
       "ok r.example"},
      {"nested packet missing", 57, reply_bytes().push(3L).str(), client3, "error parsing packet"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Several rows share a number, 33 for instance, with different replies, so each reply is
    // scripted just before its own call.
    peer.relay->script(r.number, r.reply);
    EXPECT_EQ(outcome(r.call), r.expected);
  }
}

// With the tail present, the caller's 7 and "db0" are replaced by the relay's 3 and "db1".
// Resuming and creating a session read the same grant layout, so one reply serves both.
TEST_F(ControlRpcTest, GrantTailFillsServerAndDatabaseId) {
  reply_bytes full;
  // The relay pushes the tail first, so the client pops it last.
  full.push(std::string("db1"))
      .push(3)
      .push(42ULL)
      .push(std::string("123456789"))
      .push(std::string("sid"))
      .push(std::string("key"))
      .push(std::string("grid"))
      .push(std::string("dk"));
  for (long number : {50L, 56L}) {
    SCOPED_TRACE(number);
    peer.relay->script(number, with_results(full));
    // Made anew for each call, so that the second cannot pass on values left by the first.
    qor::session_grant grant;
    grant.server = 7;
    grant.database_id = "db0";
    if (number == 50)
      client.co_resume_session("r", grant);
    else
      client.co_create_session2(grant);
    EXPECT_EQ(grant_text(grant), " dk,grid,key,sid,123456789,42,3,db1");
  }
}

// A relay that never answers: the call fails after its own time-out and the
// late reply is dropped. The session transfer and the mail template are the
// user interface's queries, with a time-out of their own.
TEST_F(ControlRpcTest, SilentRelayTimesOut) {
  // Each row gives 0 to the time-out that should apply and 600 to the other, so a call that picks
  // the wrong one is still waiting when the test stops watching.
  struct row {
    long call_timeout;
    long query_timeout;
    std::function<void(control_rpc&)> call;
  };
  const std::vector<row> rows{
      {0, 600,
       [](control_rpc& c) {
         qor::session_grant grant;
         c.co_create_session2(grant);
       }},
      {0, 600, [](control_rpc& c) { c.co_login_plaintext("u", "p"); }},
      {600, 0,
       [](control_rpc& c) {
         bool state = false;
         c.co_session_transfer(false, state, -1);
       }},
      {600, 0,
       [](control_rpc& c) {
         std::string s, h, b;
         c.co_get_mail_template(s, h, b, "");
       }},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    client.set_timeouts(rows[i].call_timeout, rows[i].query_timeout);
    // Run apart, so that a call waiting for the wrong time-out fails the
    // test instead of hanging it: releasing the held call answers it.
    std::packaged_task<std::string()> task(
        [&] { return qor_test::failure_of([&] { rows[i].call(client); }); });
    // Taken before the task is moved into the thread, since the moved-from task no longer has a
    // result to hand out.
    std::future<std::string> result = task.get_future();
    std::thread caller(std::move(task));
    const bool in_time = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(in_time);
    // Answering the held request lets the call return, so the join below can finish.
    if (!in_time) peer.relay->release_held();
    caller.join();
    if (in_time) {
      EXPECT_EQ(result.get(), ":Error in 'wait'");
    }
  }
  // The endpoint is still usable.
  peer.relay->release_held();
  peer.relay->script(41, done_reply());
  EXPECT_EQ(qor_test::failure_of([&] { client.co_close_session(); }), "");
}

// Two different endings: a call already waiting when the endpoint breaks is ended with "cleared",
// while a call made afterwards is refused at the start and names the step that refused it.
TEST_F(ControlRpcTest, BrokenEndpointClearsTheCallThenRefusesCalls) {
  std::packaged_task<std::string()> task(
      [&] { return qor_test::failure_of([&] { client.co_get_session_info(); }); });
  std::future<std::string> result = task.get_future();
  std::thread caller(std::move(task));
  // The request must have reached the relay before the transport ends; otherwise the call could be
  // refused at the start instead of being cleared while it waits.
  ASSERT_TRUE(peer.relay->wait_requests(1));  // held: never answered
  peer.client_side.lower->end();
  caller.join();
  EXPECT_EQ(result.get(), "cleared");
  EXPECT_EQ(qor_test::failure_of([&] { client.co_close_session(); }), ":Error in 'async_call'");
  EXPECT_EQ(qor_test::failure_of([&] { client.co_graceful_exit(); }), ":Error in 'async_call'");
  EXPECT_EQ(qor_test::failure_of([&] { client.ping(); }), ":Error in 'ping'");
}

// The reply scripted here is an error with code 2. The synchronous call that follows shows that it
// neither surfaces in a later call nor harms the endpoint.
TEST_F(ControlRpcTest, AsynchronousCallsIgnoreTheirReplies) {
  // An error reply to an asynchronous call reaches nobody.
  peer.relay->script(24, reply_bytes().push(2L).push(1L).str());
  client.co_notification("n");
  ASSERT_TRUE(peer.relay->wait_requests(1));
  peer.relay->script(41, done_reply());
  EXPECT_EQ(qor_test::failure_of([&] { client.co_close_session(); }), "");
}

TEST_F(ControlRpcTest, PingSendsTheKeepAlive) {
  client.ping();
  EXPECT_TRUE(peer.relay->wait_pings(1));
  // A ping is counted apart from the calls. Waiting for it first gives the empty record a meaning,
  // since by then the relay has handled what was sent.
  EXPECT_TRUE(peer.relay->seen().empty());
}

// The count is checked on both sides of the reset, so the one disconnect is known to come from
// dropping the client. Its sink is then told that the connection is broken.
TEST_F(ControlRpcTest, DroppingTheClientDisconnectsItsTransport) {
  EXPECT_EQ(peer.client_side.lower->disconnects(), 0);
  peer.client.reset();
  EXPECT_EQ(peer.client_side.lower->disconnects(), 1);
  EXPECT_TRUE(peer.client_sink->wait_broken());
}

// Building a client on an empty endpoint succeeds. The error comes with each use, and is the same
// for a synchronous call, an asynchronous one and a ping.
TEST(ControlRpcEmptyEndpoint, EveryCallFailsWithGet) {
  const std::vector<std::function<void(control_rpc&)>> calls{
      [](control_rpc& c) { c.co_must_login(); },
      [](control_rpc& c) { c.co_language("de"); },
      [](control_rpc& c) { c.ping(); },
  };
  control_rpc empty{vopa::object<vopa::rpcWrapper>()};
  for (const auto& call : calls)
    EXPECT_EQ(qor_test::failure_of([&] { call(empty); }), ":Error in 'get'");

  // A multiplexer that has not started has no line RPC endpoint yet.
  vopa::object<vopa::rptSRMux> mux(new vopa::rptSRMux(vopa::refc_obj<vopa::rptSRMuxSink>()));
  // The client is handed out even though the multiplexer has no endpoint to give it, so a caller
  // learns of this from its first call and not from get_control_rpc.
  vopa::object<control_rpc> early = qor::get_control_rpc(mux);
  EXPECT_EQ(qor_test::failure_of([&] { early->co_close_session(); }), ":Error in 'get'");
}

}  // namespace
