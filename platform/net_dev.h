#pragma once

#include <map>
#include <optional>
#include <string>

namespace platform {

// The byte counters of one network interface.
struct interface_bytes {
  unsigned long long received = 0;
  unsigned long long sent = 0;
};

// Interface name to its counters, from the text of /proc/net/dev: two
// header lines, then one line per interface, "<name>: " and sixteen numbers
// of which the first is the received and the ninth the sent bytes. A line
// of another shape is skipped; nullopt when the header lines are missing.
std::optional<std::map<std::string, interface_bytes>> parse_net_dev(const std::string& text);

// The same from /proc/net/dev; nullopt when it cannot be read or parsed.
std::optional<std::map<std::string, interface_bytes>> read_net_dev();

}  // namespace platform
