/*
 * Compares the loopback names that platform::read_interface_addresses reports with the interfaces
 * whose kernel flags under /sys/class/net carry IFF_LOOPBACK.
 */
#include "platform/interface_addresses.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {

TEST(ReadInterfaceAddresses, NamesTheLoopbacksByTheirFlags) {
  std::set<std::string> loopbacks;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net")) {
    // Interfaces are folders; the bonding driver adds a plain file here.
    if (!entry.is_directory()) continue;
    unsigned flags = 0;
    // The file holds hexadecimal text such as 0x9; a failed read leaves no loopback bit set.
    std::ifstream(entry.path() / "flags") >> std::hex >> flags;
    if (flags & IFF_LOOPBACK) loopbacks.insert(entry.path().filename().string());
  }

  const auto interfaces = platform::read_interface_addresses();
  ASSERT_TRUE(interfaces);
  EXPECT_EQ(interfaces->loopback, loopbacks);
}

}  // namespace
