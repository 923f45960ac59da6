// Posting the end-of-session results against the relay stand-in as a
// process, with the relative clock held by the test: the packets go out in
// the order they were queued, each confirmed before it leaves the queue; a
// failed attempt is repeated after 2, 4, 8 ... s on POOL_CONNECT, the tenth
// failure gives up and logs the names of what was left, and the session is
// freed after the last attempt even when only the retry timer held it. A
// relay that no longer knows the session ends the posting at once, and a
// front end that gives up on the results leaves a waiting retry nothing to
// do.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "log/errlog.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "runtime/executor.h"
#include "standin_session_support.h"
#include "status_test_support.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using qor_session_test::drain;
using qor_session_test::make_step_controller;
using qor_session_test::standin_relay;
using qor_session_test::step_controller;
using qor_status_test::held_relative_clock;
using qor_tesna::POOL_CONNECT;

// A value that must never reach the log.
const std::string secret_value = "answer-7f3e";

// A result as the user-interface controller queues it: its name, then its
// key/value map.
vopa::netbuf result_packet(const std::string& name, const std::string& value) {
  vopa::netbuf packet;
  vopa::vopa_packet<std::string>::push(packet, name);
  vopa::vopa_packet<std::map<std::string, std::string>>::push(packet, {{"answer", value}});
  return packet;
}

// Queued in this order; each has a size of its own, so the stand-in's
// message events tell them apart.
const std::vector<vopa::netbuf>& queued_results() {
  static const std::vector<vopa::netbuf> results{
      result_packet("survey", secret_value), result_packet("client_chat", secret_value + "-chat"),
      result_packet("rating", secret_value + "-rating-given")};
  return results;
}

std::string message_of(const vopa::netbuf& packet) {
  return "message " + std::to_string(packet.size());
}

// A client session that has ended: its ids are those of a session the
// stand-in closed, nothing is connected and it no longer reconnects.
vopa::object<step_controller> ended_session(const standin_relay& relay,
                                            const std::map<std::string, std::string>& params) {
  const auto [sid, key] = relay.closed_session();
  auto c = make_step_controller(params, {{"session_params.sid_string", sid},
                                         {"session_params.key_string", key}});
  c->set_reconnect(false);
  c->add_results(queued_results());
  return c;
}

std::vector<std::string> messages(const standin_relay& relay) {
  std::vector<std::string> seen;
  for (const auto& e : relay.process.events())
    if (e.name == "message") seen.push_back(e.field("name") + " " + e.field("size"));
  return seen;
}

// Posts flush_session_data on POOL_CONNECT as the user-interface controller
// does; the job's handle goes with the job.
void post_flush(vopa::object<step_controller> c) {
  struct flush_job {
    vopa::object<step_controller> session;
    void run() { session->flush_session_data(); }
  };
  vopa::post_job(*qor_tesna::get_executor(POOL_CONNECT),
                 std::make_unique<flush_job>(flush_job{std::move(c)}));
}

// How many attempts the log shows ("posting results <n>").
int attempts(const log_capture& logs) {
  const std::string lead = "posting results ";
  int n = 0;
  for (const std::string& line : logs.matching(lead)) {
    const std::string tail = line.substr(line.rfind(lead) + lead.size());
    n += !tail.empty() && std::isdigit(static_cast<unsigned char>(tail[0])) &&
         tail.find_first_not_of("0123456789") == std::string::npos;
  }
  return n;
}

// Whether the next attempt comes exactly `wait` ms after the last one on the
// relative clock: not 1 ms before, and then at once.
::testing::AssertionResult next_attempt_after(held_relative_clock& clock, const log_capture& logs,
                                              long long wait) {
  const int before = attempts(logs);
  const long long t0 = clock.time();
  if (!clock.set(t0 + wait - 1) || !drain(POOL_CONNECT))
    return ::testing::AssertionFailure() << "no pass at " << wait - 1;
  if (attempts(logs) != before)
    return ::testing::AssertionFailure() << "attempted before " << wait << " ms";
  if (!clock.set(t0 + wait) || !drain(POOL_CONNECT))
    return ::testing::AssertionFailure() << "no pass at " << wait;
  if (attempts(logs) != before + 1)
    return ::testing::AssertionFailure() << "no attempt at " << wait << " ms";
  return ::testing::AssertionSuccess();
}

