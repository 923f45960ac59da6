// The handle against the relay stand-in in this process: what a connect
// learns, channels and pings through the callbacks, and how a connection
// ends: broken exactly once, from inside the call that ends it, and nothing
// after it.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "handle/autotransport_getters.h"
#include "handle/handle_test_support.h"
#include "http/cgi_params.h"
#include "tls/log_capture.h"

namespace {

using handle_test::recorder;
using strings = std::vector<std::string>;

// Gives "(none)" when the getter reports failure, which the tests below use to see that a handle
// has no connection. An empty text stays an empty text.
std::string text_of(int (*get)(autotransport*, const char**, int*), autotransport* h) {
  const char* text = nullptr;
  int length = 0;
  if (!get(h, &text, &length)) return "(none)";
  return std::string(text, static_cast<std::size_t>(length));
}

// Splits the "key=value&key=value" text into a map with its values decoded. A value can itself be
// such a list: info::reproduce is parsed a second time in its own test.
vopa::cgi_param_map connect_options(autotransport* h) {
  return vopa::cgi_parse_param(text_of(&autotransport_get_connect_options, h), '&', '=');
}

// Passes on the result of autotransport_send: 1 when the data was taken, 0 when there is no live
// connection to take it.
int send_text(autotransport* h, long long channel, const std::string& text) {
  vopa::netbuf data = vopa::netbuf::from_string(text);
  return autotransport_send(h, channel, data.get_ptr());
}

// The user pointer is the strings vector given to autotransport_set_report; a plain function
// pointer has no other way to reach it.
void collect_report(void* user, const char* text) { static_cast<strings*>(user)->push_back(text); }

class Connect : public handle_test::standin_test {};

TEST_F(Connect, LearnsTheRelayAndCarriesChannelsAndPings) {
  std::unique_ptr<standin::relay_standin> relay = start_relay();
  recorder caller;
  handle_test::handle h;
  aim(h, *relay);
  strings reported;
  // Set before the connect, so that what is reported during the connect is caught as well.
  autotransport_set_report(h, &collect_report, &reported);
  ASSERT_EQ(caller.connect(h), 1);

  EXPECT_EQ(text_of(&autotransport_get_server, h), "standin");
  EXPECT_EQ(text_of(&autotransport_get_original, h), "127.0.0.1:" + std::to_string(relay->port()));
  EXPECT_EQ(text_of(&autotransport_get_connection_def, h),
            "grid_conf=standin&grid_id=standin&tv_protocol=1");
  const vopa::cgi_param_map options = connect_options(h);
  EXPECT_EQ(options.at("info::transport"), "direct");
  // The key must be there even when nothing was captured: at() would throw if it were missing.
  EXPECT_EQ(options.at("info::reproduce"), "") << "not captured";
  EXPECT_EQ(transport_test::compact(options.at("info::description")).substr(0, 17),
            "direct 127.0.0.1:");
  EXPECT_EQ(vopa::create_connection_def_from_autotransport(h)->get_grid_conf(), "Grid\\standin");
  EXPECT_FALSE(reported.empty());

  const long long secure = autotransport_open_channel_ssl(h, "TEST_ECHO");
  const long long plain = autotransport_open_channel(h, "TEST_ECHO");
  // Channel numbers given to the caller start above 1 and rise with each open; the error check
  // further down relies on this when it expects plain + 1.
  ASSERT_GT(secure, 1);
  ASSERT_GT(plain, secure);
  // Large enough that the echo may arrive in several pieces, so the test waits for a total size
  // and not for a single callback.
  const std::string big(70000, 's');
  EXPECT_EQ(send_text(h, secure, big), 1);
  EXPECT_EQ(send_text(h, plain, "plain"), 1);
  EXPECT_EQ(caller.wait_for_data(secure, big.size()), big);
  EXPECT_EQ(caller.wait_for_data(plain, 5), "plain");
  vopa::netbuf payload = vopa::netbuf::from_string("p1");
  EXPECT_EQ(autotransport_ping(h, payload.get_ptr()), 1);
  // A null payload is allowed and comes back as a pong without text.
  EXPECT_EQ(autotransport_ping(h, nullptr), 1);
  EXPECT_TRUE(caller.wait_for("pong p1"));
  EXPECT_TRUE(caller.wait_for("pong "));
  EXPECT_GT(autotransport_last_received(h), 0);

  // Opening succeeds even for a channel that is going to fail; the error arrives later through the
  // callback, under the number the open gave out.
  EXPECT_EQ(autotransport_open_channel_ssl(h, "TEST_ERROR") > 1, true);
  EXPECT_TRUE(caller.wait_for("error " + std::to_string(plain + 1) + " test error"));
  // Data on channels 0 and 1 must not reach the caller. rfind with position 0 finds the text only
  // at the start of a line, so 0 means a line that begins with it.
  for (const std::string& line : caller.lines()) {
    EXPECT_NE(line.rfind("received 0 ", 0), 0u) << line;
    EXPECT_NE(line.rfind("received 1 ", 0), 0u) << line;
  }
  EXPECT_EQ(caller.count("broken"), 0);
}

// How the caller ends a live connection.
struct ending {
  const char* name;
  // A plain function pointer, which the lambdas below convert to because they capture nothing.
  void (*end)(handle_test::handle& h);
};

std::ostream& operator<<(std::ostream& out, const ending& e) { return out << e.name; }

class EndWhileConnected : public handle_test::standin_test,
                          public testing::WithParamInterface<ending> {};

TEST_P(EndWhileConnected, BrokenRunsOnceInsideTheCallAndNothingFollows) {
  std::unique_ptr<standin::relay_standin> relay = start_relay();
  recorder caller;
  // Held by pointer so that the test can destroy the handle at a chosen moment and then look for
  // late callbacks.
  auto h = std::make_unique<handle_test::handle>();
  aim(*h, *relay);
  ASSERT_EQ(caller.connect(*h), 1);
  const long long channel = autotransport_open_channel_ssl(*h, "TEST_ECHO");
  EXPECT_EQ(send_text(*h, channel, "before"), 1);
  // A full round trip first, so that the channel is known to work before the connection is ended.
  ASSERT_EQ(caller.wait_for_data(channel, 6), "before");
  // Echoes still on their way find the connection gone.
  EXPECT_EQ(send_text(*h, channel, std::string(200000, 'x')), 1);

  GetParam().end(*h);
  // Checked without waiting: "broken" has to be there by the time the ending call returns, and it
  // must have run on this very thread.
  EXPECT_EQ(caller.count("broken"), 1);
  ASSERT_EQ(caller.broken_threads().size(), 1u);
  EXPECT_EQ(caller.broken_threads()[0], std::this_thread::get_id());
  EXPECT_TRUE(connection_closed(1));
  // A copy of what was heard so far. Everything below is measured against it, including echoes
  // that were still on their way.
  const strings seen = caller.lines();
  EXPECT_EQ(seen.back(), "broken");

  // These calls need a handle to work on, so they are skipped when the ending has taken it away.
  if (h->get()) {
    EXPECT_EQ(send_text(*h, channel, "after"), 0);
    handle_test::expect_getters_fail(*h);
    autotransport_disconnect(*h);
  }
  h.reset();
  // Neither the second disconnect nor the destruction of the handle may add a line, least of all
  // another "broken".
  EXPECT_EQ(caller.lines(), seen);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, EndWhileConnected,
    testing::Values(ending{"disconnect", [](handle_test::handle& h) { autotransport_disconnect(h); }},
                    ending{"remove", [](handle_test::handle& h) { h.remove(); }}),
    [](const testing::TestParamInfo<ending>& info) { return std::string(info.param.name); });

TEST_F(Connect, ARelayThatDropsTheConnectionIsHeardOnceAndTheHandleStaysConnected) {
  std::unique_ptr<standin::relay_standin> relay = start_relay();
  recorder caller;
  handle_test::handle h;
  aim(h, *relay);
  ASSERT_EQ(caller.connect(h), 1);
  // The relay must have seen the connection before it can drop it; without this wait, drop(1)
  // could come too early.
  ASSERT_TRUE(relay_told([](const standin::relay_event& e) { return e.name == "mux"; }));
  ASSERT_TRUE(relay->drop(1));
  ASSERT_TRUE(caller.wait_for("broken"));
  // No call of the test is running when the relay hangs up, so the callback comes from another
  // thread, unlike in EndWhileConnected.
  EXPECT_NE(caller.broken_threads()[0], std::this_thread::get_id());

  // The getters still answer; traffic fails.
  EXPECT_EQ(text_of(&autotransport_get_server, h), "standin");
  // The failure values differ by call: 0 for send and ping, but -1 for opening a channel, whose
  // good results are channel numbers.
  EXPECT_EQ(send_text(h, 2, "late"), 0);
  EXPECT_EQ(autotransport_open_channel_ssl(h, "TEST_ECHO"), -1);
  EXPECT_EQ(autotransport_ping(h, nullptr), 0);
  // The break has already been reported, so disconnecting now must stay silent.
  autotransport_disconnect(h);
  EXPECT_EQ(caller.lines(), strings{"broken"});
}

TEST_F(Connect, ConnectingAgainEndsTheOldConnectionFirstAndGoesOnInTheList) {
  std::unique_ptr<standin::relay_standin> relay = start_relay();
  recorder first;
  recorder second;
  recorder third;
  recorder fourth;
  handle_test::handle h;
  // Each connect on the same handle takes the next entry of this list: first direct, then
  // https-direct, then nothing is left.
  aim(h, *relay, "direct,https-direct");
  ASSERT_EQ(first.connect(h), 1);
  EXPECT_EQ(connect_options(h).at("info::transport"), "direct");

  ASSERT_EQ(second.connect(h), 1);
  // The old connection's end is told to the callbacks it was made with and not to the new ones,
  // and it happens inside the second connect on this thread.
  EXPECT_EQ(first.lines(), strings{"broken"});
  EXPECT_EQ(first.broken_threads().at(0), std::this_thread::get_id());
  EXPECT_EQ(connect_options(h).at("info::transport"), "https-direct");
  const long long channel = autotransport_open_channel_ssl(h, "TEST_ECHO");
  EXPECT_EQ(send_text(h, channel, "second"), 1);
  EXPECT_EQ(second.wait_for_data(channel, 6), "second");

  // The list is used up: the live connection ends, nothing connects.
  EXPECT_EQ(third.connect(h), 0);
  // A connect that finds no candidate still ends the live connection first, so the handle is left
  // without one.
  EXPECT_EQ(second.count("broken"), 1);
  EXPECT_EQ(second.broken_threads().at(0), std::this_thread::get_id());
  EXPECT_TRUE(third.lines().empty());
  EXPECT_EQ(text_of(&autotransport_get_server, h), "(none)");

  // A disconnect drops the selection: the next one starts over.
  autotransport_disconnect(h);
  // Works although the list was used up, because a new selection begins again at its first entry.
  EXPECT_EQ(fourth.connect(h), 1);
  // The second connection was already reported as broken by the third connect; neither the
  // disconnect nor the fourth connect may repeat it.
  EXPECT_EQ(second.count("broken"), 1);
}

TEST_F(Connect, TheReconnectQueueReachesOnlySelectionsBuiltAfterIt) {
  std::unique_ptr<standin::relay_standin> relay = start_relay();
  recorder first;
  recorder second;
  handle_test::handle h;
  aim(h, *relay);
  autotransport_report_transports(h);
  // The order matters: the selection already stands when the queue is enabled, so the first
  // connect still goes without it.
  autotransport_enable_reconnect_queue(h);
  ASSERT_EQ(first.connect(h), 1);
  EXPECT_EQ(count_events("rq"), 0) << "the selection was built before";

  // Drops the old selection, so that the next connect builds one that includes the queue.
  autotransport_disconnect(h);
  ASSERT_EQ(second.connect(h), 1);
  EXPECT_TRUE(relay_told([](const standin::relay_event& e) { return e.name == "rq"; }));
  // An echo shows that channels work over the queue just as they do without it.
  const long long channel = autotransport_open_channel_ssl(h, "TEST_ECHO");
  EXPECT_EQ(send_text(h, channel, "queued"), 1);
  EXPECT_EQ(second.wait_for_data(channel, 6), "queued");
  autotransport_disconnect(h);
  EXPECT_EQ(second.count("broken"), 1);
}

TEST_F(Connect, ACallbackThatThrowsDoesNotStopLaterOnes) {
  std::unique_ptr<standin::relay_standin> relay = start_relay();
  recorder caller;
  handle_test::handle h;
  aim(h, *relay);
  // Throws from every event the recorder hears, and is set before the connect so that no event
  // escapes it.
  caller.on_event = [](const std::string&) { throw std::runtime_error("callback fault"); };
  log_capture logs;
  ASSERT_EQ(caller.connect(h), 1);
  const long long channel = autotransport_open_channel_ssl(h, "TEST_ECHO");
  EXPECT_EQ(send_text(h, channel, "one"), 1);
  ASSERT_TRUE(caller.wait_for("received " + std::to_string(channel) + " one"));
  EXPECT_EQ(send_text(h, channel, "two"), 1);
  // The second echo is the real check: the callback for the first one has already thrown, and
  // delivery must go on regardless.
  EXPECT_TRUE(caller.wait_for("received " + std::to_string(channel) + " two"));
  EXPECT_EQ(autotransport_ping(h, nullptr), 1);
  EXPECT_TRUE(caller.wait_for("pong "));
  // The exception is not swallowed silently; its text has to turn up in the log.
  EXPECT_FALSE(logs.matching("callback fault").empty());
}

TEST_F(Connect, TheReproduceTextNamesTheMethodButHoldsNoPassword) {
  std::unique_ptr<standin::relay_standin> relay = start_relay();
  recorder caller;
  handle_test::handle h;
  aim(h, *relay, "wstun-direct");
  autotransport_set_http_proxy_account(h, "me", "sec ret");
  // Capturing must be on before the connect. Otherwise info::reproduce stays empty, as in the
  // first test of this fixture.
  autotransport_set_capture_reproduce(h, 1);
  ASSERT_EQ(caller.connect(h), 1);

  const std::string text = text_of(&autotransport_get_connect_options, h);
  // Only the part before the space is searched for, so the password is found however the space in
  // it may be encoded.
  EXPECT_EQ(text.find("sec"), std::string::npos) << text;
  const vopa::cgi_param_map options = connect_options(h);
  EXPECT_EQ(options.at("info::transport"), "wstun-direct");
  // Compares the whole map: the user name is kept, and no other entry, such as one for the
  // password, may be added.
  EXPECT_EQ(vopa::cgi_parse_param(options.at("info::reproduce"), '&', '='),
            (vopa::cgi_param_map{{"force", "wstun-direct"}, {"http_proxy_user", "me"}}));
}

struct refusal {
  const char* name;
  // How the relay answers the first handshake; the test makes later ones succeed.
  standin::mux_answer_kind answer;
};

std::ostream& operator<<(std::ostream& out, const refusal& r) { return out << r.name; }

class RefusedFirst : public handle_test::standin_test,
                     public testing::WithParamInterface<refusal> {};

// The relay refuses the first candidate's handshake (a 500 it closes after,
// or an answer without the protocol after which it would keep the stream
// open); the second candidate, TLS to the same port, is accepted.
TEST_P(RefusedFirst, TheRefusedConnectionEndsAndTheNextCandidateConnects) {
  std::unique_ptr<standin::relay_standin> relay = start_relay([](standin::mux_settings& mux) {
    mux.answer = GetParam().answer;
    // Limits the bad answer to one stream, so that the second candidate meets a relay that behaves
    // normally.
    mux.answer_streams = 1;
  });
  recorder caller;
  handle_test::handle h;
  aim(h, *relay, "direct,https-direct");
  ASSERT_EQ(caller.connect(h), 1);
  EXPECT_EQ(connect_options(h).at("info::transport"), "https-direct");
  // For the answer without the protocol the relay would keep the stream open, so the closing has
  // to come from the handle's side.
  EXPECT_TRUE(connection_closed(1)) << "the refused connection stays open";
  // One refused and one accepted; a third would mean that a candidate was tried twice.
  EXPECT_EQ(mux_connections(), 2);
  const long long channel = autotransport_open_channel_ssl(h, "TEST_ECHO");
  EXPECT_EQ(send_text(h, channel, "second"), 1);
  EXPECT_EQ(caller.wait_for_data(channel, 6), "second");
  // A "broken" for the refused attempt would be a second line. The caller hears only about the
  // connection it was given.
  EXPECT_TRUE(caller.lines().size() == 1u) << "only the echo";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RefusedFirst,
    testing::Values(refusal{"server_error", standin::mux_answer_kind::server_error},
                    refusal{"no_protocol", standin::mux_answer_kind::no_protocol}),
    [](const testing::TestParamInfo<refusal>& info) { return std::string(info.param.name); });

}  // namespace
