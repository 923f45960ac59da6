/*
 * Drives the client without a network: a fake transport records the frames it sends, and the tests
 * feed reply bytes back on a channel. In most tests a fixture holds the transport, the sink and
 * the client. Calls are made through it, replies are delivered, and the futures, the sink's
 * records and the sent frames are then checked. Calls are numbered from 1 in the order they are
 * made, and a reply finds its call by that number, so the tests write the ids by hand. A test sets
 * the connection state through the test access before or between its calls.
 */
#include "relay/webapi2_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log/errlog.h"
#include "relay/webapi2_client_proxy.h"
#include "relay/webapi2_request.h"
#include "support/exception_text.h"
#include "support/fuzz/input_pieces.h"
#include "vopa-rpt/relay/webapi2_fake_transport.h"
#include "vopa-rpt/relay/webapi2_test_access.h"
#include "vopa-rpt/relay/webapi2_wire.h"

namespace {

using access = vopa::webapi2_client_test_access;
using vopa::fut;
using vopa::refc_obj;
using vopa::webapi2_client;
using webapi2_test::failure_frame;
using webapi2_test::json;
using webapi2_test::read_request;
using webapi2_test::reply_frame;

// The channel the fixture opens with and delivers on by default; a test that needs a foreign
// channel uses the next number, 8.
constexpr long long channel = 7;

// Keeps what the client tells its sink, for the tests to compare afterwards. The callbacks take a
// lock because the client may report from another thread than the test's.
class recording_sink : public vopa::webapi2::i_sink {
 public:
  void on_connected() override {}
  void on_connect_options(const std::map<std::string, std::string>&) override {}
  void on_closed(const vopa::exception& reason) override {
    std::lock_guard<std::mutex> guard(m_lock);
    closed.push_back(reason.description());
  }
  void on_weblogin(const std::string& token) override {
    std::lock_guard<std::mutex> guard(m_lock);
    logins.push_back(token);
  }
  // Both in order of arrival. An empty string in logins means the token was removed, which is
  // different from no entry at all, where the token was left alone.
  std::vector<std::string> closed, logins;

 private:
  std::mutex m_lock;
};

// "value:<json>", "error:<text>" or "pending".
std::string state(const fut<qorjson::element>& f) {
  // The failure has to be looked for first: get() throws for a future that has no value, and any
  // vopa::exception from it is read as "pending" below.
  if (const vopa::exception* e = f.try_exception()) return "error:" + e->description();
  try {
    return "value:" + f.get().to_javascript();
  } catch (const vopa::exception&) {
    return "pending";
  }
}

// A client over the fake transport.
struct fixture {
  // Declared first so that it is destroyed last: members go in reverse order, so the client and
  // the sink are released while the fake transport still stands.
  webapi2_test::fake_transport_scope scope;
  refc_obj<recording_sink> sink{new recording_sink};
  refc_obj<webapi2_client> client;

  explicit fixture(std::map<std::string, std::string> options = {{"noping", ""}})
      : client(new webapi2_client(options, sink)) {}

