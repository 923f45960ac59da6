/*
 * Formats the addresses of the machine's interfaces as text, reading the interfaces anew on each
 * call.
 */
#include "os/network_interfaces.h"

#include <cstdio>
#include <optional>
#include <set>

#include "platform/interface_addresses.h"

namespace vopa {

std::vector<std::string> get_nifs(bool skip_loopback) {
  std::vector<std::string> addresses;
  const std::optional<platform::interface_addresses> interfaces =
      platform::read_interface_addresses();
  if (!interfaces) return addresses;
  for (const auto& bytes : interfaces->ipv4) {
    if (skip_loopback && bytes[0] == 127) continue;
    addresses.push_back(std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
                        std::to_string(bytes[2]) + "." + std::to_string(bytes[3]));
  }
  return addresses;
}

std::vector<std::string> get_nifs_hw() {
  // The set drops duplicates, as when several interfaces share one hardware address, and gives the
  // sorted order of the result.
  std::set<std::string> addresses;
  const std::optional<platform::interface_addresses> interfaces =
      platform::read_interface_addresses();
  if (!interfaces) return {};
  for (const auto& bytes : interfaces->ethernet) {
    // Six pairs of digits and five colons make 17 characters, plus the terminator.
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", bytes[0], bytes[1], bytes[2],
                  bytes[3], bytes[4], bytes[5]);
    addresses.insert(text);
  }
  return {addresses.begin(), addresses.end()};
}

}  // namespace vopa
