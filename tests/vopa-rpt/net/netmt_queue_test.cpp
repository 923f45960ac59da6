/*
 * Checks i_netmt_queue, which holds byte buffers, each with an optional handled token, and can be
 * filled and emptied at both ends. Bytes and token move in and out together, and the release log
 * shows when a token is finally let go.
 */
#include "net/netmt_queue.h"

#include <gtest/gtest.h>

#include "handled_probe.h"

namespace {

using handled_probe::release_log;
using handled_probe::token;

// The token comes by value and goes on to the queue by reference, so the checks below can see that
// push() emptied both arguments.
void push(vopa::i_netmt_queue& queue, const std::string& bytes, vopa::netmt_packet_handled t,
          bool at_back = true) {
  vopa::netbuf data = vopa::netbuf::from_string(bytes);
  queue.push(data, t, at_back);
  EXPECT_TRUE(data.empty());
  EXPECT_TRUE(t.empty());
}

TEST(NetmtQueueTest, PopsFromEitherEndAndKeepsTheByteSum) {
  release_log released;
  auto queue = vopa::i_netmt_queue::create();
  push(*queue, "one", token(released, "one"));
  push(*queue, "two!", {});
  push(*queue, "zero", token(released, "zero"), false);
  // 3 bytes of "one", 4 of "two!" and 4 of "zero".
  EXPECT_EQ(queue->bytes(), 11);

  vopa::netbuf data;
  vopa::netmt_packet_handled t;
  ASSERT_TRUE(queue->pop(data, t, false));
  EXPECT_EQ(data.to_string(), "zero");
  EXPECT_FALSE(t.empty());
  ASSERT_TRUE(queue->pop(data, t, true));  // releases what data and t held
  EXPECT_EQ(data.to_string(), "two!");
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(released.names(), std::vector<std::string>{"zero"});
  EXPECT_EQ(queue->bytes(), 3);
  EXPECT_TRUE(queue->has_data());
}

TEST(NetmtQueueTest, PushBackToTheFrontRestoresTheEntry) {
  release_log released;
  auto queue = vopa::i_netmt_queue::create();
  push(*queue, "first", token(released, "first"));
  push(*queue, "second", {});

  vopa::netbuf data;
  vopa::netmt_packet_handled t;
  ASSERT_TRUE(queue->pop(data, t, false));
  // Here false means the front: the entry goes back before "second", so the next pop returns it
  // again, token included.
  queue->push(data, t, false);
  ASSERT_TRUE(queue->pop(data, t, false));
  EXPECT_EQ(data.to_string(), "first");
  EXPECT_FALSE(t.empty());
  EXPECT_TRUE(released.names().empty());
}

TEST(NetmtQueueTest, EmptyQueueLeavesArgumentsAndDestructionReleasesTokens) {
  release_log released;
  auto queue = vopa::i_netmt_queue::create();
  vopa::netbuf data = vopa::netbuf::from_string("mine");
  vopa::netmt_packet_handled t = token(released, "mine");
  // A pop from an empty queue must leave both arguments as they were, since they still belong to
  // the caller.
  EXPECT_FALSE(queue->pop(data, t, true));
  EXPECT_EQ(data.to_string(), "mine");
  EXPECT_FALSE(t.empty());
  EXPECT_FALSE(queue->has_data());

  queue->push(data, t, true);
  // The queue holds the only reference to the token by now, so destroying it must release the
  // token.
  queue.reset();
  EXPECT_EQ(released.names(), std::vector<std::string>{"mine"});
}

}  // namespace