  webapi2_test::fake_transport& fake() { return scope.fake(); }
  // Hands the client a new fake handle and the channel directly, so calls made after it are sent
  // as frames and don't start the connect step.
  void open() { access::open(*client, webapi2_test::fake_transport::new_handle(), channel); }
  fut<qorjson::element> call(const std::string& method, const std::string& params = "null",
                             bool front = false) {
    // A true front puts the request ahead of those already waiting; its id still follows the order
    // of the calls.
    return client->call_int(method, json(params), front);
  }
  // The bytes need not be one whole frame: they may hold several, or a part of one that later
  // calls complete.
  void deliver(const std::string& bytes, long long on = channel) {
    access::received(*client, on, vopa::netbuf::from_string(bytes));
  }
  std::vector<webapi2_test::request> requests() {
    std::vector<webapi2_test::request> out;
    for (const std::string& f : fake().frames()) out.push_back(read_request(f));
    return out;
  }
  ~fixture() {
    // The handle the test opened with is the client's to delete, as after a break.
    access::release_transport(*client);
  }
};

TEST(Webapi2Client, RequestsHaveTheirGoldenBytes) {
  fixture f;
  f.client->set_session_params({{"hl", "en"}, {"hs", "T"}});
  f.open();
  f.call("utils/echo/1");
  f.call("m", R"({"a":5})");
  // In these bytes a value comes before its size, as "hl" before 02 01, while the frame's length
  // leads and leaves itself out: 0x24 is 36, and with its own 4 bytes the frame has 40. The
  // expected strings need their explicit lengths because they begin with zero bytes, where a plain
  // C string would end. The literals are split after some escapes because a following letter such
  // as the "e" of "en" would be read as another hex digit.
  const std::vector<std::string> frames = f.fake().frames();
  ASSERT_EQ(frames.size(), 2u);
  // Length; the session parameters (keys and values, count 2); params null
  // and its size 1; the method; call id 1.
  EXPECT_EQ(frames[0], std::string("\0\0\0\x24"
                                   "hl\x02\x01" "en\x02\x01" "hs\x02\x01" "T\x01\x01" "\x02\x01"
                                   "\x00" "\x01\x01"
                                   "utils/echo/1\x0c\x01"
                                   "\x01\x01",
                                   40));
  // No session parameters the second time; {"a":5} is the number 5 (kind 4)
  // under the key "a", count 1, kind 3: 11 bytes.
  EXPECT_EQ(frames[1], std::string("\0\0\0\x12"
                                   "\x05\x01\x04\x01" "a\x01\x01" "\x01\x01" "\x03\x01"
                                   "\x0b\x01"
                                   "m\x01\x01"
                                   "\x02\x01",
                                   22));
  for (const auto& sent : f.fake().sent) EXPECT_EQ(sent.channel, channel);
}

TEST(Webapi2Client, RepliesSetAndClearTheSessionToken) {
  // One call made with the token "OLD", its reply, and what must be left of the token and told to
  // the sink.
  struct row {
    const char* method;
    const char* reply;  // null: the call failed (the id alone)
    const char* token;  // "hs" afterwards; null: removed
    std::vector<std::string> logins;
  };
  // The rows fix where a token is taken from. A login reads data.sid and ignores result.hs, and an
  // empty or non-string sid removes the token. Other methods read result.hs. The invalid-session
  // error removes the token, another error does not. A logout removes it even when the call fails,
  // unless its reply brings a new one.
  const std::vector<row> rows = {
      {"utils/login/1", R"({"data":{"sid":"T1"}})", "T1", {"T1"}},
      {"utils/login/1", R"({"result":{"hs":"X"}})", "OLD", {}},
      {"utils/login/1", R"({"data":{"sid":""}})", nullptr, {""}},
      {"utils/login/1", R"({"data":{"sid":5}})", nullptr, {""}},
      {"users/query/1", R"({"result":{"hs":"T2"}})", "T2", {"T2"}},
      {"users/query/1", R"({"result":{"errors":{"_":"/webapi/invalid-session"}}})", nullptr, {""}},
      {"users/query/1", R"({"result":{"errors":{"_":"/webapi/other"}}})", "OLD", {}},
      {"users/query/1", nullptr, "OLD", {}},
      {"utils/logout/1", R"({"result":{}})", nullptr, {""}},
      {"utils/logout/1", R"({"result":{"hs":"T3"}})", "T3", {"T3"}},
      {"utils/logout/1", nullptr, nullptr, {""}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.method) + " " + (r.reply ? r.reply : "(failed)"));
    fixture f;
    f.client->set_session_params({{"hl", "en"}, {"hs", "OLD"}});
    f.open();
    fut<qorjson::element> result = f.call(r.method);
    f.deliver(r.reply ? reply_frame(1, r.reply) : failure_frame(1));
    // A failed call's description is ":" here, so with the prefix from state() it reads "error::".
    EXPECT_EQ(state(result), r.reply ? "value:" + json(r.reply).to_javascript() : "error::");
    EXPECT_EQ(f.sink->logins, r.logins);
    EXPECT_EQ(f.client->get_session_token(), r.token ? r.token : "");

    // Two more calls: the first shows whether the change is sent, the second that it is not sent
    // again.
    f.call("next/1");
    f.call("after/1");
    const auto sent = f.requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(sent[0].has_session);
    EXPECT_EQ(sent[0].session.at("hs"), "OLD");
    // A change goes with the next request only, and "hl" stays.
    EXPECT_EQ(sent[1].has_session, !r.logins.empty());
    if (sent[1].has_session) {
      EXPECT_EQ(sent[1].session.count("hs") ? sent[1].session.at("hs") : "<none>",
                r.token ? r.token : "<none>");
      EXPECT_EQ(sent[1].session.at("hl"), "en");
    }
    EXPECT_FALSE(sent[2].has_session);
  }
}

