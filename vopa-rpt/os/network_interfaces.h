#pragma once

#include <string>
#include <vector>

namespace vopa {

// The IPv4 addresses of the network interfaces as dotted text, in interface
// order; with skip_loopback, addresses whose first byte is 127 are left
// out. Empty when the interfaces cannot be read.
std::vector<std::string> get_nifs(bool skip_loopback);

// The distinct hardware addresses of the Ethernet-type interfaces as
// "XX:XX:XX:XX:XX:XX" (upper-case hex), sorted. Empty when the interfaces
// cannot be read.
std::vector<std::string> get_nifs_hw();

}  // namespace vopa
