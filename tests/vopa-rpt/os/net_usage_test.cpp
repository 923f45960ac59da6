#include "os/net_usage.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {

// The counter of one interface as the kernel's sysfs files give it.
unsigned long long sysfs_counter(const std::filesystem::path& interface, const char* name) {
  unsigned long long value = 0;
  std::ifstream(interface / "statistics" / name) >> value;
  return value;
}

TEST(NetUsageStats, CoversEveryInterfaceButTheLoopbacks) {
  std::set<std::string> want;
  std::map<std::string, vopa::net_usage_stat> before;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net")) {
    // Interfaces are folders; the bonding driver adds a plain file here.
    if (!entry.is_directory()) continue;
    unsigned flags = 0;
    std::ifstream(entry.path() / "flags") >> std::hex >> flags;
    if (flags & IFF_LOOPBACK) continue;
    const std::string name = entry.path().filename().string();
    want.insert(name);
    before[name] = {sysfs_counter(entry.path(), "rx_bytes"),
                    sysfs_counter(entry.path(), "tx_bytes")};
  }

  std::map<std::string, vopa::net_usage_stat> stats;
  stats["kept"] = {1, 2};
  vopa::net_usage_stats(stats);

  std::set<std::string> got;
  for (const auto& [name, counters] : stats) got.insert(name);
  want.insert("kept");
  EXPECT_EQ(got, want);
  EXPECT_EQ(stats["kept"].received, 1u);
  EXPECT_EQ(stats["kept"].sent, 2u);
  // Counters only grow between the two reads.
  for (const auto& [name, counters] : before) {
    EXPECT_GE(stats[name].received, counters.received) << name;
    EXPECT_GE(stats[name].sent, counters.sent) << name;
  }
}

}  // namespace