TEST(Webapi2Client, TheFirstCallStartsTheConnectStep) {
  fixture f;
  // The channel reads -1 before anything was started and 0 once the connect step is under way; the
  // call itself makes the change, without an open().
  EXPECT_EQ(access::channel(*f.client), -1);
  fut<qorjson::element> first = f.call("a/1");
  EXPECT_EQ(access::channel(*f.client), 0);
  // The fake relay cannot be reached: the connect step fails the call.
  EXPECT_EQ(qor_test::failure_of([&] { first.sync(20000); }), "cannot connect");
  EXPECT_TRUE(f.fake().frames().empty());
  // The handle was deleted and the sink told before the call failed.
  EXPECT_EQ(f.fake().deleted_count(), 1);
  EXPECT_EQ(f.sink->closed, std::vector<std::string>{"cannot connect"});
}

TEST(Webapi2Client, EchoJumpsTheQueueOfRequestsWaitingForTheChannel) {
  fixture f;
  // Marks the client as connecting, so the calls below are queued and start no connect step of
  // their own.
  access::connecting(*f.client);
  f.call("first/1", R"({"n":1})");
  f.call("second/1", R"({"n":2})");
  f.call("utils/echo/1", "{}", true);
  EXPECT_TRUE(f.fake().frames().empty());  // nothing goes out while connecting
  f.open();
  access::flush(*f.client);
  const auto sent = f.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].method, "utils/echo/1");
  // The echo was called third and keeps id 3, though it is sent first: queue order and numbering
  // are independent.
  EXPECT_EQ(sent[0].id, 3u);
  EXPECT_EQ(sent[1].method, "first/1");
  EXPECT_EQ(sent[1].params, R"({"n":1})");
  EXPECT_EQ(sent[2].method, "second/1");
}

TEST(Webapi2Client, AFailedSendFailsItsCallAlone) {
  fixture f;
  f.open();
  // Names the second send, which is b's. The call after it must still go out, under id 3, and take
  // its reply.
  f.fake().failing_sends = {2};
  fut<qorjson::element> a = f.call("a/1"), b = f.call("b/1"), c = f.call("c/1");
  EXPECT_EQ(state(b), "error:broken");
  EXPECT_EQ(state(a), "pending");
  f.deliver(reply_frame(3, R"({"result":{}})"));
  EXPECT_EQ(state(c), R"(value:{"result":{}})");
  EXPECT_EQ(state(a), "pending");
}

TEST(Webapi2Client, ABreakDuringAFlushDeletesTheHandleOnlyAfterItsSends) {
  fixture f;
  access::connecting(*f.client);
  // Holds the futures so that each call's outcome can be read after the break.
  std::vector<fut<qorjson::element>> calls;
  for (const char* m : {"a/1", "b/1", "c/1"}) calls.push_back(f.call(m));
  f.open();

  // The break arrives while the flush is in its first send.
  int deleted_during_flush = -1;
  // Set after open() and still reached, since open() sends nothing of the queue; the flush does.
  // If the hook never ran, deleted_during_flush would stay -1 and the check for 0 would fail.
  f.fake().hook_at_send = 1;
  f.fake().hook = [&] {
    access::broken(*f.client);
    deleted_during_flush = f.fake().deleted;
  };
  access::flush(*f.client);

  EXPECT_EQ(deleted_during_flush, 0);
  EXPECT_EQ(f.fake().deleted, 1);  // by the flush, after its last send
  // The flush goes on with its remaining sends after the break, which is why the handle has to
  // outlive it: deleting it inside the hook would leave the second and third send without one.
  EXPECT_EQ(f.fake().frames().size(), 3u);
  for (const auto& c : calls) EXPECT_EQ(state(c), "error:broken");
  EXPECT_EQ(f.sink->closed, std::vector<std::string>{"broken"});
  // The break finished the client, so a further call throws from call_int itself and yields no
  // future.
  EXPECT_EQ(qor_test::failure_of([&] { f.call("d/1"); }),
            vopa::exception::function("call_int").description());
}

