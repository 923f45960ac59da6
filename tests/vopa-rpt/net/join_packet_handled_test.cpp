/*
 * Checks that a joined token holds the tokens added to it and releases them, in the order added,
 * when its last copy goes.
 */
#include "net/join_packet_handled.h"

#include <gtest/gtest.h>

#include "handled_probe.h"

namespace {

using handled_probe::release_log;

TEST(JoinPacketHandledTest, ReleasesAddedTokensInOrderWithTheLastCopy) {
  release_log released;
  // Declared outside the block so that it outlives join: after the block only the joined token
  // keeps a, b and c from being released.
  vopa::netmt_packet_handled joined;
  {
    auto join = vopa::i_netmt_join_packet_handled::create();
    for (const char* name : {"a", "b", "c"}) {
      vopa::netmt_packet_handled t = handled_probe::token(released, name);
      join->add(t);
      EXPECT_TRUE(t.empty());
    }
    vopa::netmt_packet_handled empty;
    join->add(empty);
    joined = vopa::make_packet_handled(join);
  }
  vopa::netmt_packet_handled copy = joined;
  joined.reset();
  EXPECT_TRUE(released.names().empty());
  copy.reset();
  EXPECT_EQ(released.names(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(JoinPacketHandledTest, EmptyJoinReleasesNothingElse) {
  release_log released;
  // Never added to the join, so it must survive the reset below.
  vopa::netmt_packet_handled other = handled_probe::token(released, "other");
  vopa::netmt_packet_handled joined =
      vopa::make_packet_handled(vopa::i_netmt_join_packet_handled::create());
  joined.reset();
  EXPECT_TRUE(released.names().empty());
}

}  // namespace
