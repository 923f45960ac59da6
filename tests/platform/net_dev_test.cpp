/*
 * Checks platform::parse_net_dev on fixed texts and platform::read_net_dev against the interfaces
 * in /sys/class/net. The parser needs the two header lines to accept a text at all; after them it
 * judges each line by itself, so a malformed line costs only its own interface. The result maps an
 * interface name to its received and sent byte counts.
 */
#include "platform/net_dev.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace {

using platform::parse_net_dev;

// /proc/net/dev of a Linux 6 machine; the loopback counters are beyond 32 bits.
const char linux_6[] = R"(Inter-|   Receive                                                |  Transmit
 face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed
    lo: 299389714585 10305539    0    0    0     0          0         0 299389714585 10305539    0    0    0     0       0          0
  ifb0:       0       0    0    0    0     0          0         0        0       0    0    0    0     0       0          0
  eth0: 51227625    1342    0    0    0     0          0         0    85344    1000    0    0    0     0       0          0
)";

// The header alone, for tests that append their own interface lines.
const char header[] = R"(Inter-|   Receive                                                |  Transmit
 face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed
)";

TEST(ParseNetDev, ReadsReceivedAndSentBytesPerInterface) {
  const auto counters = parse_net_dev(linux_6);
  ASSERT_TRUE(counters);
  ASSERT_EQ(counters->size(), 3u);
  EXPECT_EQ(counters->at("lo").received, 299389714585ull);
  EXPECT_EQ(counters->at("lo").sent, 299389714585ull);
  EXPECT_EQ(counters->at("eth0").received, 51227625u);
  EXPECT_EQ(counters->at("eth0").sent, 85344u);
  EXPECT_EQ(counters->at("ifb0").received, 0u);
}

// The colon alone ends the name, with no blank needed after it. The received count is 2^32, the
// first value that a 32-bit counter would lose.
TEST(ParseNetDev, ReadsANameThatRunsIntoItsFirstNumber) {
  const auto counters =
      parse_net_dev(std::string(header) + "eth1:4294967296 2 0 0 0 0 0 0 7 3 0 0 0 0 0 0\n");
  ASSERT_TRUE(counters);
  EXPECT_EQ(counters->at("eth1").received, 4294967296ull);
  EXPECT_EQ(counters->at("eth1").sent, 7u);
}

// A line needs a name, a colon and exactly sixteen numbers. In the last one, the only line kept,
// each number equals its position, so received must be 1 (the first) and sent 9 (the ninth).
TEST(ParseNetDev, SkipsLinesOfAnotherShape) {
  const auto counters =
      parse_net_dev(std::string(header) +
                    "eth0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n"      // no colon
                    ": 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n"         // no name
                    "eth1: 1 2 3\n"                                      // too few
                    "eth2: x 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n"     // not a number
                    "eth3: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17\n"  // too many
                    "eth4: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n");
  ASSERT_TRUE(counters);
  ASSERT_EQ(counters->size(), 1u);
  EXPECT_EQ(counters->at("eth4").received, 1u);
  EXPECT_EQ(counters->at("eth4").sent, 9u);
}

TEST(ParseNetDev, RefusesTextWithoutTheHeader) {
  EXPECT_FALSE(parse_net_dev(""));
  // The same line is accepted after the header in the test above, so only the header's absence can
  // refuse it here.
  EXPECT_FALSE(parse_net_dev("eth4: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n"));
}

TEST(ReadNetDev, ListsEveryInterfaceOfThisMachine) {
  std::set<std::string> listed;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net")) {
    // Interfaces are folders; the bonding driver adds a plain file here.
    if (entry.is_directory()) listed.insert(entry.path().filename().string());
  }

  const auto counters = platform::read_net_dev();
  ASSERT_TRUE(counters);
  std::set<std::string> read;
  // Only the names are compared, since the counters can move at any moment.
  for (const auto& [name, bytes] : *counters) read.insert(name);
  EXPECT_EQ(read, listed);
}

}  // namespace