TEST(Webapi2Client, ABreakOutsideAFlushDeletesTheHandleAtOnce) {
  fixture g;
  g.open();
  // Takes the transport away without finishing the client. A later call therefore still returns a
  // future, already failed, where a finished client would throw.
  access::release_transport(*g.client);
  EXPECT_EQ(g.fake().deleted, 1);
  EXPECT_EQ(access::transport(*g.client), nullptr);
  // A request taken while there is no transport fails.
  EXPECT_EQ(state(g.call("e/1")), "error:broken");
}

TEST(Webapi2Client, RepliesAreFramedAcrossBlocksAndOnlyTheirChannelCounts) {
  // Two frames back to back, so the whole delivery also checks that reading goes on after the
  // first. The second reply is an array, not an object.
  const std::string two = reply_frame(1, R"({"result":{"a":1}})") + reply_frame(2, R"([1,"x"])");
  // Whole, then cut into pieces of 1, 2, 3, ... bytes.
  for (bool pieces : {false, true}) {
    SCOPED_TRACE(pieces ? "in pieces" : "whole");
    fixture f;
    f.open();
    fut<qorjson::element> a = f.call("a/1"), b = f.call("b/1");
    // Carries id 1, as a's real reply does: if the channel were not checked, a would be settled
    // with {} and the comparison below would fail.
    f.deliver(reply_frame(1, "{}"), channel + 1);  // another channel: dropped
    std::vector<std::string> seen;
    auto look = [&] { seen.push_back(state(a) + " " + state(b)); };
    if (pieces) {
      qor::fuzz::for_each_piece(reinterpret_cast<const uint8_t*>(two.data()), two.size(),
                                [&](const uint8_t* p, size_t n) {
                                  f.deliver(std::string(reinterpret_cast<const char*>(p), n));
                                });
    } else {
      f.deliver(two);
    }
    look();
    EXPECT_EQ(seen.back(), R"(value:{"result":{"a":1}} value:[1,"x"])");
  }
}

TEST(Webapi2Client, BadRepliesFailTheirCallsNotTheProcess) {
  fixture f;
  f.open();
  // Builds an encoded value of nested arrays from the inside out, as a value's size and kind
  // follow its content. A depth of 1 gives 00 01 01 02 01, which is [null]; each further level
  // adds 4 bytes.
  auto nested = [](int depth) {
    // The innermost null, then per level the item count 1 and the array kind.
    std::string body(1, '\0');
    for (int i = 0; i < depth; ++i) body += std::string("\x01\x01\x02\x01", 4);
    return body;
  };
  auto frame = [](const std::string& payload, unsigned long long id) {
    // The id is pushed behind the payload and the length put in front, so any payload, even an
    // undecodable one, reaches the call with that id.
    vopa::netbuf body = vopa::netbuf::from_string(payload);
    vopa::vopa_packet<unsigned long long>::push(body, id);
    return vopa::packetize(body).to_string();
  };
  f.client->set_session_params({{"hs", "OLD"}});
  fut<qorjson::element> deep = f.call("utils/logout/1"), fine = f.call("b/1"),
                        garbage = f.call("utils/logout/1");
  // Deeper than the decoder allows, so the call must fail instead of exhausting the stack; the 100
  // levels sent next are within the limit and decode.
  f.deliver(frame(nested(qorjson::max_depth + 50), 1));
  f.deliver(frame(nested(100), 2));
  f.deliver(frame("\x07\x01", 3));  // an unknown kind
  f.deliver(std::string("\0\0\0\x01\x05", 5));  // too short for an id: dropped
  EXPECT_NE(state(deep).find("error:"), std::string::npos);
  EXPECT_NE(state(garbage).find("error:"), std::string::npos);
  // Nine characters are "value:" and the first three brackets, enough to show that the nested
  // arrays came through.
  EXPECT_EQ(state(fine).substr(0, 9), "value:[[[");
  // An undecodable reply leaves the token alone, even for a logout.
  EXPECT_EQ(f.client->get_session_token(), "OLD");
  EXPECT_TRUE(f.sink->logins.empty());
}

