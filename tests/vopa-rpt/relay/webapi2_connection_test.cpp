// A web API client's connection against the relay stand-in in this process,
// which serves WEBAPI2 with its knobs: the echo that goes first when a token
// is held, the keep-alive (with a short interval) that sends only with a
// token and not with "noping", a relay that cannot be reached, a relay
// without the service, and a connection the relay breaks.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "handle/handle_test_support.h"
#include "json/element.h"
#include "net/socket_test_support.h"
#include "relay/webapi2.h"
#include "relay/webapi2_client.h"
#include "support/exception_text.h"
#include "support/wait_until.h"
#include "tools/relay/webapi_service.h"

namespace {

using namespace std::chrono_literals;
using options_map = std::map<std::string, std::string>;
using strings = std::vector<std::string>;

// Upper bound for the waits in these cases; failure() hands it to sync() as the bare count 30000.
constexpr std::chrono::milliseconds limit{30000};
// Longer than any case: no periodic echo unless a case shortens it.
constexpr long long no_keepalive_ms = 3600 * 1000;

// What a client tells its owner, one line each.
class recording_sink final : public vopa::webapi2::i_sink {
 public:
  void on_connected() override { add("connected"); }
  void on_connect_options(const options_map& options) override {
    // Only the transport is kept, so a case can compare with "options direct" whatever else the
    // options hold. Without that key the line is "options " with its trailing blank.
    add("options " + (options.count("info::transport") ? options.at("info::transport") : ""));
  }
  void on_closed(const vopa::exception& reason) override { add(std::string("closed ") + reason.what()); }
  void on_weblogin(const std::string& token) override {
    {
      // The lock ends with this inner block because add() takes the same mutex, which is not
      // recursive; holding it across the call would deadlock.
      std::lock_guard<std::mutex> hold(m_mutex);
      m_token = token;
    }
    // The line leaves the token's text out, so cases can compare whole lists without knowing it;
    // token() gives the text.
    add(token.empty() ? "weblogin cleared" : "weblogin");
  }

  // Returns a copy, so the caller can walk it while the client's threads go on adding lines.
  strings lines() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_lines;
  }
  std::string token() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_token;
  }
  bool wait_for(const std::string& line) {
    return qor_test::wait_until(
        [&] {
          // Each poll takes a fresh copy and looks at it from the start, so a line that arrived
          // before the wait began counts too. The match is on the whole line.
          for (const std::string& l : lines())
            if (l == line) return true;
          return false;
        },
        limit);
  }

 private:
  void add(const std::string& line) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_lines.push_back(line);
  }
  std::mutex m_mutex;
  strings m_lines;
  std::string m_token;
};

// The reason a call fails with; "" when it yields a value.
std::string failure(const vopa::fut<qorjson::element>& call) {
  return qor_test::failure_of([&] { call.sync(limit.count()); });
}

// Holds one relay and the service it offers. Cases make clients through client() and then judge
// them from both sides: by what the sink was told and by the relay's "webapi" events, which
// asked(), echoes() and connection_of() read.
class WebapiConnection : public handle_test::standin_test {
 protected:
  void TearDown() override {
    relay.reset();
    // The interval is shared by the whole process, so a short one set by a case is put back before
    // the next test.
    vopa::webapi2::x_keepalive_interval_ms = 30000;
    handle_test::standin_test::TearDown();
  }

