#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform {

// What getifaddrs tells about the network interfaces, in its order.
struct interface_addresses {
  // The IPv4 addresses, each as its four bytes in network order.
  std::vector<std::array<unsigned char, 4>> ipv4;
  // The six-byte hardware addresses of the Ethernet-type interfaces
  // (Wi-Fi included), as often as the kernel lists them.
  std::vector<std::array<unsigned char, 6>> ethernet;
  // The names of the loopback interfaces.
  std::set<std::string> loopback;
};

// nullopt with errno set when getifaddrs fails.
std::optional<interface_addresses> read_interface_addresses();

}  // namespace platform