TEST(Webapi2Client, AFrameOverTheCapEndsTheStream) {
  struct row {
    unsigned int announced;
    int disconnects;
  };
  // The cap itself is accepted, one byte more is refused, and so is the largest length four bytes
  // can hold.
  for (const row r : {row{vopa::webapi2::max_reply_size, 0}, row{vopa::webapi2::max_reply_size + 1u, 1},
                      row{0xffffffffu, 1}}) {
    SCOPED_TRACE(r.announced);
    fixture f;
    f.open();
    fut<qorjson::element> a = f.call("a/1");
    // The length goes highest byte first; 0xffffffff becomes four ff bytes. The casts keep the low
    // 8 bits of each shift.
    const std::string header{static_cast<char>(r.announced >> 24),
                             static_cast<char>(r.announced >> 16),
                             static_cast<char>(r.announced >> 8), static_cast<char>(r.announced)};
    f.deliver(header + "partial");
    EXPECT_EQ(f.fake().disconnects, r.disconnects);
    // After a refused frame nothing more is read.
    f.deliver(reply_frame(1, "{}"));
    // Pending for two reasons: after a refused length the stream is over, while in the first row
    // the frame is still incomplete and the second delivery counts as more of its body.
    EXPECT_EQ(state(a), "pending");
  }
}

TEST(Webapi2Client, AFinishedClientRefusesCallsAndTellsItsSinkOnce) {
  fixture f;
  // The first reason stays: finishing again with another one must not reach the sink.
  access::finish(*f.client, "stop");
  access::finish(*f.client, "broken");
  EXPECT_EQ(f.sink->closed, std::vector<std::string>{"stop"});
  EXPECT_EQ(qor_test::failure_of([&] { f.call("a/1"); }),
            vopa::exception::function("call_int").description());
  EXPECT_TRUE(f.fake().frames().empty());
}

TEST(Webapi2Client, DestructionFailsPendingCallsWithClearing) {
  webapi2_test::fake_transport_scope scope;
  refc_obj<recording_sink> sink(new recording_sink);
  // Declared outside the block so that it outlives the client and can be read after the
  // destruction.
  fut<qorjson::element> pending;
  {
    refc_obj<webapi2_client> client(new webapi2_client({{"noping", ""}}, sink));
    // Keeps the call waiting in the queue, so it is still unanswered when the block drops the
    // client.
    access::connecting(*client);
    client->set_session_params({{"hs", "T"}});
    pending = client->call_int("utils/logout/1", json("null"), false);
  }
  EXPECT_EQ(state(pending), "error:clearing");
  EXPECT_EQ(sink->closed, std::vector<std::string>{"close"});
  // The failed logout cleared the token; the sink, gone by then, hears nothing.
  EXPECT_TRUE(sink->logins.empty());
}

TEST(Webapi2Client, TheProxyRenewsItsClientWithTheLastToken) {
  webapi2_test::fake_transport_scope scope;
  refc_obj<vopa::webapi2_client_proxy::proxy_sink> proxy(
      new vopa::webapi2_client_proxy::proxy_sink(std::map<std::string, std::string>{{"noping", ""}}));
  // get() makes no client, so it fails as long as get_or_make() was not called.
  EXPECT_FALSE(qor_test::failure_of([&] { proxy->get(); }).empty());
  // Stored before a client exists; the renewed client's first request below must carry "hl" from
  // here along with the later token.
  proxy->store_session_params({{"hl", "de"}});

  refc_obj<webapi2_client> first = proxy->get_or_make();
  // While its client is usable the proxy hands out the same one.
  EXPECT_EQ(proxy->get_or_make(), first);
  access::open(*first, webapi2_test::fake_transport::new_handle(), channel);
  first->call_int("utils/login/1", json("{}"), false);
  access::received(*first, channel,
                   vopa::netbuf::from_string(reply_frame(1, R"({"data":{"sid":"T9"}})")));
  // Finishing the client is what makes the proxy build another on the next get_or_make().
  access::finish(*first, "broken");
  access::release_transport(*first);

  refc_obj<webapi2_client> second = proxy->get_or_make();
  EXPECT_FALSE(second == first);
  EXPECT_EQ(second->get_session_token(), "T9");
  access::open(*second, webapi2_test::fake_transport::new_handle(), channel);
  second->call_int("x/1", json("null"), false);
  const auto frames = scope.fake().frames();
  // The scope collects the frames of both clients: the first is the login, the second the renewed
  // client's x/1.
  ASSERT_EQ(frames.size(), 2u);
  const auto renewed = read_request(frames[1]);
  EXPECT_EQ(renewed.session, (std::map<std::string, std::string>{{"hl", "de"}, {"hs", "T9"}}));
  EXPECT_EQ(renewed.id, 1u);  // a new client numbers its calls afresh
  // No fixture is used here, so the test ends the client and releases its handle itself.
  access::finish(*second, "stop");
  access::release_transport(*second);
}

