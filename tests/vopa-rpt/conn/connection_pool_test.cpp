#include "conn/connection_pool.h"

#include <gtest/gtest.h>

#include "conn/init_conn.h"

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

}  // namespace
}  // namespace vopa
