#include "conn/connection_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

#include "conn/init_conn.h"
#include "runtime/big_lock.h"

namespace vopa {
namespace {

TEST(NetmtConnections, WorkerLimitFollowsHardwareThreads) {
  EXPECT_EQ(netmt_connections_limit(0), 24);
  EXPECT_EQ(netmt_connections_limit(5), 24);
  EXPECT_EQ(netmt_connections_limit(6), 24);
  EXPECT_EQ(netmt_connections_limit(16), 64);
}

TEST(NetmtConnections, InitCreatesPoolOnce) {
  init_conn();
  const thread_pool* first = netmt_connections();
  ASSERT_NE(first, nullptr);
  init_conn();
  EXPECT_EQ(netmt_connections(), first);
}

// Connect sinks look the pool up on listener threads, which must never take
// the big lock (with the lock checks on, taking it there ends the process).
TEST(NetmtConnections, PoolIsFoundOnAThreadThatMustNotTakeTheBigLock) {
  init_conn();
  const thread_pool* expected = netmt_connections();
  const thread_pool* found = nullptr;
  std::thread([&] {
    vopa_lock_forbidden(pthread_self());
    found = netmt_connections();
  }).join();
  EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace vopa