// At namespace scope because the log callback captures nothing; the lock is there as lines may be
// written from another thread.
std::mutex log_lock;
std::vector<std::string> log_lines;

TEST(Webapi2Client, NeitherTheTokenNorTheParametersReachTheLog) {
  // Lets lines logged by earlier tests drain first, so they don't reach the callback set next.
  vopa::errlog::wait_for_flush();
  vopa::errlog::set_logline_callback_all([](const char* line, unsigned long length) {
    std::lock_guard<std::mutex> guard(log_lock);
    log_lines.emplace_back(line, length);
  });
  {
    // Lives in its own block, so what the client logs while it is destroyed is collected as well.
    fixture f({{"noping", ""}, {"connect", "relay.example:443"}, {"product", "desk"}});
    f.client->set_session_params({{"hs", "OLD-TOKEN-1"}, {"hl", "en"}});
    f.open();
    f.call("utils/login/1", R"({"user":"alice","password":"PASS-WORD-2"})");
    f.deliver(reply_frame(1, R"({"data":{"sid":"NEW-TOKEN-3"}})"));
    f.call("utils/echo/1");
    f.deliver(reply_frame(2, R"({"result":{"info":"hello","server":"s1"}})"));
    f.call("utils/logout/1");
    f.deliver(failure_frame(3));
  }
  // Waits before the callback is removed, or lines still queued would not be searched.
  vopa::errlog::wait_for_flush();
  vopa::errlog::set_logline_callback_all(nullptr);
  std::lock_guard<std::mutex> guard(log_lock);
  std::string all;
  for (const std::string& line : log_lines) all += line + "\n";
  for (const char* secret : {"OLD-TOKEN", "NEW-TOKEN", "PASS-WORD", "alice"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in\n" << all;
  // These lines must be present, which also proves that the log was really collected: with an
  // empty log the search for secrets would pass without showing anything.
  for (const char* shown : {"address: relay.example:443 product: desk", "calling utils/login/1",
                            "new session token", "info: \"hello\"", "server: \"s1\"", "error: :"})
    EXPECT_NE(all.find(shown), std::string::npos) << shown << " not in\n" << all;
}

TEST(Webapi2Client, CallersOnManyThreadsGetTheirOwnReplies) {
  fixture f;
  f.open();
  constexpr int threads = 4, calls_each = 50;
  std::atomic<bool> done{false};
  // The relay's side: answers every request with its own method name.
  std::thread relay([&] {
    // Counts the frames answered so far and is kept across rounds, so each request gets one reply
    // although frames() returns the whole list again.
    size_t answered = 0;
    while (!done.load()) {
      const auto frames = f.fake().frames();
      for (; answered < frames.size(); ++answered) {
        const auto r = read_request(frames[answered]);
        f.deliver(reply_frame(r.id, "\"" + r.method + "\""));
      }
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> callers;
  // Atomic because the caller threads count into it at the same time.
  std::atomic<int> right{0};
  for (int t = 0; t < threads; ++t) {
    // Takes t by value, since the loop changes it while the thread runs.
    callers.emplace_back([&, t] {
      for (int i = 0; i < calls_each; ++i) {
        const std::string method = std::to_string(t) + "/" + std::to_string(i);
        // Each method name is unique, such as "2/17", so a reply handed to the wrong call shows as
        // a mismatch and is not counted.
        if (f.call(method).sync(20000).to_javascript() == "\"" + method + "\"") ++right;
      }
    });
  }
  for (auto& c : callers) c.join();
  // Set after the callers have joined: a relay stopped earlier would leave them waiting for
  // replies.
  done = true;
  relay.join();
  EXPECT_EQ(right.load(), threads * calls_each);
}

}  // namespace
