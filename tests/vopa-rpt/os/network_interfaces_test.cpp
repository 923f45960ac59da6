/*
 * Checks the listed IPv4 and hardware addresses of the machine against two other sources: the ip
 * tool and the kernel's sysfs files. Nothing is set up, so the expected lists are built at run
 * time, and a case is skipped when the tool or the loopback address it needs is absent. Order
 * counts, since whole vectors are compared.
 */
#include "os/network_interfaces.h"

#include <gtest/gtest.h>
#include <net/if_arp.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "os_test_support.h"

namespace {

// The IPv4 addresses in the order "ip -4 -o addr show" lists them.
std::vector<std::string> ip_tool_addresses() {
  std::vector<std::string> addresses;
  std::istringstream lines(os_test::output_of({"/usr/sbin/ip", "-4", "-o", "addr", "show"}));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      if (word != "inet" || !(words >> word)) continue;
      addresses.push_back(word.substr(0, word.find('/')));
    }
  }
  return addresses;
}

// Covers the whole 127 block, not just 127.0.0.1.
bool is_loopback(const std::string& address) { return address.rfind("127.", 0) == 0; }

TEST(GetNifs, ListsTheAddressesTheIpToolShows) {
  if (!std::filesystem::exists("/usr/sbin/ip")) GTEST_SKIP() << "no ip tool";
  const std::vector<std::string> all = ip_tool_addresses();
  EXPECT_EQ(vopa::get_nifs(false), all);

  std::vector<std::string> without_loopback;
  // copy_if keeps the order of the tool's list, which the comparison relies on.
  std::copy_if(all.begin(), all.end(), std::back_inserter(without_loopback),
               [](const std::string& a) { return !is_loopback(a); });
  EXPECT_EQ(vopa::get_nifs(true), without_loopback);
}

TEST(GetNifs, KeepsLoopbackOnlyWhenAsked) {
  const std::vector<std::string> all = vopa::get_nifs(false);
  // With no loopback address in the full list, the check below would pass without showing that
  // anything was filtered.
  if (std::find(all.begin(), all.end(), "127.0.0.1") == all.end())
    GTEST_SKIP() << "no loopback address";
  const std::vector<std::string> outside = vopa::get_nifs(true);
  EXPECT_TRUE(std::none_of(outside.begin(), outside.end(), is_loopback));
}

// The Ethernet-type hardware addresses as the kernel's sysfs files give them.
std::vector<std::string> sysfs_ethernet_addresses() {
  // The set sorts the addresses and drops repeats, as when several interfaces share one hardware
  // address.
  std::set<std::string> addresses;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net")) {
    // Interfaces are folders; the bonding driver adds a plain file here.
    if (!entry.is_directory()) continue;
    // Keeps -1 if the file cannot be opened, which matches no hardware type.
    int type = -1;
    std::ifstream(entry.path() / "type") >> type;
    std::string address;
    std::ifstream(entry.path() / "address") >> address;
    // Six bytes as two hex digits each plus five colons make 17 characters.
    if (type != ARPHRD_ETHER || address.size() != 17) continue;
    // Upper case is the form expected from get_nifs_hw; the unsigned char parameter keeps
    // toupper's argument in its valid range.
    std::transform(address.begin(), address.end(), address.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    addresses.insert(address);
  }
  return {addresses.begin(), addresses.end()};
}

TEST(GetNifsHw, ListsTheEthernetAddressesOnceEachInOrder) {
  const std::vector<std::string> addresses = vopa::get_nifs_hw();
  EXPECT_EQ(addresses, sysfs_ethernet_addresses());
  EXPECT_TRUE(std::is_sorted(addresses.begin(), addresses.end()));
  for (const std::string& address : addresses) {
    EXPECT_EQ(address.size(), 17u) << address;
    EXPECT_EQ(address.find_first_not_of("0123456789ABCDEF:"), std::string::npos) << address;
  }
}

}  // namespace
