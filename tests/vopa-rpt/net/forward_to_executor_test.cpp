/*
 * Checks that the sink returned by forward_to_executor() hands events to the target's own
 * executor, in order, and passes nothing on after an error. The target logs each event as text on
 * its pool, while the test thread blocks in wait_for() until enough entries are there. The first
 * test calls the forwarder by hand; the second puts it behind a real loopback connection.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "runtime/big_lock.h"
#include "runtime/thread_pool.h"
#include "handled_probe.h"
#include "net/netmt_transport.h"
#include "net/tcp_connect.h"
#include "socket_test_support.h"

namespace {

using socket_test::loopback_socket;
using socket_test::recording_connect_sink;

// A receiver that wants its events on a pool of its own, where it takes the
// big lock (which a poll listener thread must never do).
class pool_sink : public vopa::i_netmt_executor_sink {
 public:
  vopa::executor executor() override { return m_pool.as_executor(); }

  void received(vopa::netbuf& data, vopa::netmt_packet_handled&) override {
    vopa::big_lock_guard hold;
    // The log changes inside update(), under the waiter's mutex, so that a thread in wait_for()
    // cannot miss the new entry.
    m_events.update([&] { m_log.push_back("received " + data.to_string() + on_pool()); });
  }
  void queue_empty() override {
    m_events.update([&] { m_log.push_back("queue_empty" + on_pool()); });
  }
  void error(const vopa::exception& reason) override {
    vopa::big_lock_guard hold;
    m_events.update([&] { m_log.push_back("error " + reason.description() + on_pool()); });
  }

  // Waits until count events have arrived and returns them.
  std::vector<std::string> wait_for(std::size_t count) {
    // The wait also ends at its deadline, so the result may hold fewer than count entries and the
    // caller has to check it.
    m_events.wait_for([&] { return m_log.size() >= count; });
    // The wait gave the mutex back on return, so the copy takes it again; an event arriving in
    // between is simply part of the result.
    std::lock_guard<std::mutex> hold(m_events.mutex());
    return m_log;
  }

  // Set on the thread that builds the sink, so an event delivered directly on the test thread gets
  // the suffix " (caller)" and no longer matches the expected text.
  std::thread::id caller = std::this_thread::get_id();

 private:
  std::string on_pool() const { return std::this_thread::get_id() == caller ? " (caller)" : ""; }

  vopa::thread_pool m_pool{1, 1000, vopa::thread::normal};  // one worker: events in order
  net_test::waiter m_events;
  std::vector<std::string> m_log;
};

TEST(ForwardToExecutorTest, EventsArriveInOrderOnTheTargetExecutorUntilError) {
  vopa::refc_obj<pool_sink> target(new pool_sink);
  vopa::refc_obj<vopa::i_netmt_sink> forward = target->forward_to_executor();
  handled_probe::release_log released;

  vopa::netbuf first = vopa::netbuf::from_string("a");
  vopa::netmt_packet_handled first_token = handled_probe::token(released, "a");
  forward->received(first, first_token);
  EXPECT_TRUE(first.empty());
  EXPECT_TRUE(first_token.empty()) << "the token travels with the bytes";
  forward->queue_empty();
  vopa::netbuf second = vopa::netbuf::from_string("b");
  vopa::netmt_packet_handled none;
  forward->received(second, none);
  forward->error(vopa::exception("remote closed"));
  // Three more events follow the error, and none of them is in the expected list.
  vopa::netbuf late = vopa::netbuf::from_string("c");
  forward->received(late, none);
  forward->queue_empty();
  forward->error(vopa::exception("again"));

  const std::vector<std::string> expected = {"received a", "queue_empty", "received b",
                                             "error remote closed"};
  EXPECT_EQ(target->wait_for(4), expected);
  // The target kept no copy: handled once its call returned.
  EXPECT_TRUE(socket_test::wait_until([&] { return released.names().size() == 1; }));
}

class ForwardToExecutorSocketTest : public socket_test::socket_layer_test {};

TEST_F(ForwardToExecutorSocketTest, MovesSocketEventsOffTheListenerThread) {
  loopback_socket server(AF_INET, loopback_socket::listening);
  vopa::refc_obj<pool_sink> target(new pool_sink);
  vopa::refc_obj<recording_connect_sink> sink(new recording_connect_sink);
  // Set before tcp_connect, so that a receiver is in place by the time the connection is reported.
  sink->set_events(target->forward_to_executor());
  vopa::tcp_connect(sink, "127.0.0.1", server.port());
  ASSERT_TRUE(sink->wait());
  ASSERT_EQ(sink->connected_count(), 1) << sink->reason();

  const int peer = server.accept_one();
  ASSERT_GE(peer, 0);
  ASSERT_EQ(send(peer, "hello", 5, 0), 5);
  // Ending the sending direction gives the client an end of stream after the five bytes, which
  // arrives as the error event.
  shutdown(peer, SHUT_WR);
  const std::vector<std::string> events = target->wait_for(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "received hello");
  EXPECT_EQ(events[1], "error remote closed");
}

}  // namespace