  void start(bool with_webapi = true) {
    relay = start_relay([&](standin::mux_settings& mux) {
      if (with_webapi) webapi.add_to(mux.services);
    });
  }
  options_map options(int port = 0) const {
    // Port 0 stands for the running relay's port, so start() must have come first in that case.
    return {{"connect", "127.0.0.1:" + std::to_string(port ? port : relay->port())},
            {"force", "direct"},
            {"retry", "0"},
            {"product", "webapi-test"}};
  }
  // A client of its own whose references the case can count.
  vopa::refc_obj<vopa::webapi2_client> client(const options_map& opts, vopa::refc_obj<recording_sink>& sink,
                                              long long keepalive_ms = no_keepalive_ms) {
    // Set before the constructor runs. It is not a setting of one client: the latest call of
    // client() decides the value, so cases that compare several clients pass the same one.
    vopa::webapi2::x_keepalive_interval_ms = keepalive_ms;
    sink = vopa::refc_obj<recording_sink>(new recording_sink);
    return vopa::refc_obj<vopa::webapi2_client>(
        new vopa::webapi2_client(opts, vopa::refc_obj<vopa::webapi2::i_sink>(sink.get())));
  }
  // A token the relay handed out, from a login of a client of its own.
  std::string login() {
    vopa::refc_obj<recording_sink> sink;
    vopa::refc_obj<vopa::webapi2_client> c = client(options(), sink);
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and this method
    // returns a string.
    EXPECT_EQ(failure(c->call_int("utils/login/1", qorjson::element(), false)), "");
    // Compared without a wait: once the login call has its value, both the client and its sink
    // must already hold the token.
    EXPECT_EQ(c->get_session_token(), sink->token());
    c->stop();
    return sink->token();
  }
  // The methods the relay was asked on one connection, in order, with the
  // answer: "utils/echo/1 result".
  strings asked(int connection) {
    strings found;
    for (const standin::relay_event& e : events.events())
      if (e.name == "webapi" && e.connection == connection)
        found.push_back(e.field("method") + " " + e.field("answer"));
    return found;
  }
  int echoes(int connection) {
    int n = 0;
    // rfind with position 0 tests for a prefix, and the bool adds 0 or 1. The blank after the
    // method keeps a longer name such as "utils/echo/10" out of the count.
    for (const std::string& line : asked(connection)) n += line.rfind("utils/echo/1 ", 0) == 0;
    return n;
  }
  // The relay's number of the connection that carried the method last.
  int connection_of(const std::string& method) {
    // Stays 0 when no event matches; otherwise a later match replaces an earlier one.
    int found = 0;
    for (const standin::relay_event& e : events.events())
      if (e.name == "webapi" && e.field("method") == method) found = e.connection;
    return found;
  }

  standin::webapi_service webapi;  // outlives the relay
  std::unique_ptr<standin::relay_standin> relay;
};

TEST_F(WebapiConnection, QueuedCallsGoOutOnceOpenPrecededByTheEchoWhenATokenIsHeld) {
  start();
  const std::string token = login();
  ASSERT_FALSE(token.empty());

  vopa::refc_obj<recording_sink> sink;
  vopa::refc_obj<vopa::webapi2_client> c = client(options(), sink);
  c->set_session_params({{"hs", token}, {"hl", "en"}});
  // Both calls are made before either is waited for, so they can queue while the connection is
  // still being opened.
  const vopa::fut<qorjson::element> first = c->call_int("first/1", qorjson::element(), false);
  const vopa::fut<qorjson::element> second = c->call_int("second/1", qorjson::element(), false);
  // A method the relay does not implement still yields a value, with the error inside it, so there
  // is no exception text here.
  EXPECT_EQ(failure(first), "");
  EXPECT_EQ(failure(second), "");
  const int connection = connection_of("first/1");
  // The exact list shows one echo ahead of the calls and the calls in the order they were made.
  // The one-hour interval keeps periodic echoes out of it.
  EXPECT_EQ(asked(connection),
            (strings{"utils/echo/1 result", "first/1 not-implemented", "second/1 not-implemented"}));
  EXPECT_EQ(first.get().c_get("result.errors._")->to_javascript(), "\"/webapi/not-implemented\"");
  // No "weblogin" line: this token was given by the case, not received in a reply.
  EXPECT_EQ(sink->lines(), strings{"options direct"});

  c->stop();
  EXPECT_TRUE(sink->wait_for("closed stop"));
  // The one reference left is the case's own. The count is polled because the others may be
  // dropped only after stop() has returned.
  EXPECT_TRUE(qor_test::wait_until([&] { return c->refc_count() == 1; }, limit))
      << "the connection and its tasks let the client go";
}

