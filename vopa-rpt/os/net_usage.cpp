#include "os/net_usage.h"

#include <optional>

#include "platform/interface_addresses.h"
#include "platform/net_dev.h"

namespace vopa {

void net_usage_stats(std::map<std::string, net_usage_stat>& stats) {
  const auto counters = platform::read_net_dev();
  // The kernel's counter file says nothing about loopbacks; the interface
  // flags do.
  const std::optional<platform::interface_addresses> interfaces =
      platform::read_interface_addresses();
  if (!counters || !interfaces) return;
  for (const auto& [name, bytes] : *counters) {
    if (interfaces->loopback.count(name)) continue;
    stats[name] = net_usage_stat{bytes.received, bytes.sent};
  }
}

}  // namespace vopa