TEST(SessionResults, PacketsGoOutInTheOrderQueued) {
  standin_relay relay;
  auto c = ended_session(relay, relay.connect_params());
  c->flush_session_data();
  EXPECT_EQ(c->results_left(), 0u);
  ASSERT_TRUE(relay.wait_rpc("10", 3));
  const std::vector<std::string> seen = messages(relay);
  ASSERT_EQ(seen.size(), 5u) << testing::PrintToString(seen);
  EXPECT_EQ(seen[0].rfind("id ", 0), 0u);
  EXPECT_EQ(seen[1].rfind("software_type ", 0), 0u);
  const auto& queued = queued_results();
  EXPECT_EQ(std::vector<std::string>(seen.begin() + 2, seen.end()),
            (std::vector<std::string>{message_of(queued[0]), message_of(queued[1]),
                                      message_of(queued[2])}));
  EXPECT_EQ(relay.count_rpc("10"), 3);
  // The stand-in took each for the session the id named.
  std::vector<std::string> taken;
  for (const auto& e : relay.process.events())
    if (e.name == "results" && e.field("sid") == c->config()->get("session_params.sid_string"))
      taken.push_back(e.field("name"));
  EXPECT_EQ(taken, (std::vector<std::string>{"survey", "client_chat", "rating"}));
  EXPECT_FALSE(c->mux()) << "the results' connection is dropped";
}

// Every confirmation fails. The test lets its handle go at once: the retry
// timer alone keeps the session until the tenth attempt, and nothing after.
TEST(SessionResults, FailingRelayIsRetriedAfterDoublingWaitsThenGivenUpAndTheSessionFreed) {
  standin_relay relay;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(relay.process.command_read("fail 10 2 refused"));
  held_relative_clock clock;
  log_capture logs;
  auto c = ended_session(relay, relay.connect_params());
  const std::shared_ptr<std::atomic<bool>> destroyed = c->destroyed;
  post_flush(std::move(c));
  c.reset();
  ASSERT_TRUE(drain(POOL_CONNECT));
  EXPECT_EQ(attempts(logs), 1);
  EXPECT_FALSE(*destroyed) << "the armed retry holds the session";

  const std::vector<long long> waits{2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 512000};
  for (std::size_t i = 0; i < waits.size(); ++i)
    ASSERT_TRUE(next_attempt_after(clock, logs, waits[i])) << "attempt " << i + 2;
  EXPECT_EQ(logs.ending("posting results 10").size(), 1u);

  EXPECT_TRUE(qor_test::wait_until([&] { return destroyed->load(); }, 60s))
      << "no handle is left after the last attempt";
  ASSERT_TRUE(clock.set(clock.time() + 10 * 512000) && drain(POOL_CONNECT));
  EXPECT_EQ(attempts(logs), 10) << "no eleventh attempt";

  EXPECT_EQ(logs.ending("giving up posting results after 10 attempts; 3 left: survey, "
                        "client_chat, rating")
                .size(),
            1u);
  EXPECT_TRUE(logs.matching(secret_value).empty()) << "result values stay out of the log";

  ASSERT_TRUE(relay.wait_rpc("10", 10));
  EXPECT_EQ(relay.count_rpc("10"), 10);
  // Each attempt sent the first packet and no other.
  const std::string latest = message_of(queued_results().front());
  int sent = 0;
  for (const std::string& m : messages(relay)) {
    EXPECT_TRUE(m.rfind("message ", 0) != 0 || m == latest) << m;
    sent += m == latest;
  }
  EXPECT_EQ(sent, 10);
}

// The relay cannot be reached for the first two attempts; the third reaches
// it and posts every result once, in the order queued.
TEST(SessionResults, RelayThatComesBackGetsEveryResultOnceInOrder) {
  std::string closed_port;
  {
    standin_relay gone;
    closed_port = std::to_string(gone.process.port());
  }
  standin_relay relay;
  held_relative_clock clock;
  log_capture logs;
  std::map<std::string, std::string> params = relay.connect_params();
  params["httpt_port"] = closed_port;
  auto c = ended_session(relay, params);
  post_flush(c);
  ASSERT_TRUE(drain(POOL_CONNECT));
  EXPECT_EQ(attempts(logs), 1);
  ASSERT_TRUE(next_attempt_after(clock, logs, 2000));
  EXPECT_EQ(c->results_left(), 3u);
  EXPECT_TRUE(messages(relay).empty());

  c->config()->set("connect_params.httpt_port", std::to_string(relay.process.port()));
  ASSERT_TRUE(next_attempt_after(clock, logs, 4000));
  EXPECT_EQ(c->results_left(), 0u);
  EXPECT_EQ(logs.ending("done posting results: ").size(), 1u) << "one attempt succeeded";
  ASSERT_TRUE(relay.wait_rpc("10", 3));
  const auto& queued = queued_results();
  std::vector<std::string> posted;
  for (const std::string& m : messages(relay))
    if (m.rfind("message ", 0) == 0) posted.push_back(m);
  EXPECT_EQ(posted, (std::vector<std::string>{message_of(queued[0]), message_of(queued[1]),
                                              message_of(queued[2])}));
  EXPECT_EQ(relay.count_rpc("10"), 3);

  ASSERT_TRUE(clock.set(clock.time() + 10 * 512000) && drain(POOL_CONNECT));
  EXPECT_EQ(attempts(logs), 3) << "no attempt after the success";
  EXPECT_TRUE(logs.matching("giving up").empty());
  const std::shared_ptr<std::atomic<bool>> destroyed = c->destroyed;
  c.reset();
  EXPECT_TRUE(qor_test::wait_until([&] { return destroyed->load(); }, 60s));
}