TEST_F(WebapiConnection, WithoutATokenNothingGoesFirstAndTheServersRepliesAreMatchedById) {
  start();
  webapi.set_knobs({.reorder = 2, .reply_id = standin::webapi_reply_id::duplicate});
  vopa::refc_obj<recording_sink> sink;
  vopa::refc_obj<vopa::webapi2_client> c = client(options(), sink);
  const vopa::fut<qorjson::element> login = c->call_int("utils/login/1", qorjson::element(), false);
  const vopa::fut<qorjson::element> other = c->call_int("other/1", qorjson::element(), false);
  EXPECT_EQ(failure(login), "");
  EXPECT_EQ(failure(other), "");
  EXPECT_EQ(asked(connection_of("other/1")), (strings{"utils/login/1 data", "other/1 not-implemented"}));
  // The sid is in the login's answer, so finding it here shows that the reply reached its own call
  // despite the reordering.
  EXPECT_NE(login.get().c_get("data.sid"), nullptr);
  EXPECT_EQ(c->get_session_token(), sink->token());
  // A single "weblogin" line: the repeated reply must not report the token a second time.
  EXPECT_EQ(sink->lines(), (strings{"options direct", "weblogin"}));

  // A reply with an id never issued completes nothing; the stop fails it.
  webapi.set_knobs({.reply_id = standin::webapi_reply_id::unknown});
  const vopa::fut<qorjson::element> lost = c->call_int("lost/1", qorjson::element(), false);
  // Without this wait the stop could end the call before the relay had seen it, and the reply with
  // the unknown id would go untested.
  ASSERT_TRUE(events.wait_for([](const standin::relay_event& e) { return e.field("method") == "lost/1"; }, limit));
  c->stop();
  // The waiting call fails with "broken" while the sink hears "stop": a call and the owner are
  // told different reasons.
  EXPECT_EQ(failure(lost), "broken");
  EXPECT_TRUE(sink->wait_for("closed stop"));
  // The future is dropped unread, so the text can only come from call_int itself throwing on a
  // stopped client.
  EXPECT_EQ(qor_test::failure_of([&] { c->call_int("late/1", qorjson::element(), false); }),
            std::string(vopa::exception::function("call_int").what()));
}

TEST_F(WebapiConnection, TheKeepAliveEchoesOnlyWithATokenAndNotWithNoping) {
  start();
  const std::string token = login();
  options_map noping = options();
  noping["noping"] = "";

  vopa::refc_obj<recording_sink> plain_sink, noping_sink, control_sink;
  vopa::refc_obj<vopa::webapi2_client> plain = client(options(), plain_sink, 10);
  vopa::refc_obj<vopa::webapi2_client> quiet = client(noping, noping_sink, 10);
  // This client does hold a token, so "noping" is the only thing that can keep its echoes back;
  // the plain client is the reverse, with no token and no "noping".
  quiet->set_session_params({{"hs", token}});
  EXPECT_EQ(failure(plain->call_int("plain/1", qorjson::element(), false)), "");
  EXPECT_EQ(failure(quiet->call_int("quiet/1", qorjson::element(), false)), "");
  // The control, made last with the same interval, has echoed three times:
  // the others' keep-alives have run at least as often by then.
  vopa::refc_obj<vopa::webapi2_client> control = client(options(), control_sink, 10);
  control->set_session_params({{"hs", token}});
  EXPECT_EQ(failure(control->call_int("control/1", qorjson::element(), false)), "");
  const int control_connection = connection_of("control/1");
  // Four, because the first echo is the one sent on opening with a token; the other three come
  // from the keep-alive.
  ASSERT_TRUE(qor_test::wait_until([&] { return echoes(control_connection) >= 4; }, limit));

  EXPECT_EQ(asked(connection_of("plain/1")), strings{"plain/1 not-implemented"}) << "no token";
  // The full list has no echo at all, so "noping" also holds back the one that would go ahead of
  // the first call.
  EXPECT_EQ(asked(connection_of("quiet/1")), strings{"quiet/1 not-implemented"}) << "noping";
  // How many echoes there are depends on timing, so each line other than the call is checked
  // instead of the whole list.
  for (const std::string& line : asked(control_connection))
    if (line != "control/1 not-implemented") {
      EXPECT_EQ(line, "utils/echo/1 result");
    }
  // The list holds pointers so that the loop makes no further references to the clients.
  for (auto* each : {&plain, &quiet, &control}) (*each)->stop();
}

