/*
 * Drives an RPC endpoint from both sides over an in-memory transport. A message is a header line
 * and a payload: an outgoing call is headed by its number, and a reply by "result" and the number
 * it answers. Delivered messages go straight to the endpoint, which either settles one of its own
 * calls or queues the handler on the executor it was given. With the manual executor a handler
 * runs only when the test calls execute_tasks; the tests that need real concurrency rebuild the
 * endpoint on the scheduler pool.
 */
#include "rpc/rpc_wrapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "runtime/manual_executor.h"
#include "runtime/scheduler.h"
#include "relay/memory_transport.h"
#include "support/wait_until.h"

namespace {

using vopa_test::memory_transport;
using reply_handle = vopa::object<vopa::rpcWrapperSink::reply>;

// Records what the endpoint reports and leaves the answer to on_call. The two counters are atomic
// because events may arrive on another thread than the one that checks them.
struct test_sink : vopa::rpcWrapperSink {
  std::function<void(const vopa::netbuf&, reply_handle)> on_call;
  std::vector<std::string> payloads;
  std::atomic<int> broken_count{0};
  std::atomic<int> pings{0};

  void func(const vopa::netbuf& payload, reply_handle reply) override {
    payloads.push_back(payload.to_string());
    // Without a handler the reply is dropped unsent, which the endpoint turns into an empty
    // answer.
    if (on_call) on_call(payload, reply);
  }
  void broken() override { ++broken_count; }
  void pinged() override { ++pings; }
};

std::string error_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const vopa::exception& e) {
    return e.what();
  }
  return "no exception";
}

// An endpoint on an in-memory transport whose incoming calls wait for the
// test to run them, unless a test picks another executor.
class RpcWrapperTest : public testing::Test {
 protected:
  void SetUp() override { make(handlers); }
  void TearDown() override {
    // The transport holds the endpoint as its sink and the endpoint holds
    // the transport: break the cycle.
    lower->set_sink(vopa::object<rptTransportSink>());
  }

  // Replaces transport and endpoint, so call numbers and sent messages start afresh. The sink
  // stays the same, and its payloads and counters carry over from one round to the next. The old
  // transport lets go of its endpoint first, or the two would keep each other alive.
  void make(const vopa::executor& ex) {
    if (lower) lower->set_sink(vopa::object<rptTransportSink>());
    lower = vopa::object<memory_transport>(new memory_transport);
    wrapper = vopa::object<vopa::rpcWrapper>(new vopa::rpcWrapper(lower, sink, ex));
    lower->set_sink(wrapper);
  }

  vopa_test::manual_executor handlers;
  vopa::object<test_sink> sink{new test_sink};
  vopa::object<memory_transport> lower;
  vopa::object<vopa::rpcWrapper> wrapper;
};

TEST_F(RpcWrapperTest, CallsAreNumberedFromOne) {
  vopa::rpcCalls::call first = wrapper->async_call(vopa::netbuf::from_string("a"));
  vopa::rpcCalls::call second = wrapper->async_call(vopa::netbuf());
  EXPECT_EQ(lower->sent(), (std::vector<std::string>{"1\na", "2\n"}));
  EXPECT_EQ(first->number(), 1u);
  EXPECT_EQ(second->number(), 2u);
}

TEST_F(RpcWrapperTest, OutOfOrderRepliesWakeTheRightCallers) {
  std::string got[2];
  std::thread callers[2];
  for (int i = 0; i < 2; ++i) {
    callers[i] = std::thread([&, i] {
      got[i] = wrapper->call(vopa::netbuf::from_string("q" + std::to_string(i)), nullptr)
                   .to_string();
    });
  }
  // Each call is "<number>\n<question>"; answer it with its own question,
  // the later call first.
  std::map<unsigned long long, std::string> questions;
  // Either thread may have called first, so the number is read from each message. If q1 went out
  // first, the map holds 1 for q1 and 2 for q0, and the reverse walk below answers q0 first.
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string message = lower->wait_sent(i);
    const std::size_t line_feed = message.find('\n');
    questions[std::stoull(message.substr(0, line_feed))] = message.substr(line_feed + 1);
  }
  EXPECT_EQ(questions.size(), 2u);
  for (auto it = questions.rbegin(); it != questions.rend(); ++it)
    lower->deliver("result " + std::to_string(it->first) + "\nanswer " + it->second);
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(got[0], "answer q0");
  EXPECT_EQ(got[1], "answer q1");
}