// A refusal that says the session is gone ends the posting at the first
// attempt, whether the relay forgot the session (a restart: the id names
// none) or refuses a confirmation with that code; the results are dropped
// with their names logged, nothing is retried, and nothing holds the session.
TEST(SessionResults, ARelayThatNoLongerKnowsTheSessionEndsThePostingAtOnce) {
  for (const bool forgotten : {true, false}) {
    SCOPED_TRACE(forgotten ? "an id the relay does not know" : "a confirmation refused with 16");
    standin_relay relay;
    if (!forgotten) ASSERT_TRUE(relay.process.command_read("fail 10 16 gone"));
    held_relative_clock clock;
    log_capture logs;
    auto c = ended_session(relay, relay.connect_params());
    if (forgotten) c->config()->set("session_params.sid_string", "not-a-session-of-this-relay");
    const std::shared_ptr<std::atomic<bool>> destroyed = c->destroyed;
    post_flush(std::move(c));
    c.reset();
    ASSERT_TRUE(drain(POOL_CONNECT));
    vopa::errlog::wait_for_flush();
    EXPECT_EQ(attempts(logs), 1);
    const std::vector<std::string> done = logs.matching("done posting results: ");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_NE(done[0].find("Session does not exist or not in session."), std::string::npos) << done[0];
    EXPECT_EQ(logs.ending("dropping the results (the relay no longer knows the session); 3 dropped: "
                          "survey, client_chat, rating")
                  .size(),
              1u);
    EXPECT_TRUE(logs.matching("posting results again").empty());
    EXPECT_TRUE(logs.matching(secret_value).empty()) << "result values stay out of the log";
    EXPECT_TRUE(qor_test::wait_until([&] { return destroyed->load(); }, 60s))
        << "no retry holds the session";
    ASSERT_TRUE(clock.set(clock.time() + 10 * 512000) && drain(POOL_CONNECT));
    vopa::errlog::wait_for_flush();
    EXPECT_EQ(attempts(logs), 1) << "no second attempt";
    ASSERT_TRUE(relay.wait_rpc("10", 1)) << "the stand-in's report of the call comes on its own";
    EXPECT_EQ(relay.count_rpc("10"), 1);
  }
}

// The front end gives up on the results while a retry waits: the retry finds
// nothing to post, makes no attempt and lets the session go.
TEST(SessionResults, ResultsDroppedWhileARetryWaitsAreNotPostedAgain) {
  standin_relay relay;
  ASSERT_TRUE(relay.process.command_read("fail 10 2 refused"));
  held_relative_clock clock;
  log_capture logs;
  auto c = ended_session(relay, relay.connect_params());
  const std::shared_ptr<qor_tesna::result_queue> queue = c->results();
  const std::shared_ptr<std::atomic<bool>> destroyed = c->destroyed;
  post_flush(std::move(c));
  c.reset();
  ASSERT_TRUE(drain(POOL_CONNECT));
  vopa::errlog::wait_for_flush();
  EXPECT_EQ(attempts(logs), 1);
  ASSERT_EQ(logs.ending("posting results again in 2000 ms").size(), 1u);

  EXPECT_TRUE(queue->drop("stopped after the session ended"));
  vopa::errlog::wait_for_flush();
  EXPECT_EQ(logs.ending("dropping the results (stopped after the session ended); 3 dropped: survey, "
                        "client_chat, rating")
                .size(),
            1u);
  EXPECT_FALSE(queue->drop("again")) << "nothing is left to drop";
  ASSERT_TRUE(clock.set(clock.time() + 2000) && drain(POOL_CONNECT));
  vopa::errlog::wait_for_flush();
  EXPECT_EQ(attempts(logs), 1) << "the retry had nothing to post";
  EXPECT_TRUE(qor_test::wait_until([&] { return destroyed->load(); }, 60s));
  ASSERT_TRUE(relay.wait_rpc("10", 1)) << "the stand-in's report of the call comes on its own";
  EXPECT_EQ(relay.count_rpc("10"), 1);
}

// Nothing is posted while the session may still reconnect, while it is
// connected, or without a session id.
TEST(SessionResults, NothingPostedForALiveOrUnknownSession) {
  standin_relay relay;
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind);
    auto c = ended_session(relay, relay.connect_params());
    if (kind == 0) c->set_reconnect(true);
    if (kind == 1) c->config()->set("session_params.sid_string", "");
    c->flush_session_data();
    EXPECT_EQ(c->results_left(), 3u);
  }
  EXPECT_TRUE(messages(relay).empty());
}

}  // namespace