TEST_F(WebapiConnection, ARelayThatCannotBeReachedFailsTheQueuedCalls) {
  // Stays alive through the case and keeps its port taken, so no other program can start listening
  // there.
  socket_test::loopback_socket closed(AF_INET, socket_test::loopback_socket::bound_only);
  vopa::refc_obj<recording_sink> sink;
  vopa::webapi2::x_keepalive_interval_ms = no_keepalive_ms;
  relay = nullptr;
  vopa::refc_obj<vopa::webapi2_client> c = client(
      {{"connect", "127.0.0.1:" + std::to_string(closed.port())}, {"force", "direct"}, {"retry", "0"}}, sink);
  const vopa::fut<qorjson::element> first = c->call_int("first/1", qorjson::element(), false);
  const vopa::fut<qorjson::element> second = c->call_int("second/1", qorjson::element(), false);
  EXPECT_EQ(failure(first), "cannot connect");
  EXPECT_EQ(failure(second), "cannot connect");
  // Two calls failed but the closing is reported once, and no "options" line appears because no
  // connection came about.
  EXPECT_EQ(sink->lines(), strings{"closed cannot connect"});
  EXPECT_EQ(qor_test::failure_of([&] { c->call_int("late/1", qorjson::element(), false); }),
            std::string(vopa::exception::function("call_int").what()));
  // The case never calls stop(): the failed connect alone must make the client's own work release
  // it.
  EXPECT_TRUE(qor_test::wait_until([&] { return c->refc_count() == 1; }, limit));
}

TEST_F(WebapiConnection, ARelayWithoutTheServiceEndsTheClientAsStopped) {
  start(false);
  vopa::refc_obj<recording_sink> sink;
  vopa::refc_obj<vopa::webapi2_client> c = client(options(), sink);
  const vopa::fut<qorjson::element> call = c->call_int("first/1", qorjson::element(), false);
  // The relay is reached here, so the call fails as "broken" and not with "cannot connect" as in
  // the case above.
  EXPECT_EQ(failure(call), "broken");
  EXPECT_TRUE(sink->wait_for("closed stop"));
  // Shows that the client did ask for WEBAPI2 and that the relay recorded a result for that open,
  // so the end did not come before the request.
  EXPECT_TRUE(relay_told([](const standin::relay_event& e) {
    return e.name == "open" && e.field("service") == "WEBAPI2" && !e.field("result").empty();
  }));
  EXPECT_TRUE(qor_test::wait_until([&] { return c->refc_count() == 1; }, limit));
}

TEST_F(WebapiConnection, ABrokenConnectionFailsItsCallsAndEndsTheKeepAlive) {
  start();
  const std::string token = login();
  vopa::refc_obj<recording_sink> sink;
  vopa::refc_obj<vopa::webapi2_client> c = client(options(), sink, 10);
  c->set_session_params({{"hs", token}});
  EXPECT_EQ(failure(c->call_int("first/1", qorjson::element(), false)), "");
  const int connection = connection_of("first/1");
  // The first echo belongs to the opening; a second one proves that the keep-alive was running
  // before the break.
  ASSERT_TRUE(qor_test::wait_until([&] { return echoes(connection) >= 2; }, limit));

  webapi.set_knobs({.break_connection = true});
  const vopa::fut<qorjson::element> call = c->call_int("last/1", qorjson::element(), false);
  EXPECT_EQ(failure(call), "broken");
  EXPECT_TRUE(sink->wait_for("closed broken"));
  // Back to the defaults, so that the control client further down gets ordinary answers.
  webapi.set_knobs({});
  const strings at_break = asked(connection);
  ASSERT_FALSE(at_break.empty());
  // Only the answer is compared, from the blank on: "last/1 break" gives " break". With a 10 ms
  // interval an echo may be the request that meets the break, so the method is left open.
  EXPECT_EQ(at_break.back().substr(at_break.back().find(' ')), " break");

  // The keep-alive let the client go: nothing holds it but this case.
  EXPECT_TRUE(qor_test::wait_until([&] { return c->refc_count() == 1; }, limit));
  vopa::refc_obj<recording_sink> control_sink;
  vopa::refc_obj<vopa::webapi2_client> control = client(options(), control_sink, 10);
  control->set_session_params({{"hs", token}});
  EXPECT_EQ(failure(control->call_int("control/1", qorjson::element(), false)), "");
  // One echo on opening and two periodic ones: the control's keep-alive has run at the same
  // interval, which gives a surviving one on the broken connection time to show itself.
  ASSERT_TRUE(qor_test::wait_until([&] { return echoes(connection_of("control/1")) >= 3; }, limit));
  EXPECT_EQ(asked(connection), at_break) << "no echo after the break";
  control->stop();
}

}  // namespace