TEST_F(RpcWrapperTest, ReplyWithoutLineFeedCompletesWithEmptyPayload) {
  wrapper->async_call(vopa::netbuf());
  wrapper->async_call(vopa::netbuf());
  vopa::rpcCalls::call third = wrapper->async_call(vopa::netbuf());
  // Without a line feed the whole message is the header. Calls 1 and 2 stay pending, so the reply
  // is matched by number and not by age.
  lower->deliver("result 3");
  EXPECT_EQ(third->wait(nullptr).to_string(), "");
}

// How an incoming call is answered, by what the handler does with its reply.
TEST_F(RpcWrapperTest, IncomingCallsAreAnsweredOnce) {
  struct row {
    const char* name;
    std::function<void(reply_handle)> handler;
    std::string answer;
  };
  const std::vector<row> rows{
      {"sent", [](reply_handle r) { r->send(vopa::netbuf::from_string("P")); }, "result 17\nP"},
      {"dropped unsent", [](reply_handle) {}, "result 17\n"},
      {"sent twice",
       [](reply_handle r) {
         r->send(vopa::netbuf::from_string("P"));
         EXPECT_EQ(error_text([&] { r->send(vopa::netbuf::from_string("again")); }),
                   ":Error in 'send'");
       },
       "result 17\nP"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    make(handlers);
    // The sink outlives make, so the payload of the round before has to be removed.
    sink->payloads.clear();
    sink->on_call = [&](const vopa::netbuf&, reply_handle reply) { r.handler(reply); };
    lower->deliver("17\npayload");
    EXPECT_TRUE(lower->sent().empty());  // the handler runs on its executor
    handlers.execute_tasks();
    EXPECT_EQ(sink->payloads, (std::vector<std::string>{"payload"}));
    EXPECT_EQ(lower->sent(), (std::vector<std::string>{r.answer}));
  }
}

TEST_F(RpcWrapperTest, KeptReplyIsSentLater) {
  reply_handle kept;
  // Holding on to the handle is what delays the answer; letting go of it here would send an empty
  // one.
  sink->on_call = [&](const vopa::netbuf&, reply_handle reply) { kept = reply; };
  // The caller's id is the header up to the blank. It is sent back as text, so it need not be a
  // number.
  lower->deliver("abc junk\n");
  handlers.execute_tasks();
  EXPECT_TRUE(lower->sent().empty());
  kept->send(vopa::netbuf::from_string("late"));
  EXPECT_EQ(lower->sent(), (std::vector<std::string>{"result abc\nlate"}));
}

TEST_F(RpcWrapperTest, KeepAliveAndStrayReplies) {
  // Number 0 is the keep-alive and belongs to no call, as calls are numbered from one. It raises
  // pings, while the unknown number 5 is ignored without a disconnect.
  lower->deliver("result 0\n");
  lower->deliver("result 5\n");  // never called
  EXPECT_EQ(sink->pings, 1);
  EXPECT_EQ(lower->disconnects(), 0);

  wrapper->ping();
  EXPECT_EQ(lower->sent(), (std::vector<std::string>{"result 0\n"}));
}

TEST_F(RpcWrapperTest, MalformedMessageDisconnects) {
  // None of the three has an id in its header: an empty line, an empty message, and a line of
  // blanks.
  for (const char* message : {"\npayload", "", "   \nx"}) {
    SCOPED_TRACE(message);
    make(handlers);
    lower->deliver(message);
    EXPECT_EQ(lower->disconnects(), 1);
  }
}

TEST_F(RpcWrapperTest, FailingHandlerDisconnects) {
  sink->on_call = [](const vopa::netbuf&, reply_handle) {
    // The exception leaves the handler inside execute_tasks; the endpoint catches it there and
    // ends the connection.
    throw vopa::exception::function("handler");
  };
  lower->deliver("4\nx");
  handlers.execute_tasks();
  EXPECT_EQ(lower->disconnects(), 1);
}

TEST_F(RpcWrapperTest, TimedOutCallDropsItsLateReply) {
  long no_wait = 0;
  // The question is sent and takes number 1, but a wait of zero gives up at once. The late reply
  // is then neither a ping nor an error, and the next call gets number 2.
  EXPECT_EQ(error_text([&] { wrapper->call(vopa::netbuf::from_string("q"), &no_wait); }),
            ":Error in 'wait'");
  lower->deliver("result 1\nlate");
  EXPECT_EQ(sink->pings, 0);
  EXPECT_EQ(lower->disconnects(), 0);
  EXPECT_EQ(wrapper->async_call(vopa::netbuf())->number(), 2u);
}

TEST_F(RpcWrapperTest, BrokenClearsWaitingCallsAndCloses) {
  std::string outcome;
  std::thread caller([&] { outcome = error_text([&] { wrapper->call(vopa::netbuf(), nullptr); }); });
  // The call must be on the wire before the transport ends. If the end came first, the call would
  // be refused with an error of its own instead of being cleared while it waits.
  lower->wait_sent(0);
  lower->end();
  caller.join();
  EXPECT_EQ(outcome, "cleared");
  EXPECT_EQ(sink->broken_count, 1);
  EXPECT_FALSE(wrapper->get_rptTransport());
  EXPECT_EQ(error_text([&] { wrapper->async_call(vopa::netbuf()); }), ":Error in 'async_call'");
  EXPECT_EQ(error_text([&] { wrapper->ping(); }), ":Error in 'ping'");
  // Only the first call was ever sent; the refused call and ping put nothing on the wire.
  EXPECT_EQ(lower->sent().size(), 1u);

  // Reopened, a call still fails: the transport is gone.
  wrapper->clear_closed();
  EXPECT_EQ(error_text([&] { wrapper->async_call(vopa::netbuf()); }), ":Error in 'get'");
}

TEST_F(RpcWrapperTest, FailedSendFailsTheCall) {
  lower->fail_sends = true;
  // The send error reaches the caller directly, and the call is taken out of the table.
  EXPECT_EQ(error_text([&] { wrapper->async_call(vopa::netbuf()); }), ":Error in 'send'");
  lower->fail_sends = false;
  lower->deliver("result 1\n");  // nothing pending under 1 any more
  EXPECT_EQ(lower->disconnects(), 0);
}

TEST_F(RpcWrapperTest, DestructionClearsPendingCalls) {
  vopa::rpcCalls::call pending = wrapper->async_call(vopa::netbuf());
  // The transport's handle has to go first; while it holds the endpoint, the reset below would not
  // destroy it.
  lower->set_sink(vopa::object<rptTransportSink>());
  wrapper.reset();
  EXPECT_EQ(error_text([&] { pending->wait(nullptr); }), "cleared");
}

// A handler that makes a blocking call of its own still gets that call's
// reply, because handlers run apart from the thread that delivers messages.
TEST_F(RpcWrapperTest, HandlerMayCallBackSynchronously) {
  make(vopa::scheduler_pool());
  // A plain pointer, so that the handler stored in the sink does not own the endpoint.
  vopa::rpcWrapper* endpoint = wrapper.get();
  sink->on_call = [endpoint](const vopa::netbuf&, reply_handle reply) {
    reply->send(endpoint->call(vopa::netbuf::from_string("inner"), nullptr));
  };
  lower->deliver("5\nouter");
  // The endpoint numbers its own calls, so the inner call is 1 although the incoming one is 5. The
  // handler is blocked in it until the next delivery.
  EXPECT_EQ(lower->wait_sent(0), "1\ninner");
  lower->deliver("result 1\nanswer");
  EXPECT_EQ(lower->wait_sent(1), "result 5\nanswer");
}

// Calls delivered back to back reach the sink one at a time, in arrival
// order, even on a pool of many threads.
TEST_F(RpcWrapperTest, IncomingCallsReachTheSinkInArrivalOrder) {
  make(vopa::scheduler_pool());
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<int> done{0};
  sink->on_call = [&](const vopa::netbuf&, reply_handle) {
    // A second handler that enters before the first has left sees a count of 2. The yield gives it
    // a chance to do so.
    if (++inside > 1) overlapped = true;
    std::this_thread::yield();
    --inside;
    ++done;
  };
  std::vector<std::string> sent;
  for (int i = 1; i <= 200; ++i) {
    sent.push_back("call " + std::to_string(i));
    lower->deliver(std::to_string(i) + "\n" + sent.back());
  }
  // The handler raises done last, after its payload was stored, so at 200 the list is complete and
  // no longer changes.
  ASSERT_TRUE(qor_test::wait_until([&] { return done == 200; }, std::chrono::seconds(20)));
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(sink->payloads, sent);
}

}  // namespace
